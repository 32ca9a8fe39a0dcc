#include "database/pg_script.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "database/exception.h"
#include "database/script_file.h"
#include "database/pg_connection.h"
#include "database/pg_splitter.h"
#include "database/pg_transaction.h"

namespace {

using Words = std::vector<std::string>;

// The comparison is exact, so the statement's words must be in upper case to match.
bool Starts(const Words& words, std::initializer_list<const char*> prefix) {
  if (words.size() < prefix.size()) {
    return false;
  }
  std::size_t i = 0;
  for (const char* word : prefix) {
    if (words[i++] != word) {
      return false;
    }
  }
  return true;
}

bool Holds(const Words& words, const char* word) {
  for (const std::string& each : words) {
    if (each == word) {
      return true;
    }
  }
  return false;
}

// The statements that PostgreSQL refuses inside a transaction block.
bool RunsOutsideTransactions(const Words& w) {
  return Starts(w, {"CREATE", "DATABASE"}) || Starts(w, {"DROP", "DATABASE"}) ||
         Starts(w, {"CREATE", "TABLESPACE"}) || Starts(w, {"DROP", "TABLESPACE"}) ||
         Starts(w, {"ALTER", "SYSTEM"}) || Starts(w, {"VACUUM"}) ||
         (Starts(w, {"REINDEX"}) &&
          (Holds(w, "CONCURRENTLY") || Holds(w, "DATABASE") || Holds(w, "SYSTEM"))) ||
         Starts(w, {"CREATE", "INDEX", "CONCURRENTLY"}) ||
         Starts(w, {"CREATE", "UNIQUE", "INDEX", "CONCURRENTLY"}) ||
         Starts(w, {"DROP", "INDEX", "CONCURRENTLY"}) || Starts(w, {"CREATE", "SUBSCRIPTION"}) ||
         Starts(w, {"DROP", "SUBSCRIPTION"}) || Starts(w, {"COMMIT", "PREPARED"}) ||
         Starts(w, {"ROLLBACK", "PREPARED"}) || Starts(w, {"DISCARD", "ALL"});
}

// The script's own transaction control, absorbed into the one transaction.
bool IsOwnTransactionControl(const Words& w) {
  // Skipping a COMMIT in mid-script is what keeps the statements before and after it in one
  // transaction. BEGIN ATOMIC opens a function body and is no transaction control.
  return (Starts(w, {"BEGIN"}) && !Starts(w, {"BEGIN", "ATOMIC"})) ||
         Starts(w, {"START", "TRANSACTION"}) || (Starts(w, {"COMMIT"}) && !Holds(w, "PREPARED")) ||
         Starts(w, {"END"});
}

bool EndsTransactionEarly(const Words& w) {
  // ROLLBACK TO goes back to a savepoint and leaves the transaction open, so it runs as an
  // ordinary statement.
  return (Starts(w, {"ROLLBACK"}) && !Holds(w, "PREPARED") && !Holds(w, "TO")) ||
         (Starts(w, {"ABORT"}));
}

// The lines that a schema dump puts around its statements so that psql
// runs no meta-command inside them: this runner runs none anywhere, so
// they change nothing here.
bool IsDumpRestriction(const Database_PgScriptStatement& statement) {
  for (const std::string_view command : {"\\restrict", "\\unrestrict"}) {
    const std::string_view text = statement.text;
    // The command must end there or be followed by a space: "\restrict abc" matches, "\restricted"
    // does not.
    if (text.starts_with(command) &&
        (text.size() == command.size() ||
         std::isspace(static_cast<unsigned char>(text[command.size()])))) {
      return true;
    }
  }
  return false;
}

bool IsCopyFromStdin(const Words& w) {
  // COPY ... TO STDOUT does not match; it runs, and Database_PgConnection::Run discards its rows.
  return Starts(w, {"COPY"}) && Holds(w, "FROM") && Holds(w, "STDIN");
}

// The script's one transaction: its own, or a savepoint of the caller's.
class ScriptTransaction {
 public:
  explicit ScriptTransaction(Database_PgConnection& connection)
      : connection_(connection),
        nested_(connection.Transaction() != Database_PgConnection::TransactionState::kIdle) {
    if (nested_) {
      connection_.Savepoint(kScriptSavepoint);
      active_ = true;
    } else {
      own_.emplace(connection_);
    }
  }
  ~ScriptTransaction() {
    if (active_) {
      try {
        // Rolling back to a savepoint keeps it defined, so it is released as well; otherwise it
        // would stay behind in the caller's transaction.
        connection_.RollBackToSavepoint(kScriptSavepoint);
        connection_.ReleaseSavepoint(kScriptSavepoint);
      } catch (const std::exception&) {
        // The caller's transaction goes back with its own guard.
      }
    }
  }
  ScriptTransaction(const ScriptTransaction&) = delete;
  ScriptTransaction& operator=(const ScriptTransaction&) = delete;

  void Commit() {
    if (own_) {
      own_->Commit();
    } else if (active_) {
      // Only merges the work into the caller's transaction, which the caller still has to commit.
      // If the release throws, active_ is still true and the destructor rolls back.
      connection_.ReleaseSavepoint(kScriptSavepoint);
      active_ = false;
    }
  }
  // The script succeeded, and its own transaction stays open for the
  // caller to end.
  void LeaveOpen() noexcept {
    // Does nothing for a savepoint; Run gets here only when the connection was idle at the start.
    if (own_) {
      own_->LeaveOpen();
    }
  }

