// Connecting, closing, moving, the exceptions' messages, RawQuery with its row
// model, and the connection's other operations: transaction state, keeping a
// write-ahead log on close, interrupting a query, quoting names, the
// single-thread setup and file backups.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/test_support.h"

namespace {

using ConnectionTest = DatabaseFixture;

TEST_F(ConnectionTest, ConnectCreatesAMissingFileAndOpensIt) {
  Database database;
  EXPECT_FALSE(database.IsConnected());
  Open(database, "new.db");
  EXPECT_TRUE(database.IsConnected());
  database.RawQuery("CREATE TABLE t(x)");
  // The table was created through this connection, so the file at this path and the table list
  // below both come from the open that Connect made.
  EXPECT_TRUE(std::filesystem::exists(Path("new.db")));
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"t"});
}

TEST_F(ConnectionTest, EngineZeroIsRefusedAndAFollowingSQLiteConnectWorks) {
  Database database;
  try {
    // The cast builds an engine value of 0 without going through a named engine. Catching the base
    // class and comparing class_name() below checks the message and the concrete type in one go.
    database.Connect(static_cast<Database::Engine>(0), Path("a.db"), 0, "", "", "");
    FAIL() << "engine 0 was accepted";
  } catch (const Database_Exception& e) {
    EXPECT_EQ(e.message(), "Invalid database engine.");
    EXPECT_STREQ(e.class_name(), "Database_OpenFailed");
  }
  EXPECT_FALSE(database.IsConnected());
  // The engine is checked before the path is used, so a refused Connect leaves no stray file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(Path("a.db")));
  Open(database, "a.db");
  EXPECT_TRUE(database.IsConnected());
}

TEST_F(ConnectionTest, AFileThatCannotBeOpenedGivesSQLiteTextAndStaysClosed) {
  Database database;
  // SQLite can create a missing file but not the folders that lead to it, so this open fails
  // inside SQLite and the message is SQLite's own text.
  EXPECT_EQ(MessageOf<Database_OpenFailed>([&] { Open(database, "no/such/folder/x.db"); }),
            "unable to open database file");
  EXPECT_FALSE(database.IsConnected());
  // The failed Connect still stored its engine. RawQuery therefore reports a closed connection
  // here, and not the "Unknown database engine" that a never-connected object gives.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Database is not connected");
}

TEST_F(ConnectionTest, ConnectWhileOpenOnlyStoresTheNewParameters) {
  Database database;
  Open(database, "first.db");
  database.RawQuery("CREATE TABLE first_table(x)");
  // This second Connect does not throw and does not switch files: the open connection stays on
  // first.db, as the table list below shows.
  Open(database, "second.db");
  EXPECT_TRUE(database.IsConnected());
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"first_table"});
  EXPECT_FALSE(std::filesystem::exists(Path("second.db")));

  // The stored parameters are the ones a reconnect uses.
  database.Close();
  // Query, unlike RawQuery, opens a closed connection by itself. It uses the parameters stored
  // last, so the table lands in second.db.
  database.Query("CREATE TABLE second_table(x)");
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"second_table"});
}

TEST_F(ConnectionTest, CloseIsIdempotentAndLeavesRawQueryRefusing) {
  Database database;
  Open(database);
  database.Close();
  database.Close();
  EXPECT_FALSE(database.IsConnected());
  // RawQuery does not reconnect after Close. A caller has to call Open or Connect again first, as
  // the next step does.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Database is not connected");
  Open(database);
  EXPECT_EQ(Scalar(database, "SELECT 7"), "7");
}

