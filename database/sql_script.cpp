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
#include "database/script_file.h"
#include "database/script_guard.h"
#include "database/sql_lexer.h"
#include "database/sql_splitter.h"
#include "database/sqlite_failure.h"
#include "database/statement.h"
#include "database/transaction.h"

using database_detail::ScriptFile;
using database_detail::ScriptGuard;
using database_detail::ScriptStatement;
using database_detail::StatementSplitter;
using database_detail::TokenReader;

namespace {

// ---------------------------------------------------------------- reading

[[noreturn]] void ThrowUnreadable(const std::string& filename, const std::string& problem) {
  throw std::runtime_error("Cannot read SQL script '" + filename + "': " + problem);
}

// A regular file only (script_file.h).
ScriptFile OpenScript(const std::string& filename) {
  std::string problem;
  ScriptFile file = database_detail::OpenScriptFile(filename, problem);
  if (!file) {
    ThrowUnreadable(filename, problem);
  }
  return file;
}

// Hands out a script file's statements in order, reading it a block at a
// time from its start. Throws when the file cannot be read or holds a zero
// byte (SQLite would read a statement only up to it).
class ScriptReader {
 public:
  ScriptReader(std::FILE* file, const std::string& filename) : file_(file), filename_(filename) {
    std::rewind(file_);
  }

  // False at the end of the script.
  bool Next(ScriptStatement& statement) {
    while (!splitter_.Take(statement)) {
      if (ended_) {
        return false;
      }
      ReadBlock();
    }
    return true;
  }

 private:
  void ReadBlock() {
    char block[1 << 16];
    errno = 0;
    const std::size_t got = std::fread(block, 1, sizeof block, file_);
    if (std::memchr(block, '\0', got) != nullptr) {
      throw std::runtime_error("SQL script '" + filename_ + "' contains a zero byte");
    }
    splitter_.Feed(std::string_view(block, got));
    if (got < sizeof block) {
      if (std::ferror(file_)) {
        ThrowUnreadable(filename_, std::strerror(errno));
      }
      splitter_.Finish();
      ended_ = true;
    }
  }

  std::FILE* file_;
  const std::string& filename_;
  StatementSplitter splitter_;
  bool ended_ = false;
};

// ---------------------------------------------------------------- placement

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

// ---------------------------------------------------------------- running

// "SQL script '<file>', line <N>: " (without the line when `line` is 0), the
// start of every failure of a script's statement.
std::string Where(const std::string& filename, int line) {
  return "SQL script '" + filename + "'" + (line > 0 ? ", line " + std::to_string(line) : "") +
         ": ";
}

// What a statement's failure `e` says: SQLite's text, or for a statement the
// guard refused, what it refused ("the script may not attach 'old.db': it is
// a protected database, only read in this run"). `statement` tells a VACUUM
// INTO from an ATTACH, which the guard sees alike.
std::string FailureText(ScriptGuard& guard, const Database_QueryFailed& e,
                        std::string_view statement) {
  // SQLite fails a refused attach with its code for a refusal, a refused
  // call as it fails any other name that does not resolve.
  using Of = ScriptGuard::Refusal::Of;
  const ScriptGuard::Refusal refusal = guard.TakeRefusal();
  if (refusal.of == Of::kCall && e.code() == SQLITE_ERROR) {
    return "the script may not call " + refusal.text + ", which the tool does not run";
  }
  if (refusal.of == Of::kPragma && e.code() == SQLITE_AUTH) {
    return "the script may not set " + refusal.text +
           ", which would let rows past the schema's CHECK constraints";
  }
  if (refusal.of == Of::kAttach && e.code() == SQLITE_AUTH) {
    const char* verb = TokenReader(statement).Keyword("VACUUM") ? "vacuum into" : "attach";
    return std::string("the script may not ") + verb + " " + refusal.text;
  }
  return e.message();
}

// Runs `action`; a database failure comes out with the script's name and
// `line` before SQLite's text.
template <typename Action>
void InScript(const std::string& filename, int line, Action action) {
  try {
    action();
  } catch (const Database_QueryFailed& e) {
    throw Database_QueryFailed(Where(filename, line) + e.message(), e.extended_code());
  }
}

// An ATTACH statement found by the first reading, with its place among the
// script's statements.
struct LaterAttach {
  std::size_t index;
  ScriptStatement statement;
};

// The first reading: the whole file is read (and so checked) before anything
// runs, and its ATTACH statements are noted.
std::vector<LaterAttach> Survey(std::FILE* file, const std::string& filename) {
  std::vector<LaterAttach> attaches;
  ScriptReader reader(file, filename);
  ScriptStatement statement;
  for (std::size_t index = 0; reader.Next(statement); ++index) {
    if (PlacementOf(statement.text) == Placement::kAttach) {
      attaches.push_back({index, std::move(statement)});
    }
  }
  return attaches;
}

// The second reading: runs the statements in the places sql_script.h gives
// them, then the commit and the statements that wait for it. Destroyed before
// the commit, it rolls the script's transaction back.
class ScriptRun {
 public:
  ScriptRun(Database& database, const std::string& filename, std::vector<LaterAttach> attaches,
            ScriptGuard& guard)
      : database_(database), filename_(filename), attaches_(std::move(attaches)), guard_(guard) {}

