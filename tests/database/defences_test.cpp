// The defences of every connection: what SQL may not do on it (edit the
// schema table, write shadow tables, switch the journal off, register a
// tokenizer by its address, load an extension), the limits of one
// statement, the lift for the tool's own statements, and the functions the
// tool does not run.

#include "database/defences.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/test_support.h"

namespace {

using DefencesTest = DatabaseFixture;

// The ways the tool opens a connection, each checked alike.
struct Opening {
  const char* name;
  Database::Access access;
};
constexpr Opening kOpenings[] = {{"read-write", Database::Access::ReadWrite},
                                 {"read-only", Database::Access::ReadOnly}};

std::string FailureOf(Database& database, const std::string& sql) {
  return MessageOf<Database_QueryFailed>([&] { database.RawQuery(sql); });
}

TEST_F(DefencesTest, NoStatementEditsTheSchemaTableEvenWithWritableSchema) {
  test_support::MakeDatabase(Path("t.db"), "CREATE TABLE t (a); INSERT INTO t VALUES (1)");
  const std::string before = test_support::ReadFile(Path("t.db"));
  Database database;
  Open(database, "t.db");
  database.RawQuery("PRAGMA writable_schema = ON");
  EXPECT_EQ(FailureOf(database, "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)'"),
            "table sqlite_master may not be modified");
  EXPECT_EQ(FailureOf(database, "DELETE FROM sqlite_schema"),
            "table sqlite_master may not be modified");
  EXPECT_EQ(FailureOf(database, "PRAGMA schema_version = 99"), "<nothing thrown>");
  database.Close();
  EXPECT_EQ(test_support::ReadFile(Path("t.db")), before);
  Open(database, "t.db");
  EXPECT_EQ(Scalar(database, "PRAGMA integrity_check"), "ok");
}

TEST_F(DefencesTest, NoStatementWritesAVirtualTablesShadowTables) {
  test_support::MakeDatabase(Path("t.db"),
                             "CREATE VIRTUAL TABLE notes USING fts5 (body);"
                             "INSERT INTO notes VALUES ('alpha beta'), ('gamma')");
  Database database;
  Open(database, "t.db");
  EXPECT_EQ(FailureOf(database, "DELETE FROM notes_data"), "table notes_data may not be modified");
  EXPECT_EQ(FailureOf(database, "UPDATE notes_content SET c0 = 'delta'"),
            "table notes_content may not be modified");
  // Through the module itself the table still takes rows and answers.
  database.RawQuery("INSERT INTO notes VALUES ('beta again')");
  EXPECT_EQ(Scalar(database, "SELECT count(*) FROM notes WHERE notes MATCH 'beta'"), "2");
  database.RawQuery("INSERT INTO notes (notes) VALUES ('integrity-check')");
}

TEST_F(DefencesTest, TheJournalCannotBeSwitchedOff) {
  Database database;
  Open(database, "t.db");
  EXPECT_EQ(Scalar(database, "PRAGMA journal_mode = OFF"), "delete");
  EXPECT_EQ(Scalar(database, "PRAGMA journal_mode"), "delete");
}

// A tokenizer registered by its address would make SQLite call whatever the
// blob points at. The test registers the real one's address, so that a
// connection without the defence fails the test rather than crashing it.
TEST_F(DefencesTest, NoTokenizerIsRegisteredByItsAddressAndFts3StillWorks) {
  for (const Opening& opening : kOpenings) {
    SCOPED_TRACE(opening.name);
    test_support::MakeDatabase(Path("t.db"), "CREATE TABLE IF NOT EXISTS t (a)");
    Database database;
    database.Connect(Database::SQLite, Path("t.db"), 0, "", "", "", opening.access);
    EXPECT_EQ(FailureOf(database, "SELECT fts3_tokenizer('mine', fts3_tokenizer('simple'))"),
              "fts3tokenize disabled");
  }
  Database database;
  Open(database, "t.db");
  database.RawQuery(
      "CREATE VIRTUAL TABLE f USING fts3 (body); INSERT INTO f VALUES ('one two'), ('two')");
  EXPECT_EQ(Scalar(database, "SELECT count(*) FROM f WHERE f MATCH 'two'"), "2");
}

TEST_F(DefencesTest, NoExtensionLoadsThroughSqlOrTheCInterface) {
  WriteFile("lib.so", "not a library");
  for (const Opening& opening : kOpenings) {
    SCOPED_TRACE(opening.name);
    test_support::MakeDatabase(Path("t.db"), "CREATE TABLE IF NOT EXISTS t (a)");
    Database database;
    database.Connect(Database::SQLite, Path("t.db"), 0, "", "", "", opening.access);
    EXPECT_EQ(FailureOf(database, "SELECT load_extension('" + Path("lib.so") + "')"),
              "not authorized");
    char* error = nullptr;
    EXPECT_EQ(sqlite3_load_extension(database.Handle(), Path("lib.so").c_str(), nullptr, &error),
              SQLITE_ERROR);
    EXPECT_STREQ(error, "not authorized");
    sqlite3_free(error);
  }
}

TEST_F(DefencesTest, EveryConnectionHasTheLimitsOfOneStatement) {
  const struct {
    int id;
    const char* name;
    int value;
  } limits[] = {
      {SQLITE_LIMIT_LENGTH, "length", 1'000'000'000},
      {SQLITE_LIMIT_SQL_LENGTH, "sql length", 100'000'000},
      {SQLITE_LIMIT_COLUMN, "columns", 2000},
      {SQLITE_LIMIT_EXPR_DEPTH, "expression depth", 1000},
      {SQLITE_LIMIT_COMPOUND_SELECT, "compound select", 500},
      {SQLITE_LIMIT_VDBE_OP, "instructions", 50'000'000},
      {SQLITE_LIMIT_FUNCTION_ARG, "function arguments", 127},
      {SQLITE_LIMIT_ATTACHED, "attached", 10},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "like pattern", 50'000},
      {SQLITE_LIMIT_VARIABLE_NUMBER, "parameters", 32'766},
      {SQLITE_LIMIT_TRIGGER_DEPTH, "trigger depth", 1000},
      {SQLITE_LIMIT_WORKER_THREADS, "worker threads", 0},
  };
  test_support::MakeDatabase(Path("t.db"), "CREATE TABLE t (a)");
  for (const Opening& opening : kOpenings) {
    Database database;
    database.Connect(Database::SQLite, Path("t.db"), 0, "", "", "", opening.access);
    for (const auto& limit : limits) {
      SCOPED_TRACE(std::string(opening.name) + ": " + limit.name);
      EXPECT_EQ(sqlite3_limit(database.Handle(), limit.id, -1), limit.value);
    }
  }
}

// The limits at their edges, as a statement meets them.
TEST_F(DefencesTest, AStatementPastALimitFailsAndOneAtItRuns) {
  Database database;
  Open(database, "t.db");
  const struct {
    std::string sql;
    std::string failure;
  } cases[] = {
      // A zero-filled blob is counted, not allocated.
      {"SELECT length(zeroblob(1000000000))", "<nothing thrown>"},
      {"SELECT length(zeroblob(1000000001))", "string or blob too big"},
      {"SELECT ?32766", "<nothing thrown>"},
      {"SELECT ?32767", "variable number must be between ?1 and ?32766"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(FailureOf(database, c.sql), c.failure);
  }
}

TEST_F(DefencesTest, TheLiftLetsOnlyTheStatementsWithinItWriteShadowTables) {
  test_support::MakeDatabase(Path("t.db"),
                             "CREATE VIRTUAL TABLE notes USING fts5 (body);"
                             "CREATE VIRTUAL TABLE copy USING fts5 (body);"
                             "INSERT INTO notes VALUES ('alpha beta'), ('gamma')");
  Database database;
  Open(database, "t.db");
  {
    const Database_DefensiveLift lift(database);
    {
      // A nested lift puts back what it found: still lifted.
      const Database_DefensiveLift inner(database);
    }
    database.RawQuery("DELETE FROM copy_data; INSERT INTO copy_data SELECT * FROM notes_data");
    database.RawQuery(
        "DELETE FROM copy_content; INSERT INTO copy_content SELECT * FROM "
        "notes_content");
    database.RawQuery(
        "DELETE FROM copy_docsize; INSERT INTO copy_docsize SELECT * FROM "
        "notes_docsize");
    database.RawQuery("DELETE FROM copy_idx; INSERT INTO copy_idx SELECT * FROM notes_idx");
  }
  EXPECT_EQ(FailureOf(database, "DELETE FROM copy_data"), "table copy_data may not be modified");
  database.RawQuery("PRAGMA writable_schema = ON");
  EXPECT_EQ(FailureOf(database, "DELETE FROM sqlite_master WHERE name = 'copy'"),
            "table sqlite_master may not be modified");
  database.RawQuery("PRAGMA writable_schema = OFF");
  database.RawQuery("INSERT INTO copy (copy) VALUES ('integrity-check')");
  EXPECT_EQ(Scalar(database, "SELECT group_concat(rowid) FROM copy WHERE copy MATCH 'beta'"), "1");

  Database closed;
  EXPECT_THROW(Database_DefensiveLift{closed}, Database_QueryFailed);
}

TEST(RefusedFunctions, AreTheOnesThatReachIntoTheProgramInAnyLetterCase) {
  for (const char* name :
       {"load_extension", "LOAD_EXTENSION", "fts3_tokenizer", "Fts3_Tokenizer"}) {
    EXPECT_TRUE(IsRefusedFunction(name)) << name;
  }
  for (const char* name : {"", "load", "load_extension2", "fts3", "fts5", "lower", "printf",
                           "randomblob", "fts3_tokenizer "}) {
    EXPECT_FALSE(IsRefusedFunction(name)) << name;
  }
}

}  // namespace