TEST_F(ConnectionTest, DestroyingAnOpenDatabaseReleasesItsLock) {
  auto holder = std::make_unique<Database>();
  Open(*holder);
  // CREATE TABLE commits on its own, then BEGIN IMMEDIATE takes the write lock at once. Only the
  // row with 1 is still uncommitted when the holder is destroyed.
  holder->RawQuery("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  holder.reset();  // the open write transaction goes with the connection

  Database writer;
  Open(writer);
  writer.RawQuery("INSERT INTO t VALUES (2)");
  // The result tells the outcomes apart: "2" means the first row was rolled back, "1,2" would mean
  // it had been committed. A lock still held would have made the INSERT above throw.
  EXPECT_EQ(Scalar(writer, "SELECT group_concat(x) FROM t"), "2");
}

TEST_F(ConnectionTest, MovingHandsOverTheConnectionAndLeavesTheSourceEmpty) {
  Database first;
  Open(first, "first.db");
  first.RawQuery("CREATE TABLE moved(x)");
  Database second(std::move(first));
  // Using the moved-from object is deliberate, since its state after a move is part of what
  // callers may rely on.
  EXPECT_FALSE(first.IsConnected());
  EXPECT_TRUE(second.IsConnected());
  EXPECT_EQ(TableNames(second), std::vector<std::string>{"moved"});
  // The source is as if default-constructed: no engine, nothing stored.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { first.RawQuery("SELECT 1"); }),
            "Unknown database engine");
  // Query tries to connect before it runs anything, so the emptied source fails as an open
  // failure. RawQuery does not try, and fails as a query failure.
  EXPECT_EQ(MessageOf<Database_OpenFailed>([&] { first.Query("SELECT 1"); }),
            "Invalid database engine.");
}

TEST_F(ConnectionTest, MoveAssignmentClosesTheConnectionItReplaces) {
  Database source;
  Open(source, "source.db");
  source.RawQuery("CREATE TABLE from_source(x)");
  Database target;
  Open(target, "target.db");
  // The target holds a write lock and an uncommitted row when it is replaced. A connection that
  // was dropped without being closed would show up below as a locked target.db.
  target.RawQuery("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");

  target = std::move(source);
  EXPECT_FALSE(source.IsConnected());
  EXPECT_EQ(TableNames(target), std::vector<std::string>{"from_source"});
  // target.db's write lock went with its connection; its row was rolled back.
  Database writer;
  Open(writer, "target.db");
  // With a timeout of 0 a lock that is still held fails this INSERT at once, where the default
  // setting would first wait.
  writer.RawQuery("PRAGMA busy_timeout = 0; INSERT INTO t VALUES (2)");
  EXPECT_EQ(Scalar(writer, "SELECT group_concat(x) FROM t"), "2");
  // The target reconnects with the parameters it took over.
  target.Close();
  // Query reopens the file whose parameters came over with the move. Finding from_source shows
  // that this is source.db and not the target's earlier file.
  EXPECT_EQ(target.Query("SELECT name FROM sqlite_master")[0]["name"].GetString(), "from_source");
}

TEST_F(ConnectionTest, ConnectingConstructorConnectsOnlyWhenAsked) {
  Database later(Database::SQLite, Path("later.db"), 0, "", "", "", false);
  EXPECT_FALSE(later.IsConnected());
  // The non-empty user, password and name do not stop a SQLite connection from opening.
  Database now(Database::SQLite, Path("now.db"), 0, "user", "password", "name", true);
  EXPECT_TRUE(now.IsConnected());
  // A template query connects with the parameters the constructor stored.
  EXPECT_EQ(later.Query("SELECT 3 AS v")[0]["v"].GetString(), "3");
  EXPECT_TRUE(later.IsConnected());
}

TEST_F(ConnectionTest, WaitsForALockedDatabaseInsteadOfFailingAtOnce) {
  Database database;
  Open(database);
  EXPECT_EQ(Scalar(database, "PRAGMA busy_timeout"), "5000");
}

