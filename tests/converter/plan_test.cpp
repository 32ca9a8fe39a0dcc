/*
 * Checks which rows, columns and counters PlanConversion sends from a FROM schema to a TO schema.
 * Small builders fill a PlanChoices and can be nested where one takes another's result. Many cases
 * are flattened by Describe and compared as whole ordered lists, while the later tests read plan
 * fields that the flattened lines leave out, such as sources, row counts and unfilled required
 * columns. CopiesNothing, HasComputedColumns and CounterFloors are run on plans built in the same
 * way, from literal maps with no database open.
 */
#include "converter/plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The plan flattened to one line per entry, so a case reads as what it means.
std::vector<std::string> Describe(const ConversionPlan& plan) {
  // Truncation lines come first, then copies, then counters, each group in the plan's own order.
  // The tests compare vectors, so a change in the plan's order fails them too.
  std::vector<std::string> lines;
  for (const TruncationStep& step : plan.truncation) {
    lines.push_back((step.keep_rows ? "keep " : "empty ") + step.table);
  }
  for (const TableCopy& copy : plan.copies) {
    std::string line = "copy " + copy.from_table + " -> " + copy.to_table + ":";
    for (const ColumnCopy& column : copy.columns) {
      // An expression column is tested first and prints no source column. A computed host that
      // displaces a carried one reads host=('h')[host], where the brackets hold the FROM column
      // that lost its place.
      if (!column.expression.empty()) {
        line += " " + column.to + "=(" + column.expression + ")" +
                (column.replaces.empty() ? "" : "[" + column.replaces + "]");
        continue;
      }
      // A column that keeps its name prints once, as in "id"; a renamed one prints both names, as
      // in "email>contact".
      line += " " + column.from + (column.from == column.to ? "" : ">" + column.to);
    }
    lines.push_back(line);
  }
  for (const auto& [from_table, to_table] : plan.counters) {
    lines.push_back("counter " + from_table + " -> " + to_table);
  }
  return lines;
}

// SQLite's counters table on both sides, as its engine names it.
const CounterTable kSqliteCounters = {"sqlite_sequence", "name", "seq"};

// Takes the choices by value, so it can wrap another builder's result: Counted(Renames(...)) keeps
// the renames and adds the counters on both sides.
PlanChoices Counted(PlanChoices choices = {}) {
  choices.from_counters = kSqliteCounters;
  choices.to_counters = kSqliteCounters;
  return choices;
}

// Both maps are keyed by the FROM table name. Columns of items are renamed under "items" even when
// the table itself becomes inventory.
PlanChoices Renames(std::map<std::string, std::string> tables,
                    std::map<std::string, std::map<std::string, std::string>> columns) {
  PlanChoices choices;
  choices.table_renames = std::move(tables);
  choices.column_renames = std::move(columns);
  return choices;
}

PlanChoices Kept(std::set<std::string> tables) {
  PlanChoices choices;
  choices.kept_tables = std::move(tables);
  return choices;
}

// Maps a TO table to the number of rows it already holds. The count shields the table from being
// emptied only while no FROM table fills it.
PlanChoices Seeded(std::map<std::string, int64_t> rows) {
  PlanChoices choices;
  choices.seeded_rows = std::move(rows);
  return choices;
}

// The cases initialize this by position, so reordering the fields would break them or swap FROM
// and TO without a compile error.
struct PlanCase {
  const char* name;
  SchemaMap from;
  SchemaMap to;
  PlanChoices choices;
  std::vector<std::string> expected;
};

