/*
 * Checks how a schema and its row counts are read from real SQLite files. Each test writes a
 * database into its own temporary folder, reopens it, and compares the returned map with a full
 * expected value, so an extra table fails as surely as a missing one.
 */
#include "converter/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/test_support.h"

namespace {

using test_support::CapturedStream;
using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

class SchemaTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  TempFolder folder_;
};

// ---------------------------------------------------------------- ReadSchema

TEST_F(SchemaTest, ReadSchemaListsTablesAndColumnsInByteOrder) {
  // The names are created out of order on purpose of the sorting check. The index and the view
  // must not appear, nor the shadow tables that fts5 creates beside notes; sqlite_sequence does
  // appear, brought in by AUTOINCREMENT.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE b (x);
    CREATE TABLE a (id, Name, age);
    CREATE TABLE C (y);
    CREATE TABLE "it's" ("q""uote", "two words");
    CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT, v);
    CREATE INDEX a_age ON a (age);
    CREATE VIEW a_view AS SELECT * FROM a;
    CREATE VIRTUAL TABLE notes USING fts5 (title, body);
  )sql");
  auto db = OpenDatabase(from_file());

  const SchemaMap expected = {
      {"C", {"y"}},
      {"a", {"Name", "age", "id"}},
      {"b", {"x"}},
      {"counted", {"id", "v"}},
      {"it's", {"q\"uote", "two words"}},
      {"notes", {"body", "title"}},
      {"sqlite_sequence", {"name", "seq"}},
  };
  EXPECT_EQ(ReadSchema(*db), expected);

  const SchemaMap schema = ReadSchema(*db);
  std::vector<std::string> order;
  for (const auto& entry : schema) {
    order.push_back(entry.first);
  }
  // Byte order puts capitals before small letters, so C precedes a, and Name precedes age.
  EXPECT_EQ(order, (Lines{"C", "a", "b", "counted", "it's", "notes", "sqlite_sequence"}));
  EXPECT_EQ(Lines(schema.at("a").begin(), schema.at("a").end()), (Lines{"Name", "age", "id"}));
}

TEST_F(SchemaTest, ReadSchemaOfADatabaseWithoutTablesIsEmpty) {
  MakeDatabase(from_file(), "CREATE VIEW v AS SELECT 1 AS one");
  EXPECT_TRUE(ReadSchema(*OpenDatabase(from_file())).empty());
  // Nothing in this test has created the second file, so this covers a database with no content at
  // all.
  EXPECT_TRUE(ReadSchema(*OpenDatabase(to_file())).empty());
}

TEST_F(SchemaTest, ReadSchemaOfAFileThatIsNoDatabaseThrows) {
  test_support::WriteFile(from_file(), std::string(4096, 'x'));
  // Opening succeeds because SQLite does not read the file header until the first query; the error
  // therefore belongs to ReadSchema.
  auto db = OpenDatabase(from_file());
  EXPECT_THROW(ReadSchema(*db), Database_QueryFailed);
}

TEST_F(SchemaTest, ReadSchemaLeavesOutStatisticsTables) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT);
    CREATE INDEX t_k ON t (k);
    INSERT INTO t (k) VALUES ('a'), ('b');
    ANALYZE;
  )sql");
  // Without this check the test would also pass if ANALYZE had made no statistics table to leave
  // out.
  ASSERT_EQ(Rows(from_file(), "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"),
            Lines{"1"});
  const SchemaMap schema = ReadSchema(*OpenDatabase(from_file()));
  EXPECT_EQ(schema.size(), 1u);
  EXPECT_TRUE(schema.contains("t"));
}

TEST_F(SchemaTest, CountRowsOfTablesNamesOnlyTablesWithRows) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE version (v INTEGER);
    CREATE TABLE empty (x);
    CREATE TABLE "odd ""name""" (id INTEGER PRIMARY KEY AUTOINCREMENT, x);
    INSERT INTO version VALUES (16);
    INSERT INTO "odd ""name""" (x) VALUES (1), (2), (3);
  )sql");
  auto db = OpenDatabase(from_file());
  // The values are numbers of rows, so version gives 1 and not its stored 16. The table without
  // rows has no entry instead of a zero, and sqlite_sequence is left out although the
  // AUTOINCREMENT inserts gave it a row.
  const std::map<std::string, int64_t> expected = {{"odd \"name\"", 3}, {"version", 1}};
  EXPECT_EQ(CountRowsOfTables(*db, ReadSchema(*db)), expected);
}

}  // namespace