TEST_F(ConnectionTest, ExceptionMessagesOutliveTheirDatabase) {
  // These are declared outside the block so that the copies made in the handlers live on after
  // both databases are gone.
  std::optional<Database_QueryFailed> query_failure;
  std::optional<Database_OpenFailed> open_failure;
  {
    Database database;
    Open(database);
    try {
      database.RawQuery("SELECT * FROM missing");
    } catch (const Database_QueryFailed& e) {
      // The copy must carry its own message text. SQLite's error string belongs to the connection
      // and is no longer valid once that is closed.
      query_failure = e;
    }
    Database unopenable;
    try {
      Open(unopenable, "missing-folder/x.db");
    } catch (const Database_OpenFailed& e) {
      open_failure = e;
    }
  }
  ASSERT_TRUE(query_failure.has_value());
  ASSERT_TRUE(open_failure.has_value());
  EXPECT_EQ(query_failure->message(), "no such table: missing");
  EXPECT_EQ(open_failure->message(), "unable to open database file");

  // Seen through a base reference, the copy still names its derived class, so a handler for
  // Database_Exception can report the real kind of failure.
  const Database_Exception& as_base = *query_failure;
  EXPECT_STREQ(as_base.class_name(), "Database_QueryFailed");
  EXPECT_STREQ(static_cast<const Database_Exception&>(*open_failure).class_name(),
               "Database_OpenFailed");
  EXPECT_STREQ(Database_Exception("x").class_name(), "Database_Exception");
}

// ---------------------------------------------------------------- RawQuery

using RawQueryTest = DatabaseFixture;

TEST_F(RawQueryTest, ANeverConnectedDatabaseHasNoEngine) {
  Database database;
  // The engine is only set by connecting or by the connecting constructor. Without one, RawQuery
  // stops here before it looks at whether a connection is open.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Unknown database engine");
}

TEST_F(RawQueryTest, StatementsWithoutRowsGiveAnEmptyResult) {
  Database database;
  Open(database);
  EXPECT_TRUE(database.RawQuery("CREATE TABLE t(x)").empty());
  EXPECT_TRUE(database.RawQuery("INSERT INTO t VALUES (1)").empty());
  EXPECT_TRUE(database.RawQuery("BEGIN").empty());
  // The DELETE removes one row, yet the result is empty: it holds rows that a statement returns,
  // not rows that it changes.
  EXPECT_TRUE(database.RawQuery("DELETE FROM t").empty());
  EXPECT_TRUE(database.RawQuery("COMMIT").empty());
}

TEST_F(RawQueryTest, CellsHoldSQLiteTextAndTheFirstOfTwoNamesWins) {
  Database database;
  Open(database);
  // A row is keyed by column name, so two columns named a share one cell. The first value, 1,
  // stays and the 2 is dropped; give columns different aliases to keep both.
  Database_Result rows = database.RawQuery("SELECT 1 AS a, 2 AS a");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0]["a"].GetString(), "1");

  rows = database.RawQuery("SELECT NULL AS n, '' AS e, 42 AS i, 2.5 AS r, 'Ab' AS s");
  ASSERT_EQ(rows.size(), 1u);
  Database_Row& row = rows[0];
  // NULL arrives as a String cell with empty text, so it cannot be told from the '' in column e.
  // Queries that must know the difference have to ask in SQL.
  EXPECT_EQ(row["n"].GetType(), Variant::String);
  EXPECT_EQ(row["n"].GetString(), "");
  EXPECT_EQ(row["e"].GetString(), "");
  EXPECT_EQ(row["i"].GetString(), "42");
  // The cell holds the text "42"; the number is made from it when GetInt is called.
  EXPECT_EQ(row["i"].GetInt(), 42);
  EXPECT_EQ(row["r"].GetString(), "2.5");
  EXPECT_EQ(row["s"].GetString(), "Ab");
}

