#include "database/sql_script.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "database/connection.h"
#include "database/sql_lexer.h"
#include "database/sql_splitter.h"
#include "database/sqlite_failure.h"
#include "database/statement.h"
#include "database/transaction.h"

using database_detail::ScriptStatement;
using database_detail::StatementSplitter;
using database_detail::TokenReader;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

[[noreturn]] void ThrowUnreadable(const std::string& filename, int error) {
  throw std::runtime_error("Cannot read SQL script '" + filename + "': " + std::strerror(error));
}

std::string ReadWholeFile(const std::string& filename) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename.c_str(), "rb"));
  if (!file) {
    ThrowUnreadable(filename, errno);
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    ThrowUnreadable(filename, errno);
  }
  return text;
}

// BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE] [TRANSACTION [name]], COMMIT and END
// [TRANSACTION [name]]: statements that would open or close a transaction of
// their own inside the script's one transaction.
bool IsTransactionControl(std::string_view statement) {
  TokenReader tokens(statement);
  if (tokens.Keyword("BEGIN")) {
    if (!tokens.Keyword("DEFERRED") && !tokens.Keyword("IMMEDIATE")) {
      tokens.Keyword("EXCLUSIVE");
    }
  } else if (!tokens.Keyword("COMMIT") && !tokens.Keyword("END")) {
    return false;
  }
  if (tokens.Keyword("TRANSACTION")) {
    tokens.Name();
  }
  return tokens.AtEnd();
}

// Where a statement of a script runs; sql_script.h gives the rule.
enum class Placement {
  kAbsorbed,       // the script's own BEGIN / COMMIT / END: not run
  kOutside,        // refused or ignored inside a transaction
  kOrderBound,     // page_size / auto_vacuum: take effect at the next VACUUM
  kAttach,         // refused inside a transaction, and later statements use it
  kInTransaction,  // may only run inside the script's transaction
  kAnywhere,       // everything else: where it writes decides
};

// The name of a PRAGMA that sets a value ("PRAGMA [schema.]name = value" or
// "PRAGMA [schema.]name(value)"), upper-cased; empty for any other statement.
std::string SetPragmaName(TokenReader& tokens) {
  std::string name;
  if (!tokens.Keyword("PRAGMA") || !tokens.Name(&name)) {
    return {};
  }
  if (tokens.Symbol('.') && !tokens.Name(&name)) {
    return {};
  }
  return tokens.Symbol('=') || tokens.Symbol('(') ? name : std::string();
}

Placement PlacementOf(std::string_view statement) {
  if (IsTransactionControl(statement)) {
    return Placement::kAbsorbed;
  }
  {
    TokenReader tokens(statement);
    if (tokens.Keyword("VACUUM") || tokens.Keyword("DETACH")) {
      return Placement::kOutside;
    }
    if (tokens.Keyword("ATTACH")) {
      return Placement::kAttach;
    }
    // Run outside they would open or end a transaction of their own.
    if (tokens.Keyword("SAVEPOINT") || tokens.Keyword("RELEASE") || tokens.Keyword("ROLLBACK")) {
      return Placement::kInTransaction;
    }
  }
  TokenReader tokens(statement);
  const std::string pragma = SetPragmaName(tokens);
  if (pragma == "SYNCHRONOUS" || pragma == "JOURNAL_MODE" || pragma == "FOREIGN_KEYS" ||
      pragma == "TEMP_STORE") {
    return Placement::kOutside;
  }
  if (pragma == "PAGE_SIZE" || pragma == "AUTO_VACUUM") {
    return Placement::kOrderBound;
  }
  return Placement::kAnywhere;
}

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// Whether the statement writes to a database file, as SQLite judges it from
// the prepared statement. A piece holding only comments writes nothing.
bool Writes(sqlite3* handle, const std::string& statement) {
  sqlite3_stmt* prepared = nullptr;
  // The script holds no zero byte, so SQLite may read up to the terminator.
  const int result = sqlite3_prepare_v2(handle, statement.c_str(), -1, &prepared, nullptr);
  const std::unique_ptr<sqlite3_stmt, StatementFinalizer> owned(prepared);
  if (result != SQLITE_OK) {
    throw database_detail::QueryFailedOn(handle);
  }
  return owned && sqlite3_stmt_readonly(owned.get()) == 0;
}