TEST(PlanConversion, SendsEveryRowWhereItBelongs) {
  // Has the same columns as TO's accounts in the kept case, so a plan that ignored the keep would
  // show a copy line.
  const SchemaMap accounts = {{"accounts", {"email", "id", "name"}}};
  // Expected truncation lines are sorted by TO table and copies by FROM table, whatever order the
  // literals use. In the first case only y is common to both sides, so x is not copied, gone gets
  // no line, and new is emptied though nothing fills it. In the rename case FROM's items goes to
  // inventory, so TO's own items is emptied and receives nothing.
  const PlanCase cases[] = {
      {"common tables and columns",
       {{"a", {"x", "y"}}, {"gone", {"x"}}},
       {{"a", {"y", "z"}}, {"new", {"k"}}},
       {},
       {"empty a", "empty new", "copy a -> a: y", "counter a -> a"}},
      {"a table without common columns fills nothing",
       {{"a", {"x"}}},
       {{"a", {"y"}}},
       {},
       {"empty a"}},
      {"the counters are a marker, not a copy",
       {{"sqlite_sequence", {"name", "seq"}}, {"t", {"id"}}},
       {{"sqlite_sequence", {"name", "seq"}}, {"t", {"id"}}},
       Counted(),
       {"empty sqlite_sequence", "empty t", "copy sqlite_sequence -> sqlite_sequence: name seq",
        "copy t -> t: id", "counter t -> t"}},
      {"a table its engine does not call the counters is rows",
       {{"sqlite_sequence", {"name", "seq"}}, {"t", {"id"}}},
       {{"sqlite_sequence", {"name", "seq"}}, {"t", {"id"}}},
       {},
       {"empty sqlite_sequence", "empty t", "copy sqlite_sequence -> sqlite_sequence: name seq",
        "copy t -> t: id", "counter sqlite_sequence -> sqlite_sequence", "counter t -> t"}},
      {"renamed table and column",
       {{"items", {"id", "label"}}, {"accounts", {"email", "id"}}},
       {{"inventory", {"id", "title"}}, {"items", {"id"}}, {"accounts", {"contact", "id"}}},
       Renames({{"items", "inventory"}},
               {{"items", {{"label", "title"}}}, {"accounts", {{"email", "contact"}}}}),
       {"empty accounts", "empty inventory", "empty items",
        "copy accounts -> accounts: email>contact id", "copy items -> inventory: id label>title",
        "counter accounts -> accounts", "counter items -> inventory"}},
      {"a kept table receives nothing",
       accounts,
       {{"accounts", {"email", "id", "name"}}, {"version", {"v"}}},
       Kept({"accounts"}),
       {"keep accounts", "empty version"}},
      {"seeded tables keep their rows unless FROM fills them",
       {{"version", {"v"}}, {"accounts", {"id"}}},
       {{"version", {"v"}}, {"accounts", {"id"}}, {"settings", {"k"}}, {"empty", {"x"}}},
       Seeded({{"version", 1}, {"settings", 3}}),
       {"empty accounts", "empty empty", "keep settings", "empty version",
        "copy accounts -> accounts: id", "copy version -> version: v",
        "counter accounts -> accounts", "counter version -> version"}},
  };
  for (const PlanCase& test : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which case failed.
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Describe(PlanConversion(test.from, test.to, test.choices)), test.expected);
  }
}

// The outer key is the TO table and the inner key the TO column, unlike Renames, which goes by
// FROM names. Settings are added to the choices passed in, so renames can be combined with them.
PlanChoices Set(std::map<std::string, std::map<std::string, std::string>> settings,
                PlanChoices choices = {}) {
  for (const auto& [table, columns] : settings) {
    for (const auto& [column, expression] : columns) {
      // The second string repeats the setting as option text, for example "--set-column t.c=a ||
      // b". A setting already present for the same column is overwritten.
      choices.column_settings[table][column] = {
          expression, "--set-column " + table + "." + column + "=" + expression};
    }
  }
  return choices;
}

// A computed column takes the place of whatever would have filled it by name
// or by rename, and a table whose rows only computed columns fill is copied.
TEST(PlanConversion, ComputedColumnsTakeThePlaceOfCarriedOnes) {
  // Carried columns are listed before computed ones. In the first case host would be filled by
  // name, so its expression shows [host], while storage_uri displaces nothing and shows no
  // brackets. In the second, the rename a to c gives way to the expression, leaving [a]. In the
  // last, x has no place in new, so the copy exists only because y is computed.
  const PlanCase cases[] = {
      {"a new column and a replaced one",
       {{"bundles", {"file_url", "id", "host"}}},
       {{"bundles", {"host", "id", "storage_uri"}}},
       Set({{"bundles", {{"storage_uri", "replace(file_url, 'a', 'b')"}, {"host", "'h'"}}}}),
       {"empty bundles",
        "copy bundles -> bundles: id host=('h')[host] storage_uri=(replace(file_url, 'a', 'b'))",
        "counter bundles -> bundles"}},
      {"the column a rename would have filled",
       {{"t", {"a", "b"}}},
       {{"t", {"b", "c"}}},
       Set({{"t", {{"c", "a || b"}}}}, Renames({}, {{"t", {{"a", "c"}}}})),
       {"empty t", "copy t -> t: b c=(a || b)[a]", "counter t -> t"}},
      {"a table that only computed columns fill",
       {{"old", {"x"}}},
       {{"new", {"y"}}},
       Set({{"new", {{"y", "x * 2"}}}}, Renames({{"old", "new"}}, {})),
       {"empty new", "copy old -> new: y=(x * 2)", "counter old -> new"}},
  };
  for (const PlanCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Describe(PlanConversion(test.from, test.to, test.choices)), test.expected);
  }
}