TEST_F(RawQueryTest, AMissingColumnReadsAsADefaultVariantAndJoinsTheRow) {
  Database database;
  Open(database);
  Database_Result rows = database.RawQuery("SELECT 1 AS a");
  ASSERT_EQ(rows.size(), 1u);
  // Indexing a name that the row lacks inserts a default Variant. It reads as 0 and as the text
  // "0", unlike a NULL cell, which reads as empty text.
  EXPECT_EQ(rows[0]["absent"].GetInt(), 0);
  EXPECT_EQ(rows[0]["absent"].GetString(), "0");
  // The row grew from one cell to two merely by being read. Use count() to ask whether a column
  // exists without changing the row.
  EXPECT_EQ(rows[0].size(), 2u);
}

TEST_F(RawQueryTest, RowsOfSeveralStatementsComeInOrderInOneResult) {
  Database database;
  Open(database);
  database.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (10), (20)");
  // The first statement gives two rows and the second one, so the result has three. The rows
  // follow the order of the statements and, within each, the order SQLite returns them.
  Database_Result rows = database.RawQuery("SELECT x FROM t ORDER BY x; SELECT 'last' AS y");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["x"].GetString(), "10");
  EXPECT_EQ(rows[1]["x"].GetString(), "20");
  EXPECT_EQ(rows[2]["y"].GetString(), "last");
  // A row has only the columns of its own statement. count() is used because indexing with "x"
  // would add the very cell that should be absent.
  EXPECT_EQ(rows[2].count("x"), 0u);
}

TEST_F(RawQueryTest, AFailureDiscardsTheRowsCollectedSoFar) {
  Database database;
  Open(database);
  // The first SELECT has already produced its row when the second one fails. The caller gets the
  // exception and no partial result.
  EXPECT_EQ(MessageOf<Database_QueryFailed>(
                [&] { database.RawQuery("SELECT 1 AS a; SELECT * FROM missing"); }),
            "no such table: missing");
  Database_Result rows = database.RawQuery("SELECT 2 AS b");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["b"].GetString(), "2");
  // Nothing of the failed call leaks into the next one: the row has b and no trace of a.
  EXPECT_EQ(rows[0].count("a"), 0u);
}

TEST_F(RawQueryTest, ATextWithAZeroByteIsRefusedNotCutShort) {
  Database database;
  Open(database);
  database.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  // The explicit length keeps the zero byte and what follows: 13 characters, the zero, then 12
  // more make 26. Read as a C string, the text would end after "DELETE FROM t" and empty the whole
  // table.
  const std::string cut("DELETE FROM t\0 WHERE x = 1", 26);
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery(cut); }),
            "SQL text holds a zero byte");
  // Both rows are still there, so the text was refused before any part of it ran.
  EXPECT_EQ(Scalar(database, "SELECT count(*) FROM t"), "2");
}

TEST_F(RawQueryTest, ResultsStayValidAfterTheConnectionCloses) {
  // The result is declared outside the block, so it is read after its database has been destroyed.
  // Its cells must own their text.
  Database_Result rows;
  {
    Database database;
    Open(database);
    rows = database.RawQuery("SELECT 'kept' AS v");
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["v"].GetString(), "kept");
}

// ---------------------------------------------------------------- the files' state

using test_support::ReadFile;