// The connection's foreign-key enforcement is the script's to change for its
// own statements only: a later writer on the connection (rows copied table by
// table in name order, say) must not have its rows checked against parents not
// yet written. Restore() puts the setting back; the destructor does so too,
// silently, when the script fails.
class ForeignKeysSetting {
 public:
  explicit ForeignKeysSetting(Database& database)
      : database_(database), enforced_(Current(database)) {}
  ~ForeignKeysSetting() {
    try {
      Restore();
    } catch (const std::exception&) {
      // The script's own failure is the one reported.
    }
  }
  ForeignKeysSetting(const ForeignKeysSetting&) = delete;
  ForeignKeysSetting& operator=(const ForeignKeysSetting&) = delete;

  void Restore() {
    if (database_.IsConnected() && !database_.InTransaction() && Current(database_) != enforced_) {
      database_.RawQuery(enforced_ ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    }
  }

 private:
  static bool Current(Database& database) {
    Database_Statement setting(database, "PRAGMA foreign_keys");
    return setting.Step() && setting.ColumnInt64(0) == 1;
  }

  Database& database_;
  const bool enforced_;
};

}  // namespace

std::vector<std::string> SplitStatements(const std::string& script) {
  StatementSplitter splitter;
  splitter.Feed(script);
  splitter.Finish();
  std::vector<std::string> statements;
  for (ScriptStatement statement; splitter.Take(statement);) {
    statements.push_back(std::move(statement.text));
  }
  return statements;
}

void Database::ExecuteFile(std::string filename) {
  const std::string script = ReadWholeFile(filename);
  if (script.find('\0') != std::string::npos) {
    throw std::runtime_error("SQL script '" + filename + "' contains a zero byte");
  }
  const std::vector<std::string> statements = SplitStatements(script);
  sqlite3* handle = Handle();
  if (InTransaction()) {
    Begin();  // SQLite's own refusal, before anything of the script runs
  }
  ForeignKeysSetting foreign_keys(*this);

  std::vector<Placement> placements;
  for (const std::string& statement : statements) {
    placements.push_back(PlacementOf(statement));
  }
  std::optional<Database_Transaction> transaction;
  std::vector<const std::string*> after_commit;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::string& statement = statements[i];
    const Placement placement = placements[i];
    if (placement == Placement::kAbsorbed) {
      continue;
    }
    if (!transaction) {
      const bool before_first_write =
          placement == Placement::kOutside || placement == Placement::kOrderBound ||
          placement == Placement::kAttach ||
          (placement == Placement::kAnywhere && !Writes(handle, statement));
      if (before_first_write) {
        RawQuery(statement);
        continue;
      }
      // The script's later ATTACH statements run now: SQLite refuses them in
      // the transaction, and the statements after them use what they attach.
      for (std::size_t later = i + 1; later < statements.size(); ++later) {
        if (placements[later] == Placement::kAttach) {
          RawQuery(statements[later]);
          placements[later] = Placement::kAbsorbed;
        }
      }
      transaction.emplace(*this);
    }
    // A page size or auto-vacuum setting keeps its place after a VACUUM or a
    // journal-mode switch that waits for the commit, as it would take effect
    // only at a VACUUM that follows it.
    if (placement == Placement::kOutside ||
        (placement == Placement::kOrderBound && !after_commit.empty())) {
      after_commit.push_back(&statement);
      continue;
    }
    transaction->RawQuery(statement);
    // A script's own ROLLBACK (or another unforeseen end of the transaction)
    // would let the statements after it commit one by one.
    if (!InTransaction()) {
      throw Database_QueryFailed("SQL script ended its transaction early");
    }
  }
  if (transaction) {
    transaction->Commit();
  }
  for (const std::string* statement : after_commit) {
    RawQuery(*statement);
  }
  foreign_keys.Restore();
}
