/*
 * Covers two steps of a conversion: reading the tables and columns of a SQLite file, and warning
 * about what the new schema has no place for. The reading tests work on files in a temporary
 * folder. The report tests need no file: they pass two hand-written schema maps straight to the
 * report function and compare the captured standard error with the exact lines expected.
 */
#include "converter/stages.h"

#include <gtest/gtest.h>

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

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and cannot see the files of another.
class StagesTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  TempFolder folder_;
};

// ---------------------------------------------------------------- ReadSchema

TEST_F(StagesTest, ReadSchemaListsTablesAndColumnsInByteOrder) {
  // The mix covers what sqlite_master can hold: ordinary tables, an index, a view and a virtual
  // table. Doubled quotes inside a quoted name stand for one quote, so the column written q""uote
  // is expected as q"uote.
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

  // A virtual table counts as one table with its declared columns; the storage tables that fts5
  // adds for it are not expected here.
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
  // Walks the map as a caller would, because later output relies on the order of iteration and not
  // just on the content.
  for (const auto& entry : schema) {
    order.push_back(entry.first);
  }
  EXPECT_EQ(order, (Lines{"C", "a", "b", "counted", "it's", "notes", "sqlite_sequence"}));
  EXPECT_EQ(Lines(schema.at("a").begin(), schema.at("a").end()), (Lines{"Name", "age", "id"}));
}

TEST_F(StagesTest, ReadSchemaOfADatabaseWithoutTablesIsEmpty) {
  MakeDatabase(from_file(), "CREATE VIEW v AS SELECT 1 AS one");
  EXPECT_TRUE(ReadSchema(*OpenDatabase(from_file())).empty());
  EXPECT_TRUE(ReadSchema(*OpenDatabase(to_file())).empty());
}

TEST_F(StagesTest, ReadSchemaOfAFileThatIsNoDatabaseThrows) {
  test_support::WriteFile(from_file(), std::string(4096, 'x'));
  // This line stands outside EXPECT_THROW, so an exception from opening would fail the test; the
  // bad content must come to light in the schema query.
  auto db = OpenDatabase(from_file());
  EXPECT_THROW(ReadSchema(*db), Database_QueryFailed);
}

// ---------------------------------------------------------------- report

struct ReportCase {
  const char* name;
  SchemaMap from;
  SchemaMap to;
  Lines expected;
};

TEST(ReportSchemaDifferences, PrintsWhatTheNewSchemaLacks) {
  const SchemaMap accounts_v1 = {{"accounts", {"id", "mail", "pass"}}};
  // A new schema that only adds tables or columns gives no output. When a whole table is missing,
  // its columns are not listed as well: with an empty new schema, a and b each get one line, and x
  // and y are not mentioned.
  const ReportCase cases[] = {
      {"identical", accounts_v1, accounts_v1, {}},
      {"superset", accounts_v1, {{"accounts", {"id", "mail", "pass", "x"}}, {"new", {"a"}}}, {}},
      {"case differs",
       {{"Users", {"id"}}},
       {{"users", {"id"}}},
       {"[WRN] The following tables do not exist in the new database and will not be transferred:",
        "[WRN] \tUsers"}},
      {"dropped column",
       accounts_v1,
       {{"accounts", {"id", "mail"}}},
       {"[WRN] The following columns do not exist in the new table 'accounts' and will not be "
        "transferred:",
        "[WRN] \tpass"}},
      {"tables before columns, each in order",
       {{"b", {"x"}}, {"a", {"x"}}, {"z", {"k", "j", "i"}}, {"m", {"%s", "ok"}}},
       {{"z", {"j"}}, {"m", {"ok"}}},
       {"[WRN] The following tables do not exist in the new database and will not be transferred:",
        "[WRN] \ta", "[WRN] \tb",
        "[WRN] The following columns do not exist in the new table 'm' and will not be "
        "transferred:",
        "[WRN] \t%s",
        "[WRN] The following columns do not exist in the new table 'z' and will not be "
        "transferred:",
        "[WRN] \ti", "[WRN] \tk"}},
      {"empty from", {}, accounts_v1, {}},
      {"empty to",
       {{"b", {"x"}}, {"a", {"y"}}},
       {},
       {"[WRN] The following tables do not exist in the new database and will not be transferred:",
        "[WRN] \ta", "[WRN] \tb"}},
  };
  for (const ReportCase& report : cases) {
    SCOPED_TRACE(report.name);
    // Each case gets fresh captures, so the lines of one case cannot run into the next.
    CapturedStream out(1);
    CapturedStream err(2);
    ReportSchemaDifferences(report.from, report.to);
    EXPECT_EQ(out.Release(), "");
    EXPECT_EQ(err.ReleaseLines(), report.expected);
  }
}

}  // namespace