// The base for tests that compare database files on disk, with helpers that leave a filled
// write-ahead log and read both files back.
class ConnectionOpsTest : public DatabaseFixture {
 protected:
  // A database in WAL mode whose last transaction is still in its -wal file.
  void MakeWalDatabase(const std::string& name) {
    Database writer;
    Open(writer, name);
    writer.RawQuery("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    // This has to come before the writer is destroyed at the end of the function. Otherwise the
    // last close would copy the log into the main file and delete it.
    writer.KeepWriteAheadLogOnClose();
    writer.RawQuery("INSERT INTO t VALUES (2)");
  }
  // The bytes of the main file and of its -wal file.
  std::vector<std::string> Files(const std::string& name) const {
    return {ReadFile(Path(name)), ReadFile(Path(name + "-wal"))};
  }
};

TEST_F(ConnectionOpsTest, InTransactionFollowsBeginCommitAndRollback) {
  Database database;
  // The question may be asked without a connection; the answer is then false and nothing is
  // thrown.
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
  // With an empty log the comparison below would pass without proving anything, so the test stops
  // here.
  ASSERT_FALSE(before[1].empty()) << "the last transaction should be in the log";
  {
    Database reader;
    Open(reader, "kept.db");
    // Even a connection that only reads would fold the log in when it is the last to close, so the
    // reader has to ask for this as well.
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
  // The main file differs now because the pages that were only in the log have been written into
  // it.
  EXPECT_NE(ReadFile(Path("kept.db")), before[0]);
}

TEST_F(ConnectionOpsTest, KeepingTheLogNeedsAnOpenConnection) {
  Database database;
  Open(database);
  database.Close();
  // After Close there is no connection that the setting could apply to, so the call throws and
  // does not silently do nothing.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.KeepWriteAheadLogOnClose(); }),
            "Database is not connected");
}

// ---------------------------------------------------------------- read-only connections

// The code of the Database_OpenFailed that `action` throws (-1 for none).
int OpenFailureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const Database_OpenFailed& e) {
    // The extended code keeps SQLite's detail above the low byte, for example 776 = 8 + 3 * 256
    // for a read-only rollback, where the plain code would be just 8. Other exception types pass
    // through and fail the calling test.
    return e.extended_code();
  }
  return -1;
}

class ReadOnlyTest : public ConnectionOpsTest {
 protected:
  void OpenReadOnly(Database& database, const std::string& name) const {
    // The access is given here explicitly. Calls that leave it out get a connection that can write
    // and create files.
    database.Connect(Database::SQLite, Path(name), 0, "", "", "", Database::Access::ReadOnly);
  }
};

