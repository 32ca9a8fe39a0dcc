/*
 * Checks SqliteEngine against real SQLite files that each test builds from a short SQL script in a
 * temporary folder. A test opens the file, wraps the open database in an engine and compares what
 * comes back with literal values. Engines are made on the spot, often several over one database,
 * so the answers must come from the database and not from an earlier engine object. The map from
 * ReadSchema is the input of CountRowsOfTables and ReadRules, so a table missing from it would be
 * missing there too. The last tests cover expressions: which ones CheckExpression accepts, and
 * what a scan then computes from them.
 */
#include "sqlite_engine/sqlite_engine.h"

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

// Gives paths only: neither file exists until a test makes it, and gtest builds a new fixture,
// with its own folder, for each test.
class SchemaTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  TempFolder folder_;
};

// ---------------------------------------------------------------- ReadSchema

TEST_F(SchemaTest, ReadSchemaListsTablesAndColumnsInByteOrder) {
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

  // The view, the index and the shadow tables that fts5 makes for "notes" must be absent.
  // sqlite_sequence is present because SQLite creates it for the AUTOINCREMENT column of
  // "counted".
  const SchemaMap expected = {
      {"C", {"y"}},
      {"a", {"Name", "age", "id"}},
      {"b", {"x"}},
      {"counted", {"id", "v"}},
      {"it's", {"q\"uote", "two words"}},
      {"notes", {"body", "title"}},
      {"sqlite_sequence", {"name", "seq"}},
  };
  EXPECT_EQ(SqliteEngine(*db).ReadSchema(), expected);

  const SchemaMap schema = SqliteEngine(*db).ReadSchema();
  std::vector<std::string> order;
  for (const auto& entry : schema) {
    order.push_back(entry.first);
  }
  // Comparing two maps that sort alike cannot show how they sort, so the keys are listed as
  // iteration gives them: "C" (0x43) comes before "a" (0x61), and "Name" before "age".
  EXPECT_EQ(order, (Lines{"C", "a", "b", "counted", "it's", "notes", "sqlite_sequence"}));
  EXPECT_EQ(Lines(schema.at("a").begin(), schema.at("a").end()), (Lines{"Name", "age", "id"}));
}

TEST_F(SchemaTest, ReadSchemaOfADatabaseWithoutTablesIsEmpty) {
  MakeDatabase(from_file(), "CREATE VIEW v AS SELECT 1 AS one");
  EXPECT_TRUE(SqliteEngine(*OpenDatabase(from_file())).ReadSchema().empty());
  // Nothing was made at to_file() in this test, so this is the case of a database that does not
  // exist yet: its schema reads as empty, without an error.
  EXPECT_TRUE(SqliteEngine(*OpenDatabase(to_file())).ReadSchema().empty());
}

TEST_F(SchemaTest, ReadSchemaOfAFileThatIsNoDatabaseThrows) {
  test_support::WriteFile(from_file(), std::string(4096, 'x'));
  // SQLite reads a file's header only when it is first needed, so opening succeeds here and the
  // failure must come out of ReadSchema.
  auto db = OpenDatabase(from_file());
  EXPECT_THROW(SqliteEngine(*db).ReadSchema(), Database_QueryFailed);
}

TEST_F(SchemaTest, ReadSchemaLeavesOutStatisticsTables) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT);
    CREATE INDEX t_k ON t (k);
    INSERT INTO t (k) VALUES ('a'), ('b');
    ANALYZE;
  )sql");
  // Makes sure that ANALYZE did create the statistics table; otherwise the size check below would
  // pass with nothing to leave out.
  ASSERT_EQ(Rows(from_file(), "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"),
            Lines{"1"});
  const SchemaMap schema = SqliteEngine(*OpenDatabase(from_file())).ReadSchema();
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
  // "empty" has no entry rather than a zero. sqlite_sequence holds a row as well, for the
  // AUTOINCREMENT table, and ReadSchema lists it, yet it is not counted.
  const std::map<std::string, int64_t> expected = {{"odd \"name\"", 3}, {"version", 1}};
  EXPECT_EQ(SqliteEngine(*db).CountRowsOfTables(SqliteEngine(*db).ReadSchema()), expected);
}

TEST_F(SchemaTest, ReadsEachTablesRules) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE parent (id INTEGER PRIMARY KEY);
    CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id REFERENCES parent (id),
                        total AS (id * 2) STORED, shown AS (id + 1), need TEXT NOT NULL);
    CREATE TABLE "Log" (line);
    CREATE TRIGGER logged AFTER INSERT ON log BEGIN SELECT 1; END;
  )sql");
  auto to = OpenDatabase(to_file());
  const SchemaRules rules = SqliteEngine(*to).ReadRules(SqliteEngine(*to).ReadSchema());
  ASSERT_EQ(rules.size(), 3u);
  const TableRules& child = rules.at("child");
  // Both kinds of generated column count: "total" is STORED, and "shown" is VIRTUAL, SQLite's
  // default. Of the others only "need" is required, as it is NOT NULL without a default; the
  // INTEGER PRIMARY KEY fills itself.
  EXPECT_EQ(child.generated_columns, (std::set<std::string>{"shown", "total"}));
  EXPECT_EQ(child.required_columns, std::set<std::string>{"need"});
  EXPECT_TRUE(child.has_foreign_keys);
  EXPECT_FALSE(child.has_triggers);
  // A trigger names its table in any letter case.
  EXPECT_TRUE(rules.at("Log").has_triggers);
  EXPECT_FALSE(rules.at("parent").has_foreign_keys);
}