// The preflight counts a column that an expression fills as filled.
TEST(PlanConversion, AComputedColumnFillsARequiredOne) {
  SchemaRules rules;
  // FROM has only id, so neither required column is carried. The expression fills host and leaves
  // name as the one still unfilled.
  rules["t"].required_columns = {"host", "name"};
  const ConversionPlan plan = PlanConversion({{"t", {"id"}}}, {{"t", {"host", "id", "name"}}},
                                             Set({{"t", {{"host", "'example.org'"}}}}), rules);
  // Ends the test here if the count is wrong, since copies[0] below would read past the end of an
  // empty vector.
  ASSERT_EQ(plan.copies.size(), 1u);
  EXPECT_EQ(plan.copies[0].unfilled_required, std::vector<std::string>{"name"});
  EXPECT_TRUE(HasComputedColumns(plan.copies[0]));
  EXPECT_FALSE(HasComputedColumns(PlanConversion({{"t", {"id"}}}, {{"t", {"id"}}}, {}).copies[0]));
}

// The counters are merged only into TO's own sqlite_sequence: carried into a
// table of another name they are rows like any other, and that table is
// emptied and filled, not kept as a seeded table.
TEST(PlanConversion, CountersCarriedElsewhereAreRows) {
  PlanChoices choices = Counted(Renames({{"sqlite_sequence", "x"}}, {}));
  // Two seeded rows would give "keep x" if the copy into x did not count as filling it.
  choices.seeded_rows = {{"x", 2}};
  const ConversionPlan plan =
      PlanConversion({{"sqlite_sequence", {"name", "seq"}}}, {{"x", {"name", "seq"}}}, choices);
  EXPECT_EQ(Describe(plan),
            (std::vector<std::string>{"empty x", "copy sqlite_sequence -> x: name seq",
                                      "counter sqlite_sequence -> x"}));
  // The same counters copied into TO's own sqlite_sequence would not count as a copy; the
  // different target makes the answer false.
  EXPECT_FALSE(CopiesNothing(plan));
}

// The plan says of every FROM table where it goes and what of it stays
// behind, and of every TO table what it holds and what acts on it, so that
// the report reads the plan alone.
TEST(PlanConversion, SaysWhatBecomesOfEveryTable) {
  const SchemaMap from = {{"gone", {"x"}},
                          {"items", {"id", "price", "total", "dropped"}},
                          {"settings", {"k"}},
                          {"odd", {"q"}}};
  const SchemaMap to = {
      {"items", {"id", "price", "host"}}, {"settings", {"k"}}, {"odd", {"r"}}, {"log", {"line"}}};
  SchemaRules rules;
  // The generated column is named in the rules but not in the TO columns. FROM's total is
  // therefore reported as meeting a generated column, apart from dropped, which has no counterpart
  // at all.
  rules["items"].generated_columns = {"total"};
  rules["items"].required_columns = {"host", "price"};
  rules["log"].has_triggers = true;
  rules["log"].has_foreign_keys = true;
  PlanChoices choices = Kept({"settings"});
  // The last argument gives row counts by TO table. log and odd are absent from it and come out as
  // 0 rows.
  const ConversionPlan plan =
      PlanConversion(from, to, choices, rules, {{"items", 40}, {"settings", 2}});

  std::vector<std::string> sources;
  for (const SourceTable& source : plan.sources) {
    std::string line = source.name + " -> " + (source.target.empty() ? "nowhere" : source.target);
    line += source.target_kept ? " (kept)" : "";
    for (const std::string& column : source.columns_without_place) {
      line += " -" + column;
    }
    for (const ColumnCopy& column : source.generated_targets) {
      line += " =" + column.from + ">" + column.to;
    }
    sources.push_back(line);
  }
  EXPECT_EQ(sources,
            (std::vector<std::string>{"gone -> nowhere", "items -> items -dropped =total>total",
                                      "odd -> odd -q", "settings -> settings (kept)"}));
  // Only items is copied: gone has no target, odd shares no column, and settings is kept. Of its
  // required columns price is carried by name, so host alone remains.
  ASSERT_EQ(plan.copies.size(), 1u);
  EXPECT_EQ(plan.copies[0].unfilled_required, std::vector<std::string>{"host"});

  std::vector<std::string> steps;
  for (const TruncationStep& step : plan.truncation) {
    steps.push_back(step.table + (step.keep_rows ? " keep" : " empty") + " rows " +
                    std::to_string(step.rows) + (step.has_triggers ? " triggers" : ""));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"items empty rows 40", "log empty rows 0 triggers",
                                             "odd empty rows 0", "settings keep rows 2"}));
  // log receives no rows, yet its foreign keys are enough to turn the check on. Without the rules
  // the same schemas leave it off.
  EXPECT_TRUE(plan.checks_foreign_keys);
  EXPECT_FALSE(PlanConversion(from, to, choices).checks_foreign_keys);
}

