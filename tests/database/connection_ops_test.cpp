// The connection's operations beyond queries: transaction state, keeping a
// write-ahead log on close, interrupting a query, quoting names, the
// single-thread setup and file backups.

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/test_support.h"

namespace {

using test_support::ReadFile;

class ConnectionOpsTest : public DatabaseFixture {
 protected:
  // A database in WAL mode whose last transaction is still in its -wal file.
  void MakeWalDatabase(const std::string& name) {
    Database writer;
    Open(writer, name);
    writer.RawQuery("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    // Must come before writer goes out of scope: the last connection to close would otherwise copy
    // the log into the main file and delete it, and the tests would have no log to look at.
    writer.KeepWriteAheadLogOnClose();
    writer.RawQuery("INSERT INTO t VALUES (2)");
  }
  // The bytes of the main file and of its -wal file.
  std::vector<std::string> Files(const std::string& name) const {
    // Both files are compared as bytes, so a change that leaves the query results alone, such as
    // moving pages out of the log, still shows.
    return {ReadFile(Path(name)), ReadFile(Path(name + "-wal"))};
  }
};

TEST_F(ConnectionOpsTest, InTransactionFollowsBeginCommitAndRollback) {
  Database database;
  // The question is allowed before any connection exists, and the answer is false.
  EXPECT_FALSE(database.InTransaction());
  Open(database);
  EXPECT_FALSE(database.InTransaction());
  database.Begin();
  EXPECT_TRUE(database.InTransaction());
  database.Commit();
  EXPECT_FALSE(database.InTransaction());
  database.Begin();
  database.Close();  // closing ends it too
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(ConnectionOpsTest, AReadWalDatabaseIsLeftByteForByteWithItsLog) {
  MakeWalDatabase("kept.db");
  const std::vector<std::string> before = Files("kept.db");
  // Index 1 is the -wal file. If it were empty, the comparison below would prove nothing about
  // keeping a log.
  ASSERT_FALSE(before[1].empty()) << "the last transaction should be in the log";
  {
    // The inner block matters: the log is folded in when the connection closes, so reader has to
    // be destroyed before the files are compared.
    Database reader;
    Open(reader, "kept.db");
    reader.KeepWriteAheadLogOnClose();
    EXPECT_EQ(Scalar(reader, "SELECT group_concat(x) FROM t"), "1,2");
  }
  EXPECT_EQ(Files("kept.db"), before);

  // Without it, the last close folds the log into the main file and deletes it.
  {
    Database reader;
    Open(reader, "kept.db");
    EXPECT_EQ(Scalar(reader, "SELECT group_concat(x) FROM t"), "1,2");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("kept.db-wal")));
  EXPECT_NE(ReadFile(Path("kept.db")), before[0]);
}

TEST_F(ConnectionOpsTest, KeepingTheLogNeedsAnOpenConnection) {
  // The connection is opened and closed first, so the error must come from the present state and
  // not from an object that was never used.
  Database database;
  Open(database);
  database.Close();
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.KeepWriteAheadLogOnClose(); }),
            "Database is not connected");
}

// ---------------------------------------------------------------- Interrupt