  void Execute(std::FILE* file) {
    ScriptReader reader(file, filename_);
    ScriptStatement statement;
    for (std::size_t index = 0; reader.Next(statement); ++index) {
      Place(index, std::move(statement));
    }
    if (transaction_) {
      AtLine(commit_line_, [this] { transaction_->Commit(); });
    }
    for (const ScriptStatement& waiting : after_commit_) {
      AtLine(
          waiting.line, [&] { database_.RawQuery(waiting.text); }, waiting.text);
    }
  }

 private:
  // As InScript; a statement that the guard refused says why.
  template <typename Action>
  void AtLine(int line, Action action, std::string_view statement = {}) const {
    try {
      action();
    } catch (const Database_QueryFailed& e) {
      throw Database_QueryFailed(Where(filename_, line) + FailureText(guard_, e, statement),
                                 e.extended_code());
    }
  }

  void Place(std::size_t index, ScriptStatement statement) {
    const Placement placement = PlacementOf(statement.text);
    if (placement == Placement::kAbsorbed) {
      if (Ends(statement.text)) {
        commit_line_ = statement.line;
      }
      return;
    }
    if (placement == Placement::kAttach && transaction_) {
      CheckRanEarly(index, statement);
      return;
    }
    if (!transaction_) {
      bool before_first_write = placement != Placement::kInTransaction;
      if (placement == Placement::kAnywhere) {
        AtLine(
            statement.line,
            [&] { before_first_write = !Writes(database_.Handle(), statement.text); },
            statement.text);
      }
      if (before_first_write) {
        AtLine(
            statement.line, [&] { database_.RawQuery(statement.text); }, statement.text);
        return;
      }
      Begin(index, statement.line);
    }
    // A page size or auto-vacuum setting keeps its place after a VACUUM or a
    // journal-mode switch that waits for the commit, as it would take effect
    // only at a VACUUM that follows it.
    if (placement == Placement::kOutside ||
        (placement == Placement::kOrderBound && !after_commit_.empty())) {
      after_commit_.push_back(std::move(statement));
      return;
    }
    AtLine(
        statement.line, [&] { transaction_->RawQuery(statement.text); }, statement.text);
    // A script's own ROLLBACK (or another unforeseen end of the transaction)
    // would let the statements after it commit one by one.
    if (!database_.InTransaction()) {
      throw Database_QueryFailed(Where(filename_, statement.line) +
                                 "the statement ended the script's transaction early");
    }
  }

  // The script's later ATTACH statements run first: SQLite refuses them in
  // the transaction, and the statements after them use what they attach.
  void Begin(std::size_t index, int line) {
    for (const LaterAttach& attach : attaches_) {
      if (attach.index > index) {
        AtLine(
            attach.statement.line, [&] { database_.RawQuery(attach.statement.text); },
            attach.statement.text);
      }
    }
    first_write_ = index;
    AtLine(line, [this] { transaction_.emplace(database_); });
  }

  // An ATTACH met after the transaction began ran before it; the file must
  // still hold the statement the first reading saw there.
  void CheckRanEarly(std::size_t index, const ScriptStatement& statement) const {
    for (const LaterAttach& attach : attaches_) {
      if (attach.index == index && attach.index > first_write_ &&
          attach.statement.text == statement.text) {
        return;
      }
    }
    throw std::runtime_error("SQL script '" + filename_ + "' changed while it ran");
  }

  static bool Ends(std::string_view statement) {
    TokenReader tokens(statement);
    return tokens.Keyword("COMMIT") || tokens.Keyword("END");
  }

  Database& database_;
  const std::string& filename_;
  std::vector<LaterAttach> attaches_;
  ScriptGuard& guard_;
  std::optional<Database_Transaction> transaction_;
  std::size_t first_write_ = 0;
  int commit_line_ = 0;  // of the script's own last COMMIT or END
  std::vector<ScriptStatement> after_commit_;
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
  const ScriptFile file = OpenScript(filename);
  std::vector<LaterAttach> attaches = Survey(file.get(), filename);
  sqlite3* handle = Handle();  // a closed connection fails here, before anything runs
  if (InTransaction()) {
    InScript(filename, 0, [this] { Begin(); });  // SQLite's own refusal
  }
  ScriptGuard guard(handle);
  ForeignKeysSetting foreign_keys(*this);
  ScriptRun run(*this, filename, std::move(attaches), guard);
  run.Execute(file.get());
  foreign_keys.Restore();
}

void Database::ExecuteFileInTransaction(const std::string& filename) {
  const ScriptFile file = OpenScript(filename);
  Survey(file.get(), filename);  // the whole file is checked before anything runs
  sqlite3* handle = Handle();
  if (!InTransaction()) {
    throw Database_QueryFailed(Where(filename, 0) + "no transaction is open");
  }
  ScriptGuard guard(handle);
  ScriptReader reader(file.get(), filename);
  for (ScriptStatement statement; reader.Next(statement);) {
    const Placement placement = PlacementOf(statement.text);
    if (placement == Placement::kAbsorbed) {
      continue;
    }
    // Refused or ignored in a transaction by SQLite, or meant to act after
    // it: inside the caller's transaction they would fail late or mislead.
    if (placement == Placement::kOutside || placement == Placement::kAttach) {
      throw Database_QueryFailed(Where(filename, statement.line) +
                                 "the statement cannot run inside the open transaction");
    }
    try {
      RawQuery(statement.text);
    } catch (const Database_QueryFailed& e) {
      throw Database_QueryFailed(
          Where(filename, statement.line) + FailureText(guard, e, statement.text),
          e.extended_code());
    }
    if (!InTransaction()) {
      throw Database_QueryFailed(Where(filename, statement.line) +
                                 "the statement ended the transaction early");
    }
  }
}