 private:
  static constexpr char kScriptSavepoint[] = "varnok_script";
  Database_PgConnection& connection_;
  const bool nested_;
  bool active_ = false;
  std::optional<Database_PgTransaction> own_;
};

class ScriptRun {
 public:
  ScriptRun(Database_PgConnection& connection, std::string path)
      : connection_(connection), path_(std::move(path)) {}

  // Runs the script; when `hold` and no statement waits for the commit, the
  // transaction is left open instead of committed. Whether it was.
  bool Run(const std::vector<Database_PgScriptStatement>& statements, bool hold) {
    // The whole script is checked before the first statement runs, so a refused statement on the
    // last line leaves the database untouched.
    Refuse(statements);
    hold = hold && connection_.Transaction() == Database_PgConnection::TransactionState::kIdle &&
           !HasWaitingStatements(statements);
    // The pointers lead into `statements`, which the caller keeps for the whole run.
    std::vector<const Database_PgScriptStatement*> waiting;
    std::optional<ScriptTransaction> transaction;
    for (const Database_PgScriptStatement& statement : statements) {
      if (statement.meta_command) {
        continue;  // a dump's restriction: Refuse let only those through
      }
      const Words& words = statement.leading_words;
      if (RunsOutsideTransactions(words)) {
        // For CREATE TABLE a, VACUUM, CREATE TABLE b, both tables are created and committed first
        // and VACUUM runs last. A VACUUM at the very start runs at once.
        if (transaction) {
          waiting.push_back(&statement);
        } else {
          RunOne(statement);
        }
        continue;
      }
      if (IsOwnTransactionControl(words)) {
        continue;
      }
      if (EndsTransactionEarly(words)) {
        // The exception also destroys `transaction`, which for a savepoint undoes the script's
        // work so far.
        throw Database_QueryFailed(At(statement) +
                                   "the statement ended the script's transaction early");
      }
      // Started as late as the first statement that needs it, so that the statements before it
      // which must run outside can do so.
      if (!transaction) {
        try {
          transaction.emplace(connection_);
        } catch (const Database_Exception& error) {
          throw Database_QueryFailed(At(statement) + error.message(), error.extended_code());
        }
      }
      RunOne(statement);
    }
    // Without a transaction there is nothing to leave open, and the result is false even with
    // `hold`.
    if (transaction && hold) {
      transaction->LeaveOpen();
      return true;
    }
    if (transaction) {
      try {
        transaction->Commit();
      } catch (const Database_Exception& error) {
        throw Database_QueryFailed("SQL script '" + path_ + "': " + error.message(),
                                   error.extended_code());
      }
    }
    // The script's transaction is committed by now, so a failure here does not undo it.
    for (const Database_PgScriptStatement* statement : waiting) {
      RunOne(*statement);
    }
    return false;
  }

 private:
  // Whether a statement that PostgreSQL refuses in a transaction follows the
  // transaction's first statement, and so would run after its commit.
  static bool HasWaitingStatements(const std::vector<Database_PgScriptStatement>& statements) {
    // Run must know this before it starts, since waiting statements need the commit that `hold`
    // would put off. CREATE TABLE then VACUUM gives true; VACUUM then CREATE TABLE gives false.
    bool in_transaction = false;
    for (const Database_PgScriptStatement& statement : statements) {
      const Words& words = statement.leading_words;
      if (RunsOutsideTransactions(words)) {
        if (in_transaction) {
          return true;
        }
      } else if (!IsOwnTransactionControl(words)) {
        in_transaction = true;
      }
    }
    return false;
  }

  std::string At(const Database_PgScriptStatement& statement) const {
    return "SQL script '" + path_ + "', line " + std::to_string(statement.line) + ": ";
  }

  void Refuse(const std::vector<Database_PgScriptStatement>& statements) const {
    for (const Database_PgScriptStatement& statement : statements) {
      if (statement.meta_command && !IsDumpRestriction(statement)) {
        throw Database_QueryFailed(At(statement) + "the psql meta-command '" + statement.text +
                                   "' cannot run here: the script must be plain SQL");
      }
      if (IsCopyFromStdin(statement.leading_words)) {
        throw Database_QueryFailed(At(statement) +
                                   "COPY ... FROM STDIN cannot run here: the script's rows must "
                                   "be INSERT statements");
      }
    }
  }

  void RunOne(const Database_PgScriptStatement& statement) {
    try {
      connection_.Run(statement.text);
    } catch (const Database_Exception& error) {
      // Keeps the code of the original error, so that the caller can still tell an interrupt or a
      // lock from a refused row.
      throw Database_QueryFailed(At(statement) + error.message(), error.extended_code());
    }
  }

  Database_PgConnection& connection_;
  const std::string path_;
};

}  // namespace

void ExecutePgScript(Database_PgConnection& connection, const std::string& path) {
  const std::vector<Database_PgScriptStatement> statements =
      SplitPgScript(database_detail::ReadScriptFile(path));
  ScriptRun(connection, path).Run(statements, false);
}

bool ExecutePgScriptLeavingItOpen(Database_PgConnection& connection, const std::string& path) {
  const std::vector<Database_PgScriptStatement> statements =
      SplitPgScript(database_detail::ReadScriptFile(path));
  return ScriptRun(connection, path).Run(statements, true);
}
