/*
 * Finds out what an SQL text reads by preparing it without running it. ReadsOf makes Record the
 * connection's authorizer, and SQLite calls Record for the accesses it meets while compiling the
 * text. Record adds them to the one result that ReadsOf owns and returns.
 */
#include "database/statement_reads.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "database/connection.h"
#include "database/statement.h"

namespace {

int Record(void* reads_pointer, int action, const char* first, const char* second,
           const char* schema, const char*) noexcept {
  auto* reads = static_cast<Database_StatementReads*>(reads_pointer);
  try {
    if (action == SQLITE_SELECT) {
      ++reads->selects;
    } else if (action == SQLITE_READ && first != nullptr) {
      reads->tables.emplace(schema != nullptr ? schema : "", first);
    } else if (action == SQLITE_FUNCTION && second != nullptr) {
      // SQLite passes a function's name as the second argument, not the first. Lower case makes
      // ABS and abs one entry.
      std::string name = second;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      reads->functions.insert(std::move(name));
    }
  } catch (...) {
    return SQLITE_DENY;  // out of memory: the statement then does not prepare
  }
  return SQLITE_OK;
}

// The authorizer is the connection's while the statement prepares, and
// removed however preparing ends.
class Recording {
 public:
  Recording(sqlite3* handle, Database_StatementReads* reads) : handle_(handle) {
    sqlite3_set_authorizer(handle_, &Record, reads);
  }
  ~Recording() { sqlite3_set_authorizer(handle_, nullptr, nullptr); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  sqlite3* handle_;
};

}  // namespace

Database_StatementReads ReadsOf(Database& database, const std::string& sql) {
  Database_StatementReads reads;
  // `reads` must exist before Record can fill it, and the authorizer must be in place before the
  // next line prepares.
  const Recording recording(database.Handle(), &reads);
  const Database_Statement prepared(database, sql);
  return reads;
}