TEST_F(ReadOnlyTest, NeitherCreatesNorWritesAndKeepsItsAccessOnReconnect) {
  Database missing;
  // A read-only connect does not create the file, so a missing one fails as SQLite's "cannot
  // open".
  EXPECT_EQ(OpenFailureCode([&] { OpenReadOnly(missing, "missing.db"); }),
            Database_ResultCode::CantOpen);
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
  EXPECT_FALSE(missing.IsConnected());

  test_support::MakeDatabase(Path("kept.db"), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  const std::string before = ReadFile(Path("kept.db"));
  Database reader;
  OpenReadOnly(reader, "kept.db");
  EXPECT_TRUE(reader.ReadOnly());
  EXPECT_EQ(Scalar(reader, "SELECT x FROM t"), "1");
  // 0 is SQLite's code for success, so if the INSERT does not throw, the comparison below fails.
  int code = 0;
  try {
    reader.RawQuery("INSERT INTO t VALUES (2)");
  } catch (const Database_QueryFailed& e) {
    code = e.code();
  }
  EXPECT_EQ(code, Database_ResultCode::ReadOnly);
  // A template query reconnects a closed connection with the access it had.
  reader.Close();
  // Had the reconnect fallen back to write access, this DELETE would succeed and empty the table.
  EXPECT_THROW(reader.Query("DELETE FROM t"), Database_QueryFailed);
  // The comparison sits inside EXPECT_TRUE so that a mismatch does not print the binary content of
  // two database files.
  EXPECT_TRUE(ReadFile(Path("kept.db")) == before);

  Database writer;
  Open(writer, "kept.db");
  EXPECT_FALSE(writer.ReadOnly());
}

TEST_F(ReadOnlyTest, AHotJournalFailsTheConnectAndStaysAsItWas) {
  // A hot journal is what an unfinished transaction leaves behind. It must be rolled back before
  // the database can be read, which means writing to the file.
  MakeHotJournal("hot.db");
  const FolderState before = StateOf(folder_.path());
  Database reader;
  // A read-only connection cannot do that rollback, so the connect itself fails and no
  // half-changed data is ever read.
  EXPECT_EQ(OpenFailureCode([&] { OpenReadOnly(reader, "hot.db"); }),
            Database_ResultCode::ReadOnlyRollback);
  EXPECT_FALSE(reader.IsConnected());
  EXPECT_EQ(OpenFailureCode([&] { Database::BackupFile(Path("hot.db"), Path("copy.db")); }),
            Database_ResultCode::ReadOnlyRollback);
  // The copy is removed in case the refused backup created it, so that the comparison covers just
  // the files that were there before. remove() does not mind if the file is absent.
  std::filesystem::remove(Path("copy.db"));
  EXPECT_EQ(Changes(before, StateOf(folder_.path())), "");

  // The journal was hot indeed: a writing connection rolls it back.
  Database writer;
  Open(writer, "hot.db");
  EXPECT_EQ(Scalar(writer, "SELECT count(*) FROM t"), "1");
  EXPECT_FALSE(std::filesystem::exists(Path("hot.db-journal")));
}

TEST_F(ReadOnlyTest, AWalDatabaseIsReadWithItsLogAndItsFilesStayAsTheyWere) {
  struct Case {
    const char* name;
    bool remove_index;  // the -shm goes before the read
  };
  for (const Case& c : {Case{"with -wal and -shm", false}, Case{"with -wal and no -shm", true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder of its own, so files left by the previous case cannot
    // enter the comparison.
    std::filesystem::remove_all(Path("wal"));
    std::filesystem::create_directory(Path("wal"));
    MakeWalDatabase("wal/w.db");
    if (c.remove_index) {
      // The -shm file is only an index over the log. Removing it loses no data, but the next
      // reader has to have one again.
      ASSERT_TRUE(std::filesystem::remove(Path("wal/w.db-shm")));
    }
    const FolderState before = StateOf(Path("wal"));
    ASSERT_FALSE(before.at("w.db-wal").empty());
    {
      // The inner block closes the reader before the folder is compared, so changes made on close
      // are seen too.
      Database reader;
      OpenReadOnly(reader, "wal/w.db");
      EXPECT_EQ(Scalar(reader, "SELECT group_concat(x) FROM t"), "1,2");
    }
    // Without an index SQLite cannot read the log read-only: it builds one.
    EXPECT_EQ(Changes(before, StateOf(Path("wal"))), c.remove_index ? " created w.db-shm" : "");
  }
}

TEST_F(ReadOnlyTest, APathIsAFileNameNeverAUri) {
  test_support::MakeDatabase(Path("plain.db"), "CREATE TABLE t(x)");
  const std::string cwd = std::filesystem::current_path().string();
  // Relative names now resolve inside the temporary folder. The working directory belongs to the
  // whole process, so it is put back after the loop.
  std::filesystem::current_path(folder_.path());
  // Read as URIs, these would mean something else: the first would open plain.db, the second would
  // make a database in memory, and "%20" would become a space. As file names they are taken
  // literally, with "?" and "#" included.
  for (const std::string& name :
       std::vector<std::string>{"file:plain.db", "file:plain.db?mode=memory", "odd%20?#.db",
                                Path("file:plain.db?vfs=unix&mode=rwc")}) {
    SCOPED_TRACE(name);
    {
      Database database;
      database.Connect(Database::SQLite, name, 0, "", "", "");
      database.RawQuery("CREATE TABLE created(x)");
    }
    // The last name is already an absolute path and is used as it is; the others are resolved
    // against the temporary folder to find the file that was made.
    const std::string file = name[0] == '/' ? name : Path(name);
    EXPECT_EQ(TableNames(*test_support::OpenDatabase(file)), std::vector<std::string>{"created"});
    Database reader;
    reader.Connect(Database::SQLite, name, 0, "", "", "", Database::Access::ReadOnly);
    EXPECT_EQ(TableNames(reader), std::vector<std::string>{"created"});
  }
  std::filesystem::current_path(cwd);
  // plain.db still has just its own table t, so none of the names that contain it was taken as a
  // reference to it.
  EXPECT_EQ(TableNames(*test_support::OpenDatabase(Path("plain.db"))),
            std::vector<std::string>{"t"});
}

// ---------------------------------------------------------------- Interrupt

// A long query that calls interrupt_now() at its fifth row; what that
// function does is the test's.
const char kLongQuery[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
    "SELECT count(*) FROM n WHERE i = 5 AND interrupt_now() OR i = 0";

// Makes interrupt_now() callable in SQL on this one connection, with no arguments; `data` reaches
// the body through sqlite3_user_data(). The database must be open, and this must run before a
// statement that uses the function is prepared.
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
        // The interrupt only sets a mark that SQLite looks at while it runs the statement. The
        // function therefore still returns a result, and the query stops shortly after.
        static_cast<Database*>(sqlite3_user_data(context))->Interrupt();
        sqlite3_result_int(context, 1);
      },
      &database);
  try {
    // AND binds tighter than OR, so the function is called only when i is 5. Without an interrupt
    // the query would go on to row 100,000,000.
    database.RawQuery(kLongQuery);
    FAIL() << "the query ran to its end";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "interrupted");
    // The cast to a reference throws if the exception is of another type, which fails the test.
    const auto& failure = dynamic_cast<const Database_QueryFailed&>(e);
    EXPECT_EQ(failure.code(), Database_ResultCode::Interrupt);
  }
  // The connection stays usable; the next query is not interrupted.
  EXPECT_EQ(Scalar(database, "SELECT 7"), "7");
}

