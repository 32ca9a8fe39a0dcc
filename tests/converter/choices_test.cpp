/*
 * Checks the user's conversion choices in two stages. CheckChoices compares the options with the
 * schemas of the old and new database and either returns PlanChoices or throws a ChoiceError.
 * CheckColumnExpressions then takes the plan that PlanConversion makes of those choices and tries
 * each expression on the old database itself. Each refusal is compared as a whole string, so the
 * tests also fix the wording that the user reads.
 */
#include "converter/choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::TempFolder;

// Builds the option text along with the setting, because a refusal begins with it: Setting("t",
// "z", "1") carries "--set-column t.z=1".
ColumnSetting Setting(const std::string& table, const std::string& column,
                      const std::string& expression) {
  return {table, column, expression, "--set-column " + table + "." + column + "=" + expression};
}

// What CheckChoices says of `options`: "" when it accepts them.
std::string Refusal(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                    const SchemaRules& to_rules = {}) {
  // Only a ChoiceError counts as a refusal; an exception of another type leaves this function and
  // fails the test.
  try {
    CheckChoices(options, from, to, to_rules);
  } catch (const ChoiceError& error) {
    return error.what();
  }
  return "";
}

TEST(CheckChoices, RefusesASetColumnThatDoesNotFitTheSchemas) {
  // Table t is in both schemas, but its column b is new, so b can be set, renamed to or set twice
  // without another rule getting in the way.
  const SchemaMap from = {{"items", {"id", "label"}}, {"t", {"a"}}, {"only_old", {"x"}}};
  const SchemaMap to = {{"inventory", {"id", "title"}},
                        {"t", {"a", "b"}},
                        {"only_new", {"y"}},
                        {"sqlite_sequence", {"name", "seq"}}};
  SchemaRules rules;
  // Column g stands in the rules and not among the columns of t in `to`, so its refusal has to
  // come from the rules and differ from that of the missing column z.
  rules["t"].generated_columns = {"g"};
  // Two cases share this rename: a setting must name the table as the new database does, so
  // items.id is refused and inventory.title accepted.
  const TableRename items{"items", "inventory", "--rename-table items=inventory"};
  const struct {
    const char* name;
    ChoiceOptions options;
    std::string refusal;
  } cases[] = {
      {"a table TO lacks",
       {.column_settings = {Setting("nothing", "b", "1")}},
       "--set-column nothing.b=1: the new database has no table 'nothing'"},
      {"a column TO lacks",
       {.column_settings = {Setting("t", "z", "1")}},
       "--set-column t.z=1: table 't' of the new database has no column 'z'"},
      {"a GENERATED column",
       {.column_settings = {Setting("t", "g", "1")}},
       "--set-column t.g=1: column 'g' of the new table 't' is GENERATED: no value can be set in "
       "it"},
      {"a table nothing fills",
       {.column_settings = {Setting("only_new", "y", "1")}},
       "--set-column only_new.y=1: nothing of the old database fills table 'only_new'"},
      {"the old name of a renamed table",
       {.table_renames = {items}, .column_settings = {Setting("items", "id", "1")}},
       "--set-column items.id=1: the new database has no table 'items'"},
      {"a kept table",
       {.kept_tables = {{"t", "--keep-table t"}}, .column_settings = {Setting("t", "b", "1")}},
       "--set-column t.b=1: nothing of the old database fills table 't' (it keeps its rows)"},
      {"the counters",
       {.column_settings = {Setting("sqlite_sequence", "seq", "1")}},
       "--set-column sqlite_sequence.seq=1: table 'sqlite_sequence' holds SQLite's counters, "
       "which are merged, not set"},
      {"a column a rename fills",
       {.column_renames = {{"t", "a", "b", "--rename-column t.a=b"}},
        .column_settings = {Setting("t", "b", "1")}},
       "--set-column t.b=1: column 'b' of table 't' is also the target of a rename"},
      {"one column set twice",
       {.column_settings = {Setting("t", "b", "1"), Setting("t", "b", "2")}},
       "--set-column t.b=2: column 'b' of table 't' is set twice"},
      {"an after-copy script that cannot be read",
       {.after_copy = {{"/nonexistent/fix.sql", "--after-copy /nonexistent/fix.sql"}}},
       "--after-copy /nonexistent/fix.sql: cannot read '/nonexistent/fix.sql': No such file or "
       "directory"},
      {"accepted: a renamed table's new name",
       {.table_renames = {items}, .column_settings = {Setting("inventory", "title", "label")}},
       ""},
      {"accepted: a column FROM also has", {.column_settings = {Setting("t", "a", "a + 1")}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(c.options, from, to, rules), c.refusal);
  }
}

// The scripts are given as b.sql, then a.sql, so a result sorted by name would fail.
TEST(CheckChoices, KeepsTheSettingsAndScriptsInTheirOrder) {
  TempFolder folder;
  // The scripts must exist, since CheckChoices refuses one it cannot read; empty files are enough
  // here.
  test_support::WriteFile(folder / "a.sql", "");
  test_support::WriteFile(folder / "b.sql", "");
  const PlanChoices choices =
      CheckChoices({.column_settings = {Setting("t", "b", "'x'"), Setting("t", "a", "a * 2")},
                    .after_copy = {{folder / "b.sql", "--after-copy b.sql"},
                                   {folder / "a.sql", "--after-copy a.sql"}}},
                   {{"t", {"a"}}}, {{"t", {"a", "b"}}});
  EXPECT_EQ(choices.column_settings.at("t").at("b").expression, "'x'");
  // The option text travels with the expression, so that a later check can still quote what the
  // user typed.
  EXPECT_EQ(choices.column_settings.at("t").at("a").option, "--set-column t.a=a * 2");
  EXPECT_EQ(choices.after_copy, (std::vector<std::string>{folder / "b.sql", folder / "a.sql"}));
}

// The expression is tried against the FROM table that fills the set column,
// renamed or not, and the message names the option and that table.
TEST(CheckColumnExpressions, TriesEachExpressionOnTheTableItReads) {
  // Table other is the bait: its column must be out of reach of an expression for items, and its
  // row must outlast the test.
  TempFolder folder;
  MakeDatabase(folder / "from.sdb",
               "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT);"
               "CREATE TABLE other (secret TEXT); INSERT INTO other VALUES ('s');");
  auto from_db = OpenDatabase(folder / "from.sdb");
  SqliteEngine from(*from_db);
  const SchemaMap from_schema = from.ReadSchema();
  const SchemaMap to_schema = {{"inventory", {"id", "title"}}};
  const auto check = [&](const std::string& expression) -> std::string {
    // CheckChoices runs outside the try block, so a refusal by the schemas fails the test instead
    // of passing for one by the expression check.
    const PlanChoices choices =
        CheckChoices({.table_renames = {{"items", "inventory", "--rename-table items=inventory"}},
                      .column_settings = {Setting("inventory", "title", expression)}},
                     from_schema, to_schema);
    try {
      CheckColumnExpressions(PlanConversion(from_schema, to_schema, choices), from);
    } catch (const ChoiceError& error) {
      return error.what();
    }
    return "";
  };
  // The expression uses the old column names, label and id, although it fills title of the renamed
  // table.
  EXPECT_EQ(check("upper(label) || id"), "");
  // The column secret exists in the old database, but in table other; inventory is filled from
  // items, which has no such column.
  EXPECT_EQ(check("secret"),
            "--set-column inventory.title=secret: the expression does not fit table 'items' of the "
            "old database: no such column: secret");
  // The first parenthesis would close one opened around the expression and let the rest run as SQL
  // of its own.
  EXPECT_EQ(check("1) FROM other; DROP TABLE other; --"),
            "--set-column inventory.title=1) FROM other; DROP TABLE other; --: the expression does "
            "not fit table 'items' of the old database: it is not one expression: it holds an "
            "unbalanced parenthesis, quote or comment, or a ';'");
  // The row is still there, so the DROP TABLE in the refused text was not run.
  EXPECT_EQ(test_support::Rows(*from_db, "SELECT * FROM other"), std::vector<std::string>{"'s'"});
}

}  // namespace