// A long query that calls interrupt_now() at its fifth row; what that
// function does is the test's.
const char kLongQuery[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
    "SELECT count(*) FROM n WHERE i = 5 AND interrupt_now() OR i = 0";

// The callbacks passed here are lambdas without captures, since SQLite takes a plain function
// pointer; whatever they need travels through data and comes back from sqlite3_user_data.
void RegisterFunction(Database& database, void (*body)(sqlite3_context*, int, sqlite3_value**),
                      void* data) {
  ASSERT_EQ(sqlite3_create_function(database.Handle(), "interrupt_now", 0, SQLITE_UTF8, data, body,
                                    nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(ConnectionOpsTest, InterruptStopsTheRunningQueryWithItsCode) {
  Database database;
  Open(database);
  RegisterFunction(
      database,
      [](sqlite3_context* context, int, sqlite3_value**) {
        // The call is made from inside the running query, on the same thread. It only asks for a
        // stop: the function still returns its result, and SQLite ends the query soon after.
        static_cast<Database*>(sqlite3_user_data(context))->Interrupt();
        sqlite3_result_int(context, 1);
      },
      &database);
  try {
    database.RawQuery(kLongQuery);
    FAIL() << "the query ran to its end";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "interrupted");
    // A cast to a reference throws std::bad_cast when the type is wrong, so an exception of
    // another class fails the test here instead of passing on its message alone.
    const auto& failure = dynamic_cast<const Database_QueryFailed&>(e);
    EXPECT_EQ(failure.code(), Database_ResultCode::Interrupt);
  }
  // The connection stays usable; the next query is not interrupted.
  EXPECT_EQ(Scalar(database, "SELECT 7"), "7");
}

// The signal handler cannot capture anything, so it finds the connection through this global. The
// volatile applies to the pointer itself, which the handler reads while the test is in the middle
// of a query.
Database* volatile signal_target = nullptr;

TEST_F(ConnectionOpsTest, ASignalHandlerInterruptsAPreparedStatement) {
  Database database;
  Open(database);
  // Set before the handler is installed, so that an early signal finds either the database or
  // null.
  signal_target = &database;
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) {
    // The pointer is read once into a local, so the value that was checked is the value that is
    // used.
    if (Database* target = signal_target) {
      target->Interrupt();
    }
  };
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // The signal arrives from inside the query, as an operator's Ctrl-C would.
  RegisterFunction(
      database,
      [](sqlite3_context* context, int, sqlite3_value**) {
        // In a single thread, raise returns only after the handler has run, so the interrupt is
        // already requested when the function gives its result.
        raise(SIGUSR1);
        sqlite3_result_int(context, 1);
      },
      nullptr);
  // Declared after database, so it is destroyed first, while its connection still exists.
  Database_Statement statement(database, kLongQuery);
  // Stays 0 if Step returns normally, which makes the final comparison fail.
  int code = 0;
  try {
    statement.Step();
  } catch (const Database_QueryFailed& e) {
    code = e.code();
  }
  // Cleared before the old handler returns and before database is destroyed, so the handler is
  // never left with a dangling pointer.
  signal_target = nullptr;
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(code, Database_ResultCode::Interrupt);
}

TEST_F(ConnectionOpsTest, InterruptWithoutAConnectionDoesNothing) {
  Database never_connected;
  never_connected.Interrupt();
  Database closed;
  Open(closed);
  closed.Close();
  closed.Interrupt();
  // Reopening the same object shows that the request made while it was closed does not carry over
  // to the next connection.
  Open(closed);
  EXPECT_EQ(Scalar(closed, "SELECT 1"), "1");
}

// ---------------------------------------------------------------- QuoteIdentifier

TEST_F(ConnectionOpsTest, QuotedIdentifiersNameExactlyTheirTable) {
  Database database;
  Open(database);
  for (const std::string name : {"plain", "with space", "a\"b", "\"\"", "semi;colon", "'",
                                 "select", "", "ünï"}) {
    SCOPED_TRACE(name);
    const std::string quoted = Database::QuoteIdentifier(name);
    database.RawQuery("CREATE TABLE " + quoted + "(x)");
    EXPECT_EQ(Scalar(database, "SELECT name FROM sqlite_master"), name);
    // Dropping the table keeps sqlite_master to one row, which the scalar query in the next round
    // depends on.
    database.RawQuery("DROP TABLE " + quoted);
  }
  // The loop would accept any quoting that works in both statements; this fixes the exact form,
  // with outer quotes added and the inner one doubled.
  EXPECT_EQ(Database::QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

// ---------------------------------------------------------------- ConfigureForOneThread

// In a child process: SQLite's setup is global to the process.
TEST(ConfigureForOneThreadTest, TurnsMutexesOffBeforeFirstUseAndIsRefusedAfter) {
  // SQLite accepts its threading setup only while it is not initialized, so the child shuts it
  // down first. The child exits with 0 only if the connection has no mutex and the second setup
  // call is refused.
  EXPECT_EXIT(
      {
        sqlite3_shutdown();
        Database::ConfigureForOneThread();
        test_support::TempFolder folder;
        Database database;
        database.Connect(Database::SQLite, folder / "one.db", 0, "", "", "");
        const bool no_mutex = sqlite3_db_mutex(database.Handle()) == nullptr;
        database.RawQuery("CREATE TABLE t(x)");
        int code = 0;
        try {
          // Connecting has initialized SQLite by now, so the same call that worked above has to
          // fail with Misuse.
          Database::ConfigureForOneThread();
        } catch (const Database_Exception& e) {
          code = e.code();
        }
        std::exit(no_mutex && code == Database_ResultCode::Misuse ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- BackupFile

TEST_F(ConnectionOpsTest, ABackupOfAWalDatabaseHoldsItsLogAndLeavesItAsFound) {
  MakeWalDatabase("source.db");
  const std::vector<std::string> before = Files("source.db");
  WriteFile("copy.db", "");  // an empty file is overwritten
  Database::BackupFile(Path("source.db"), Path("copy.db"));
  // A backup that folded the log into the source would still make a good copy, but it would fail
  // here.
  EXPECT_EQ(Files("source.db"), before);

  Database copy;
  Open(copy, "copy.db");
  // The value 2 was still in the log when the backup ran, so seeing it proves that the log was
  // read along with the main file.
  EXPECT_EQ(Scalar(copy, "SELECT group_concat(x) FROM t"), "1,2");
  EXPECT_EQ(Scalar(copy, "PRAGMA integrity_check"), "ok");
}

TEST_F(ConnectionOpsTest, ABackupReplacesTheContentOfAnExistingDatabase) {
  test_support::MakeDatabase(Path("source.db"), "CREATE TABLE fresh(x); INSERT INTO fresh VALUES (1)");
  test_support::MakeDatabase(Path("copy.db"), "CREATE TABLE stale(x)");
  Database::BackupFile(Path("source.db"), Path("copy.db"));
  Database copy;
  Open(copy, "copy.db");
  // The backup replaces the whole database and does not merge tables, so stale must be gone.
  EXPECT_EQ(TableNames(copy), std::vector<std::string>{"fresh"});
}

TEST_F(ConnectionOpsTest, BackupFailuresCarrySQLiteCodes) {
  WriteFile("garbage.db", std::string(4096, 'g'));
  test_support::MakeDatabase(Path("good.db"), "CREATE TABLE t(x)");
  // open_failure tells whether the exception is a Database_OpenFailed or another
  // Database_Exception.
  struct Case {
    const char* name;
    std::string source;
    std::string copy;
    int code;
    bool open_failure;
  };
  // A path that cannot be opened is an open failure. The garbage file does open, because SQLite
  // looks at the content only on first access, so its error comes later and has the other type,
  // whether it is source or copy.
  const Case cases[] = {
      {"missing source", Path("missing.db"), Path("copy1.db"), Database_ResultCode::CantOpen, true},
      {"source not a database", Path("garbage.db"), Path("copy2.db"),
       Database_ResultCode::NotADatabase, false},
      {"copy not a database", Path("good.db"), Path("garbage.db"),
       Database_ResultCode::NotADatabase, false},
      {"copy in a missing folder", Path("good.db"), Path("no/such/copy.db"),
       Database_ResultCode::CantOpen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    bool open_failure = false;
    try {
      Database::BackupFile(c.source, c.copy);
    } catch (const Database_Exception& e) {
      code = e.code();
      // Casting a pointer gives null for another type instead of throwing, so this only records
      // which class arrived.
      open_failure = dynamic_cast<const Database_OpenFailed*>(&e) != nullptr;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(open_failure, c.open_failure);
  }
  // SQLite can create a missing file when it opens one; a failed backup must not leave an empty
  // source behind.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
}

}  // namespace