// A plain signal handler cannot capture anything, so it finds its database here. The pointer
// itself is volatile, so each read goes to memory.
Database* volatile signal_target = nullptr;

TEST_F(ConnectionOpsTest, ASignalHandlerInterruptsAPreparedStatement) {
  Database database;
  Open(database);
  signal_target = &database;
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) {
    // The pointer is read once into a local, so the null check and the call use the same value.
    if (Database* target = signal_target) {
      target->Interrupt();
    }
  };
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // The signal arrives from inside the query, as an operator's Ctrl-C would.
  RegisterFunction(
      database,
      [](sqlite3_context* context, int, sqlite3_value**) {
        // raise() returns only after the handler has run, so the interrupt is already requested
        // when this function gives its result.
        raise(SIGUSR1);
        sqlite3_result_int(context, 1);
      },
      nullptr);
  Database_Statement statement(database, kLongQuery);
  int code = 0;
  try {
    // count(*) has to go through the rows before it can give its single one, so this first Step
    // runs the whole query and meets the interrupt.
    statement.Step();
  } catch (const Database_QueryFailed& e) {
    code = e.code();
  }
  // The target is cleared before the earlier handler comes back, and before the database is
  // destroyed, so the handler cannot reach a dead object.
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
  // An interrupt on a closed connection is not kept for later: the query after the reopen below
  // runs to its end.
  closed.Interrupt();
  Open(closed);
  EXPECT_EQ(Scalar(closed, "SELECT 1"), "1");
}

// ---------------------------------------------------------------- QuoteIdentifier

