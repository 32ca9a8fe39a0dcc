#include "database/deferred_sync.h"

#include <sqlite3.h>

#include <exception>
#include <string>

#include "database/connection.h"
#include "database/statement.h"

namespace {

int64_t SyncLevel(Database& database) {
  Database_Statement level(database, "PRAGMA synchronous");
  level.Step();
  return level.ColumnInt64(0);
}

// Through the file handle SQLite holds itself, reached with a file control.
sqlite3_file* OpenFile(Database& database, int pointer_opcode) {
  sqlite3_file* file = nullptr;
  const int reached = sqlite3_file_control(database.Handle(), "main", pointer_opcode, &file);
  if (reached != SQLITE_OK) {
    throw Database_QueryFailed(
        std::string("Cannot reach the database file to sync it: ") + sqlite3_errstr(reached),
        reached);
  }
  return file != nullptr && file->pMethods != nullptr ? file : nullptr;
}

void SyncFile(sqlite3_file* file) {
  const int synced = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
  if (synced != SQLITE_OK) {
    throw Database_QueryFailed(sqlite3_errstr(synced), synced);
  }
}

bool InWalMode(Database& database) {
  Database_Statement mode(database, "PRAGMA journal_mode");
  return mode.Step() && mode.ColumnText(0) == "wal";
}

// In WAL mode the commits of the scope are in the -wal file, which is synced
// first; otherwise they are in the main file itself.
void SyncDatabaseFiles(Database& database) {
  if (InWalMode(database)) {
    if (sqlite3_file* log = OpenFile(database, SQLITE_FCNTL_JOURNAL_POINTER)) {
      SyncFile(log);
    }
  }
  sqlite3_file* main_file = OpenFile(database, SQLITE_FCNTL_FILE_POINTER);
  if (main_file == nullptr) {
    throw Database_QueryFailed("Cannot reach the database file to sync it");
  }
  SyncFile(main_file);
}

}  // namespace

Database_DeferredSync::Database_DeferredSync(Database& database)
    : database_(database), previous_level_(SyncLevel(database)) {
  database_.RawQuery("PRAGMA synchronous=OFF");
}

Database_DeferredSync::~Database_DeferredSync() {
  if (finished_) {
    return;
  }
  try {
    Finish();
  } catch (const std::exception&) {
    // Reported by the failure that is leaving the scope already.
  }
}

void Database_DeferredSync::Finish() {
  if (finished_) {
    return;
  }
  finished_ = true;
  database_.RawQuery("PRAGMA synchronous=" + std::to_string(previous_level_));
  SyncDatabaseFiles(database_);
}
