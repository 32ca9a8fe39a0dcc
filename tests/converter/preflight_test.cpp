/*
 * Checks which columns of a new schema would make the copy fail, using real SQLite files. Each
 * test builds an old and a new database from SQL, reads both schemas and the new one's rules into
 * a plan, and turns the findings into strings that one assertion can compare. A column is found
 * when it is NOT NULL, nothing supplies its value, and the old table has rows to refuse.
 */
#include "converter/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "database/database.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

class PreflightTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  // "to_table.column <- from_table (rows)" for each column that nothing fills.
  Lines Unfillable(const std::string& from_sql, const std::string& to_sql,
                   const PlanChoices& choices = {}) {
    // The table-driven test calls this once per case inside one fixture, so the files of the
    // previous case must go before the next SQL creates its own t.
    std::filesystem::remove(from_file());
    std::filesystem::remove(to_file());
    MakeDatabase(from_file(), from_sql);
    MakeDatabase(to_file(), to_sql);
    auto from = OpenDatabase(from_file());
    auto to = OpenDatabase(to_file());
    const SchemaMap to_schema = SqliteEngine(*to).ReadSchema();
    const ConversionPlan plan = PlanConversion(SqliteEngine(*from).ReadSchema(), to_schema, choices,
                                               SqliteEngine(*to).ReadRules(to_schema));
    Lines found;
    SqliteEngine from_engine(*from);
    for (const UnfillableColumn& column : FindUnfillableColumns(from_engine, plan)) {
      found.push_back(column.to_table + "." + column.column + " <- " + column.from_table + " (" +
                      std::to_string(column.from_rows) + ")");
    }
    return found;
  }

  TempFolder folder_;
};

TEST_F(PreflightTest, FindsTheColumnsThatWouldRefuseEveryRow) {
  // The three rows of t are the 3 in the expected strings; the table named empty exists in FROM
  // but has no row that could be refused.
  const std::string from = R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');
    CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT);
  )sql";
  struct Case {
    const char* name;
    std::string to_sql;
    Lines expected;
  };
  // Two cases differ in one word: SQLite makes a lone primary key an alias of the rowid when its
  // type is INTEGER, in either letter case, so key integer gets a number by itself, while key INT
  // is an ordinary column and is reported.
  const Case cases[] = {
      {"NOT NULL without a default",
       "CREATE TABLE t (id INTEGER PRIMARY KEY, name, host NOT NULL);",
       {"t.host <- t (3)"}},
      {"several, in name order",
       "CREATE TABLE t (name, b NOT NULL, a TEXT NOT NULL);",
       {"t.a <- t (3)", "t.b <- t (3)"}},
      {"filled by FROM", "CREATE TABLE t (id INTEGER PRIMARY KEY, name NOT NULL);", {}},
      {"a default fills it", "CREATE TABLE t (name, host NOT NULL DEFAULT 'h');", {}},
      {"a default of NULL fills nothing",
       "CREATE TABLE t (name, host NOT NULL DEFAULT NULL);",
       {"t.host <- t (3)"}},
      {"the INTEGER PRIMARY KEY fills itself",
       "CREATE TABLE t (name, key integer NOT NULL PRIMARY KEY);",
       {}},
      {"a key that is not the rowid does not",
       "CREATE TABLE t (name, key INT NOT NULL PRIMARY KEY);",
       {"t.key <- t (3)"}},
      {"a WITHOUT ROWID key is required",
       "CREATE TABLE t (name, k TEXT, PRIMARY KEY (k)) WITHOUT ROWID;",
       {"t.k <- t (3)"}},
      {"a generated column is computed",
       "CREATE TABLE t (name, up NOT NULL AS (upper(name)));",
       {}},
      {"an empty FROM table refuses nothing",
       "CREATE TABLE t (id INTEGER PRIMARY KEY, name); CREATE TABLE empty (name, host NOT NULL);",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unfillable(from, c.to_sql), c.expected);
  }
}

// A column that --set-column fills is filled, whatever the expression; the
// others of its table are still found.
TEST_F(PreflightTest, ASetColumnIsAFilledColumn) {
  PlanChoices choices;
  // The first string is SQL, so the text value carries its own single quotes. Both host and uri
  // are NOT NULL and absent from FROM; with host set, uri alone remains, refused for the 1 row.
  choices.column_settings["t"]["host"] = {"'example.org'", "--set-column t.host='example.org'"};
  EXPECT_EQ(
      Unfillable("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, host NOT NULL, uri NOT NULL);", choices),
      Lines{"t.uri <- t (1)"});
}

}  // namespace