// A table and columns found under the names TO stores are copied there as a
// rename would copy them; an explicit rename still comes first.
TEST(PlanConversion, CarriesRowsIntoTheNamesToStores) {
  PlanChoices choices = Renames({}, {{"Job", {{"Name", "title"}}}});
  // Name has two possible targets, the stored name and the renamed title. The rename wins, so TO's
  // name column stays out of the copy.
  choices.stored_table_names = {{"Job", "job"}};
  choices.stored_column_names = {
      {"Job", {{"JobId", "jobid"}, {"Name", "name"}, {"Total", "total"}}}};
  SchemaRules rules;
  rules["job"].generated_columns = {"total"};
  // FROM holds both Job and job, and both fill TO's job. The plan then has two copies and two
  // counters but empties the table once.
  const ConversionPlan plan =
      PlanConversion({{"Job", {"JobId", "Name", "Total"}}, {"job", {"x"}}},
                     {{"job", {"jobid", "name", "title", "x"}}}, choices, rules);
  EXPECT_EQ(Describe(plan), (std::vector<std::string>{
                                "empty job", "copy Job -> job: JobId>jobid Name>title",
                                "copy job -> job: x", "counter Job -> job", "counter job -> job"}));
  // Job sorts before job because uppercase letters come first, so sources[0] is the table with the
  // generated column.
  ASSERT_EQ(plan.sources.size(), 2u);
  ASSERT_EQ(plan.sources[0].generated_targets.size(), 1u);
  EXPECT_EQ(plan.sources[0].generated_targets[0].from, "Total");
  EXPECT_EQ(plan.sources[0].generated_targets[0].to, "total");
}

TEST(PlanConversion, KnowsWhenNothingWouldBeCopied) {
  struct Case {
    const char* name;
    SchemaMap from;
    SchemaMap to;
    bool nothing;
  };
  const Case cases[] = {
      {"no common table", {{"a", {"x"}}}, {{"b", {"x"}}}, true},
      {"no common column", {{"a", {"x"}}}, {{"a", {"y"}}}, true},
      {"only the counters",
       {{"sqlite_sequence", {"name", "seq"}}, {"a", {"x"}}},
       {{"sqlite_sequence", {"name", "seq"}}, {"b", {"x"}}},
       true},
      {"one table", {{"a", {"x"}}, {"b", {"y"}}}, {{"b", {"y"}}}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Counted() applies to each case, so in the counters case sqlite_sequence still has a copy
    // entry, but that entry alone does not make the answer false.
    EXPECT_EQ(CopiesNothing(PlanConversion(test.from, test.to, Counted())), test.nothing);
  }
}

// FROM's counters land on the TO table that each counter's table fills; two
// FROM tables into one TO table leave the larger; a counter of a table that
// fills nothing is dropped.
TEST(PlanConversion, CounterFloorsFollowTheRows) {
  // Renames are applied once, not chained: old_users goes to users and stops there, while users
  // goes to logs. So 7 lands on users, 3 on logs, and the 99 of gone is dropped.
  const ConversionPlan plan = PlanConversion(
      {{"old_users", {"id"}}, {"users", {"id"}}, {"gone", {"id"}}},
      {{"users", {"id"}}, {"logs", {"id"}}}, Renames({{"old_users", "users"}, {"users", "logs"}}, {}));
  EXPECT_EQ(CounterFloors(plan, {{"old_users", 7}, {"users", 3}, {"gone", 99}}),
            (std::map<std::string, int64_t>{{"logs", 3}, {"users", 7}}));
  const ConversionPlan merged = PlanConversion({{"a", {"id"}}, {"b", {"id"}}}, {{"t", {"id"}}},
                                               Renames({{"a", "t"}, {"b", "t"}}, {}));
  EXPECT_EQ(CounterFloors(merged, {{"a", 40}, {"b", 41}}),
            (std::map<std::string, int64_t>{{"t", 41}}));
  // The same plan with the values swapped, so that taking simply the first or the last counter
  // would fail one of the two checks.
  EXPECT_EQ(CounterFloors(merged, {{"a", 41}, {"b", 40}}),
            (std::map<std::string, int64_t>{{"t", 41}}));
}

}  // namespace