TEST_F(ConnectionOpsTest, QuotedIdentifiersNameExactlyTheirTable) {
  Database database;
  Open(database);
  // The names cover quotes of both kinds, a statement separator, a keyword, non-ASCII letters and
  // the empty name, which SQLite accepts when it is quoted.
  for (const std::string name :
       {"plain", "with space", "a\"b", "\"\"", "semi;colon", "'", "select", "", "ünï"}) {
    SCOPED_TRACE(name);
    const std::string quoted = Database::QuoteIdentifier(name);
    database.RawQuery("CREATE TABLE " + quoted + "(x)");
    EXPECT_EQ(Scalar(database, "SELECT name FROM sqlite_master"), name);
    // The table is dropped so that sqlite_master again holds a single name when the next round
    // reads it.
    database.RawQuery("DROP TABLE " + quoted);
  }
  // A quote inside the name is doubled and the whole is wrapped in quotes, so a"b becomes "a""b".
  EXPECT_EQ(Database::QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

// ---------------------------------------------------------------- ConfigureForThreadPerConnection

// In a child process: SQLite's setup is global to the process.
TEST(ConfigureForThreadPerConnectionTest, TurnsConnectionMutexesOffBeforeFirstUseAndIsRefusedAfter) {
  // SQLite takes this setup only while it is not initialised, so the child first shuts down
  // whatever earlier tests started. It exits with 0 only if the connection has no mutex and the
  // second call was refused with the misuse code.
  EXPECT_EXIT(
      {
        sqlite3_shutdown();
        Database::ConfigureForThreadPerConnection();
        test_support::TempFolder folder;
        Database database;
        database.Connect(Database::SQLite, folder / "one.db", 0, "", "", "");
        const bool no_mutex = sqlite3_db_mutex(database.Handle()) == nullptr;
        database.RawQuery("CREATE TABLE t(x)");
        int code = 0;
        try {
          // The Connect above has initialised SQLite, so its setup can no longer be changed.
          Database::ConfigureForThreadPerConnection();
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
  // The backup reads the source together with its log, but neither folds the log in nor deletes
  // it.
  EXPECT_EQ(Files("source.db"), before);

  Database copy;
  Open(copy, "copy.db");
  // Row 2 was written after the source was set to keep its log, so finding it in the copy shows
  // that the log's content came along.
  EXPECT_EQ(Scalar(copy, "SELECT group_concat(x) FROM t"), "1,2");
  EXPECT_EQ(Scalar(copy, "PRAGMA integrity_check"), "ok");
}

TEST_F(ConnectionOpsTest, ABackupReplacesTheContentOfAnExistingDatabase) {
  test_support::MakeDatabase(Path("source.db"),
                             "CREATE TABLE fresh(x); INSERT INTO fresh VALUES (1)");
  test_support::MakeDatabase(Path("copy.db"), "CREATE TABLE stale(x)");
  Database::BackupFile(Path("source.db"), Path("copy.db"));
  Database copy;
  Open(copy, "copy.db");
  // The backup replaces the copy as a whole and does not merge: the stale table is gone.
  EXPECT_EQ(TableNames(copy), std::vector<std::string>{"fresh"});
}

TEST_F(ConnectionOpsTest, BackupFailuresCarrySQLiteCodes) {
  // Unlike an empty file, which counts as an empty database, 4096 bytes without SQLite's header
  // are refused as not being one.
  WriteFile("garbage.db", std::string(4096, 'g'));
  test_support::MakeDatabase(Path("good.db"), "CREATE TABLE t(x)");
  struct Case {
    const char* name;
    std::string source;
    std::string copy;
    int code;
    // Tells the two kinds of failure apart. A bad source already fails as it is opened, while a
    // copy with foreign content fails later and is not reported as an open failure.
    bool open_failure;
  };
  const Case cases[] = {
      {"missing source", Path("missing.db"), Path("copy1.db"), Database_ResultCode::CantOpen, true},
      {"source not a database", Path("garbage.db"), Path("copy2.db"),
       Database_ResultCode::NotADatabase, true},
      {"copy not a database", Path("good.db"), Path("garbage.db"),
       Database_ResultCode::NotADatabase, false},
      {"copy in a missing folder", Path("good.db"), Path("no/such/copy.db"),
       Database_ResultCode::CantOpen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are reset in each round, so a backup that wrongly succeeds leaves code 0, which
    // matches none of the cases.
    int code = 0;
    bool open_failure = false;
    try {
      Database::BackupFile(c.source, c.copy);
    } catch (const Database_Exception& e) {
      code = e.code();
      open_failure = dynamic_cast<const Database_OpenFailed*>(&e) != nullptr;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(open_failure, c.open_failure);
  }
  // The source is opened without permission to create it, so a mistyped path does not leave an
  // empty database behind.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
}

}  // namespace