TEST_F(SchemaTest, NamesARowByItsRowidOrItsKey) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE plain (x);
    CREATE TABLE shadowed (rowid, "_ROWID_");
    CREATE TABLE taken (rowid, _rowid_, OID);
    CREATE TABLE keyed (b, a, v, PRIMARY KEY (a, b)) WITHOUT ROWID;
  )sql");
  auto from = OpenDatabase(from_file());
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("plain").rowid_name, "rowid");
  // A column named like a rowid alias hides that alias, in any letter case. With rowid and _rowid_
  // hidden, oid is left; with all three hidden, as in "taken", the name is empty.
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("shadowed").rowid_name, "oid");
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("taken").rowid_name, "");
  const RowIdentity keyed = SqliteEngine(*from).ReadRowIdentity("keyed");
  EXPECT_TRUE(keyed.without_rowid);
  // The key's columns come in the order of the PRIMARY KEY clause (a, b), not in the order of
  // declaration (b, a).
  EXPECT_EQ(keyed.key_columns, (Lines{"a", "b"}));
}

// ---------------------------------------------------------------- computed columns

TEST_F(SchemaTest, AcceptsOnlyOneReadOnlyExpressionOverTheTablesRows) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (a INTEGER, b INTEGER, url TEXT);
    CREATE TABLE other (x);
    INSERT INTO other VALUES (1);
  )sql");
  auto from = OpenDatabase(from_file());
  SqliteEngine engine(*from);
  const std::string kNotOne =
      "it is not one expression: it holds an unbalanced parenthesis, quote or comment, or a ';'";
  // Text that could close its surroundings early gets kNotOne; parentheses, quotes and semicolons
  // inside a string or comment do not count. "a FROM other --" is balanced and has no semicolon,
  // so it gets as far as SQLite's parser and carries the parser's message.
  const struct {
    const char* expression;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"a + b", ""},
      {"replace(url, 'https://cdn/', 'r2://')", ""},
      {"'it''s; (not) a -- comment'", ""},
      {"[a] * \"b\" + `a`", ""},
      {"a -- a comment to the end of the line", ""},
      {"a /* ) ; */ + 1", ""},
      {"(SELECT count(*) FROM other) + a", ""},
      {"1) FROM t; DROP TABLE other; --", kNotOne},
      {"x) FROM other /*", kNotOne},
      {"a; DROP TABLE other", kNotOne},
      {"a FROM other --", "near \"FROM\": syntax error"},
      {"'unclosed", kNotOne},
      {"a /* unclosed", kNotOne},
      {"\"unclosed", kNotOne},
      {"count(a", kNotOne},
      {"x", "no such column: x"},
      {"other.x", "no such column: other.x"},
      {"?1", "it holds a parameter, which nothing would fill"},
      {"a + :value", "it holds a parameter, which nothing would fill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(engine.CheckExpression("t", c.expression), c.reason);
  }
  // A list is balanced and valid in a SELECT, yet it is two values, so it must be refused; the
  // wording of the reason is left open.
  EXPECT_NE(engine.CheckExpression("t", "a, b"), "");
  EXPECT_EQ(engine.CheckExpression("missing", "1"), "no such table: missing");
  // The row is still there, so none of the DROP TABLE texts above was run.
  EXPECT_EQ(Rows(*from, "SELECT x FROM other"), Lines{"1"});
}

TEST_F(SchemaTest, ScansColumnsAndExpressionsSideBySide) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (a INTEGER, b INTEGER, url TEXT);
    INSERT INTO t VALUES (1, 2, 'https://cdn/x'), (3, 4, NULL);
  )sql");
  auto from = OpenDatabase(from_file());
  SqliteEngine engine(*from);
  // The second column ends in a line comment, which would swallow anything set after it on the
  // same line; the columns behind it must still arrive.
  const std::vector<ScanColumn> columns = {{"b", ""},
                                           {"", "a + b -- to the end of the line"},
                                           {"", "replace(url, 'https://cdn/', 'r2://')"},
                                           {"", "'fixed'"}};
  Database_Statement scan = engine.ScanComputedRows("t", columns);
  Lines rows;
  while (scan.Step()) {
    rows.push_back(std::string(scan.ColumnText(0)) + "|" + std::string(scan.ColumnText(1)) + "|" +
                   (scan.ColumnType(2) == Database_Statement::Null
                        ? "NULL"
                        : std::string(scan.ColumnText(2))) +
                   "|" + std::string(scan.ColumnText(3)));
  }
  // The first row gives b = 2 and a + b = 1 + 2 = 3. In the second, replace() of a NULL url is
  // NULL, which is why the loop looks at the type before the text.
  EXPECT_EQ(rows, (Lines{"2|3|r2://x|fixed", "4|7|NULL|fixed"}));

  NamedRows named = engine.ScanNamedComputedRows("t", columns, 1, 1);
  EXPECT_EQ(named.key_names, Lines{"rowid"});
  ASSERT_TRUE(named.rows.Step());
  // This is the second row alone. The key comes first and moves each scanned column up by one, so
  // a + b, column 1 above, is now column 2: 3 + 4 = 7.
  EXPECT_EQ(named.rows.ColumnInt64(0), 2);
  EXPECT_EQ(named.rows.ColumnInt64(2), 7);
  EXPECT_FALSE(named.rows.Step());
}

}  // namespace
