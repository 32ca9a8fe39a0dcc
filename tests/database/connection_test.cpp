// Connecting, closing, the exceptions, and RawQuery with its row model.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "database/database.h"
#include "tests/database/database_fixture.h"

namespace {

using ConnectionTest = DatabaseFixture;

TEST_F(ConnectionTest, ConnectCreatesAMissingFileAndOpensIt) {
  Database database;
  EXPECT_FALSE(database.IsConnected());
  Open(database, "new.db");
  EXPECT_TRUE(database.IsConnected());
  database.RawQuery("CREATE TABLE t(x)");
  EXPECT_TRUE(std::filesystem::exists(Path("new.db")));
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"t"});
}

TEST_F(ConnectionTest, EngineZeroIsRefusedAndAFollowingSQLiteConnectWorks) {
  Database database;
  try {
    database.Connect(static_cast<Database::Engine>(0), Path("a.db"), 0, "", "", "");
    FAIL() << "engine 0 was accepted";
  } catch (const Database_Exception& e) {
    EXPECT_EQ(e.message(), "Invalid database engine.");
    EXPECT_STREQ(e.class_name(), "Database_OpenFailed");
  }
  EXPECT_FALSE(database.IsConnected());
  EXPECT_FALSE(std::filesystem::exists(Path("a.db")));
  Open(database, "a.db");
  EXPECT_TRUE(database.IsConnected());
}

TEST_F(ConnectionTest, AFileThatCannotBeOpenedGivesSQLiteTextAndStaysClosed) {
  Database database;
  EXPECT_EQ(MessageOf<Database_OpenFailed>([&] { Open(database, "no/such/folder/x.db"); }),
            "unable to open database file");
  EXPECT_FALSE(database.IsConnected());
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Database is not connected");
}

TEST_F(ConnectionTest, ConnectWhileOpenOnlyStoresTheNewParameters) {
  Database database;
  Open(database, "first.db");
  database.RawQuery("CREATE TABLE first_table(x)");
  Open(database, "second.db");
  EXPECT_TRUE(database.IsConnected());
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"first_table"});
  EXPECT_FALSE(std::filesystem::exists(Path("second.db")));

  // The stored parameters are the ones a reconnect uses.
  database.Close();
  database.Query("CREATE TABLE second_table(x)");
  EXPECT_EQ(TableNames(database), std::vector<std::string>{"second_table"});
}

TEST_F(ConnectionTest, CloseIsIdempotentAndLeavesRawQueryRefusing) {
  Database database;
  Open(database);
  database.Close();
  database.Close();
  EXPECT_FALSE(database.IsConnected());
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Database is not connected");
  Open(database);
  EXPECT_EQ(Scalar(database, "SELECT 7"), "7");
}

TEST_F(ConnectionTest, DestroyingAnOpenDatabaseReleasesItsLock) {
  auto holder = std::make_unique<Database>();
  Open(*holder);
  holder->RawQuery("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  holder.reset();  // the open write transaction goes with the connection

  Database writer;
  Open(writer);
  writer.RawQuery("INSERT INTO t VALUES (2)");
  EXPECT_EQ(Scalar(writer, "SELECT group_concat(x) FROM t"), "2");
}

TEST_F(ConnectionTest, ConnectingConstructorConnectsOnlyWhenAsked) {
  Database later(Database::SQLite, Path("later.db"), 0, "", "", "", false);
  EXPECT_FALSE(later.IsConnected());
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
  std::optional<Database_QueryFailed> query_failure;
  std::optional<Database_OpenFailed> open_failure;
  {
    Database database;
    Open(database);
    try {
      database.RawQuery("SELECT * FROM missing");
    } catch (const Database_QueryFailed& e) {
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
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery("SELECT 1"); }),
            "Unknown database engine");
}

TEST_F(RawQueryTest, StatementsWithoutRowsGiveAnEmptyResult) {
  Database database;
  Open(database);
  EXPECT_TRUE(database.RawQuery("CREATE TABLE t(x)").empty());
  EXPECT_TRUE(database.RawQuery("INSERT INTO t VALUES (1)").empty());
  EXPECT_TRUE(database.RawQuery("BEGIN").empty());
  EXPECT_TRUE(database.RawQuery("DELETE FROM t").empty());
  EXPECT_TRUE(database.RawQuery("COMMIT").empty());
}

TEST_F(RawQueryTest, CellsHoldSQLiteTextAndTheFirstOfTwoNamesWins) {
  Database database;
  Open(database);
  Database_Result rows = database.RawQuery("SELECT 1 AS a, 2 AS a");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0]["a"].GetString(), "1");

  rows = database.RawQuery("SELECT NULL AS n, '' AS e, 42 AS i, 2.5 AS r, 'Ab' AS s");
  ASSERT_EQ(rows.size(), 1u);
  Database_Row& row = rows[0];
  EXPECT_EQ(row["n"].GetType(), Variant::String);
  EXPECT_EQ(row["n"].GetString(), "");
  EXPECT_EQ(row["e"].GetString(), "");
  EXPECT_EQ(row["i"].GetString(), "42");
  EXPECT_EQ(row["i"].GetInt(), 42);
  EXPECT_EQ(row["r"].GetString(), "2.5");
  EXPECT_EQ(row["s"].GetString(), "Ab");
}

TEST_F(RawQueryTest, AMissingColumnReadsAsADefaultVariantAndJoinsTheRow) {
  Database database;
  Open(database);
  Database_Result rows = database.RawQuery("SELECT 1 AS a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["absent"].GetInt(), 0);
  EXPECT_EQ(rows[0]["absent"].GetString(), "0");
  EXPECT_EQ(rows[0].size(), 2u);
}

TEST_F(RawQueryTest, RowsOfSeveralStatementsComeInOrderInOneResult) {
  Database database;
  Open(database);
  database.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (10), (20)");
  Database_Result rows = database.RawQuery("SELECT x FROM t ORDER BY x; SELECT 'last' AS y");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["x"].GetString(), "10");
  EXPECT_EQ(rows[1]["x"].GetString(), "20");
  EXPECT_EQ(rows[2]["y"].GetString(), "last");
  EXPECT_EQ(rows[2].count("x"), 0u);
}

TEST_F(RawQueryTest, AFailureDiscardsTheRowsCollectedSoFar) {
  Database database;
  Open(database);
  EXPECT_EQ(MessageOf<Database_QueryFailed>(
                [&] { database.RawQuery("SELECT 1 AS a; SELECT * FROM missing"); }),
            "no such table: missing");
  Database_Result rows = database.RawQuery("SELECT 2 AS b");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["b"].GetString(), "2");
  EXPECT_EQ(rows[0].count("a"), 0u);
}

TEST_F(RawQueryTest, ATextWithAZeroByteIsRefusedNotCutShort) {
  Database database;
  Open(database);
  database.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  const std::string cut("DELETE FROM t\0 WHERE x = 1", 26);
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.RawQuery(cut); }),
            "SQL text holds a zero byte");
  EXPECT_EQ(Scalar(database, "SELECT count(*) FROM t"), "2");
}

TEST_F(RawQueryTest, ResultsStayValidAfterTheConnectionCloses) {
  Database_Result rows;
  {
    Database database;
    Open(database);
    rows = database.RawQuery("SELECT 'kept' AS v");
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["v"].GetString(), "kept");
}

}  // namespace
