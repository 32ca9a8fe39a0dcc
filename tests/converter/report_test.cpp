/*
 * Checks the warnings an operator reads before a conversion, line by line and in order. Most tests
 * build FROM and TO schemas with some PlanChoices, let PlanConversion turn them into a plan, and
 * compare what the report functions write to standard error with the exact lines expected. The
 * thin wrappers at the top pass one shared ConsoleReporter to the functions under test. A
 * CapturedStream has to exist before the report is called, and its contents are read afterwards.
 */
#include "converter/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "front/console_reporter.h"
#include "tests/test_support.h"

namespace {

// The report's lines as the program shows them.
ConsoleReporter& Reporter() {
  // Built on the first call and then shared by the tests of this file, so a test must not count on
  // a fresh reporter.
  static ConsoleReporter reporter;
  return reporter;
}
// The leading :: selects the two-argument function of the global namespace, not this wrapper of
// the same name. The wrappers below do the same.
void ReportSchemaDifferences(const ConversionPlan& plan) {
  ::ReportSchemaDifferences(plan, Reporter());
}
void ReportTriggers(const ConversionPlan& plan) {
  ::ReportTriggers(plan, Reporter());
}
void ReportRowsToDelete(const ConversionPlan& plan) {
  ::ReportRowsToDelete(plan, Reporter());
}
void ReportUnfillableColumns(const std::vector<UnfillableColumn>& columns) {
  ::ReportUnfillableColumns(columns, Reporter());
}

using test_support::CapturedStream;
using Lines = std::vector<std::string>;

// The cases fill these fields by position, so a change in their order has to be made in each case
// too.
struct ReportCase {
  const char* name;
  SchemaMap from;
  SchemaMap to;
  Lines expected;
};

TEST(ReportSchemaDifferences, PrintsWhatTheNewSchemaLacks) {
  const SchemaMap accounts_v1 = {{"accounts", {"id", "mail", "pass"}}};
  // No choices are given here, so names must match exactly: 'Users' finds no place in 'users'. In
  // the longest case table 'z' has columns k, j and i, and TO has j, which leaves i and k,
  // reported in sorted order. The column named %s shows that names are printed as they are and not
  // read as a format. Tables or columns that exist only in TO cause no line.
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
    // Both streams are captured, 1 being standard output and 2 standard error, to show that
    // warnings leave standard output empty.
    CapturedStream out(1);
    CapturedStream err(2);
    ReportSchemaDifferences(PlanConversion(report.from, report.to, {}));
    EXPECT_EQ(out.Release(), "");
    EXPECT_EQ(err.ReleaseLines(), report.expected);
  }
}

// What the operator's choices and the install script add to the report.
TEST(ReportSchemaDifferences, SaysWhereChoicesAndSeedsSendRows) {
  const SchemaMap from = {{"items", {"id", "name"}},
                          {"accounts", {"id", "email"}},
                          {"version", {"v"}},
                          {"notes", {"x"}}};
  const SchemaMap to = {{"inventory", {"id", "name"}},
                        {"accounts", {"id", "contact"}},
                        {"version", {"v"}},
                        {"notes", {"x"}},
                        {"settings", {"k"}}};
  // Table renames map a FROM table to a TO table, while column renames are grouped under the FROM
  // table and then map old column to new.
  PlanChoices choices;
  choices.table_renames = {{"items", "inventory"}};
  choices.column_renames = {{"accounts", {{"email", "contact"}}}};
  choices.kept_tables = {"notes"};
  // Three tables hold seeded rows but one line is expected. 'version' is replaced by FROM's rows
  // and is reported; 'settings' has no table in FROM, and 'notes' is kept, so neither loses its
  // seeds to the copy.
  choices.seeded_rows = {{"version", 1}, {"settings", 4}, {"notes", 2}};
  CapturedStream out(1);
  CapturedStream err(2);
  ReportSchemaDifferences(PlanConversion(from, to, choices));
  EXPECT_EQ(out.Release(), "");
  EXPECT_EQ(err.ReleaseLines(),
            (Lines{"[WRN] Table 'items' will be carried into 'inventory'",
                   "[WRN] Column 'email' of table 'accounts' will be carried into 'contact'",
                   "[WRN] Table 'notes' keeps its rows and receives none from the old database",
                   "[WRN] The install script put 1 row into table 'version'; the rows of the old "
                   "database will replace it"}));
}

// The names TO stores for FROM's: one line per table, whichever of its
// names were found so, after the missing tables and before the missing
// columns, which are named with the name TO would store when that is
// shorter.
TEST(ReportSchemaDifferences, SaysWhichNamesWereFoundAsToStoresThem) {
  // This name is 64 bytes long, one more than the limit of 63, so cut lacks its last letter. The
  // suffixes _x, _missing and _2023 fall beyond the limit too, so all these names shorten to the
  // same cut.
  const std::string long_name = "every_reading_of_every_sensor_in_every_room_of_the_building_ever";
  const std::string cut = long_name.substr(0, 63);
  // 'log' is spelt alike on both sides and differs in its columns alone, which gives it the
  // "Columns of table" line. '_missing' shortens to a name TO does have, but stored_table_names
  // gives that table to '_2023', so '_missing' is still listed as missing.
  const SchemaMap from = {{"Job", {"JobId", "Name"}},
                          {"Client", {"id"}},
                          {"log", {"LogId", long_name + "_x", "Gone"}},
                          {"Kept", {"A"}},
                          {long_name + "_missing", {"id"}},
                          {long_name + "_2023", {"id"}}};
  const SchemaMap to = {{"job", {"jobid", "name"}},
                        {"client", {"id"}},
                        {"log", {"logid", cut}},
                        {"kept", {"a"}},
                        {cut, {"id"}}};
  PlanChoices choices;
  // The three values are the database's name for the messages, whether unquoted names are folded
  // to lower case, and the longest name in bytes.
  choices.to_names = {"PostgreSQL", true, 63};
  // The matches are written out by hand, so this test covers how they are reported and not how
  // they are found. FROM's name is the key and TO's stored name the value.
  choices.stored_table_names = {
      {"Job", "job"}, {"Client", "client"}, {"Kept", "kept"}, {long_name + "_2023", cut}};
  choices.stored_column_names = {{"Job", {{"JobId", "jobid"}, {"Name", "name"}}},
                                 {"log", {{"LogId", "logid"}, {long_name + "_x", cut}}}};
  // Given by TO's name, 'kept', not FROM's 'Kept'. The table then gets the line about keeping its
  // rows and none about being carried.
  choices.kept_tables = {"kept"};
  CapturedStream err(2);
  ReportSchemaDifferences(PlanConversion(from, to, choices));
  // Table 'log' needs both reasons in one line: LogId was folded, and the long column name was
  // cut.
  const std::string both =
      ": PostgreSQL folds unquoted names to lower case and keeps only the first 63 bytes of a "
      "name";
  EXPECT_EQ(
      err.ReleaseLines(),
      (Lines{"[WRN] The following tables do not exist in the new database and will not be "
             "transferred:",
             "[WRN] \t" + long_name +
                 "_missing (PostgreSQL keeps only the first 63 bytes of a name: '" + cut + "')",
             "[WRN] Table 'Client' is carried into 'client': PostgreSQL folds unquoted names to "
             "lower case",
             "[WRN] Table 'Job' is carried into 'job': PostgreSQL folds unquoted names to lower "
             "case",
             "[WRN] Table '" + long_name + "_2023' is carried into '" + cut +
                 "': PostgreSQL keeps only the first 63 bytes of a name",
             "[WRN] Columns of table 'log' are carried into 'log' under the names stored for "
             "them" +
                 both,
             "[WRN] The following columns do not exist in the new table 'log' and will not be "
             "transferred:",
             "[WRN] \tGone",
             "[WRN] Table 'kept' keeps its rows and receives none from the old database"}));
}

// Computed columns, with the old column each one replaces, and after-copy
// scripts in the order they run, after the renames and kept tables.
TEST(ReportSchemaDifferences, SaysWhatIsSetAndWhatRunsAfterTheCopy) {
  PlanChoices choices;
  // The settings below are keyed by TO's table name, 'inventory', although the rows come from
  // 'items'.
  choices.table_renames = {{"items", "inventory"}};
  // The % sign in the value checks that an expression reaches the operator unchanged.
  choices.column_settings["inventory"]["host"] = {"'%s.example'", "--set-column"};
  // FROM's items has a 'kind' column as well, so its line adds that the old column is replaced.
  // 'host' has no such column and gets the short line.
  choices.column_settings["inventory"]["kind"] = {"upper(kind)", "--set-column"};
  choices.after_copy = {"maps/fix ids.sql", "second.sql"};
  CapturedStream err(2);
  ReportSchemaDifferences(PlanConversion({{"items", {"id", "kind"}}},
                                         {{"inventory", {"host", "id", "kind"}}}, choices));
  EXPECT_EQ(err.ReleaseLines(),
            (Lines{"[WRN] Table 'items' will be carried into 'inventory'",
                   "[WRN] Column 'host' of table 'inventory' will be set to '%s.example'",
                   "[WRN] Column 'kind' of table 'inventory' will be set to upper(kind), in place "
                   "of the old column 'kind'",
                   "[WRN] After the copy, maps/fix ids.sql will run",
                   "[WRN] After the copy, second.sql will run"}));
}

// A renamed column no longer counts as missing, but the others of its table do.
TEST(ReportSchemaDifferences, ListsOnlyColumnsWithoutAPlace) {
  // Column 'old' has a place through the rename and 'id' through its equal name, which leaves
  // 'gone' as the one missing column. Missing columns are listed before renamed ones.
  PlanChoices choices;
  choices.column_renames = {{"a", {{"old", "new"}}}};
  CapturedStream out(1);
  CapturedStream err(2);
  ReportSchemaDifferences(
      PlanConversion({{"a", {"gone", "id", "old"}}}, {{"a", {"id", "new"}}}, choices));
  EXPECT_EQ(err.ReleaseLines(),
            (Lines{"[WRN] The following columns do not exist in the new table 'a' and will not be "
                   "transferred:",
                   "[WRN] \tgone", "[WRN] Column 'old' of table 'a' will be carried into 'new'"}));
}

// A TO that keeps its counters in sequences takes FROM's counters table as
// the floors of its ids: told only when a counter belongs to a carried table.
TEST(ReportSchemaDifferences, SaysWhereCountersSetTheIdsOnlyForCarriedTables) {
  // Names FROM's counters table, its column of table names and its column of values. With
  // counters_in_sequences set, 'sqlite_sequence' isn't listed as missing, although TO has no such
  // table.
  PlanChoices choices;
  choices.from_counters = {"sqlite_sequence", "name", "seq"};
  choices.counters_in_sequences = true;
  ConversionPlan plan = PlanConversion(
      {{"sqlite_sequence", {"name", "seq"}}, {"users", {"id"}}, {"gone", {"id"}}},
      {{"users", {"id"}}}, choices);
  const Lines missing = {
      "[WRN] The following tables do not exist in the new database and will not be transferred:",
      "[WRN] \tgone"};
  // The plan is reused and its floors are replaced in each round. The counter of 'gone' (9)
  // belongs to a table that is not carried and adds no line; the counter of 'users' (5) adds one
  // after the missing tables.
  for (const bool carried : {false, true}) {
    SCOPED_TRACE(carried ? "a counter of a carried table" : "only a counter of a table not carried");
    plan.counter_floors = CounterFloors(plan, carried ? std::map<std::string, int64_t>{{"users", 5}}
                                                      : std::map<std::string, int64_t>{{"gone", 9}});
    CapturedStream err(2);
    ReportSchemaDifferences(plan);
    Lines expected = missing;
    if (carried) {
      expected.push_back(
          "[WRN] The AUTOINCREMENT counters of the old database (table 'sqlite_sequence') will "
          "set where the new tables' ids continue");
    }
    EXPECT_EQ(err.ReleaseLines(), expected);
  }
}

// Before the confirmation the operator reads what TO holds and will lose,
// which of TO's triggers will run, and which FROM columns TO computes itself.
TEST(ReportSchemaDifferences, SaysWhatTheTargetLosesAndWhatActsOnIt) {
  const SchemaMap from = {{"posts", {"body", "id", "total"}}, {"tags", {"t"}}};
  const SchemaMap to = {{"comments", {"id"}},
                        {"posts", {"body", "id"}},
                        {"settings", {"k"}},
                        {"tags", {"t"}},
                        {"sqlite_sequence", {"name", "seq"}}};
  // Rules describe TO's tables. FROM's 'total' would normally be copied into the column of that
  // name, but TO computes it, so its old values are reported as not transferred.
  SchemaRules rules;
  rules["posts"].generated_columns = {"total"};
  rules["posts"].has_triggers = true;
  rules["settings"].has_triggers = true;  // kept: nothing is written there
  rules["comments"].has_triggers = true;
  PlanChoices choices;
  choices.kept_tables = {"settings"};
  // The last argument gives the rows TO holds now. 'comments' is emptied although FROM has no such
  // table, and 'settings' is kept, so its 9 rows stay out of the sum: 200 + 1 = 201. 'tags' holds
  // 0 rows and gets no line.
  const ConversionPlan plan = PlanConversion(
      from, to, choices, rules, {{"comments", 200}, {"posts", 1}, {"settings", 9}, {"tags", 0}});

  CapturedStream out(1);
  CapturedStream err(2);
  // The expected lines follow the order of these three calls: differences, then triggers, then
  // deletions. Swapping the calls would break the comparison.
  ReportSchemaDifferences(plan);
  ReportTriggers(plan);
  ReportRowsToDelete(plan);
  EXPECT_EQ(out.Release(), "");
  EXPECT_EQ(
      err.ReleaseLines(),
      (Lines{"[WRN] Column 'total' of the new table 'posts' is GENERATED: the values of the old "
             "column 'total' will not be transferred",
             "[WRN] Table 'settings' keeps its rows and receives none from the old database",
             "[WRN] Table 'comments' of the TO database has triggers; they will run for each row "
             "the conversion deletes from it or copies into it",
             "[WRN] Table 'posts' of the TO database has triggers; they will run for each row the "
             "conversion deletes from it or copies into it",
             "[WRN] Table 'comments' of the TO database holds 200 rows; they will be DELETED",
             "[WRN] Table 'posts' of the TO database holds 1 row; it will be DELETED",
             "[WRN] In all 201 rows of the TO database will be DELETED"}));
}

// With 0 rows in TO and no rules, neither a deletion line, nor a total of 0, nor a trigger line
// may appear.
TEST(ReportSchemaDifferences, SaysNothingOfATargetThatLosesNothing) {
  const SchemaMap schema = {{"a", {"x"}}};
  CapturedStream err(2);
  const ConversionPlan plan = PlanConversion(schema, schema, {}, {}, {{"a", 0}});
  ReportRowsToDelete(plan);
  ReportTriggers(plan);
  EXPECT_EQ(err.Release(), "");
}

TEST(ReportSchemaDifferences, NamesEachColumnThatWouldRefuseEveryRow) {
  CapturedStream err(2);
  // The fields are TO's table, its column, the FROM table and that table's row count. The second
  // case uses different table names to show which one each piece of advice needs: --rename-column
  // takes the old table (old_one.OLD=c) and --set-column the new one (one.c). Its count of 1 also
  // checks the singular wording.
  ReportUnfillableColumns({{"archive", "server_host", "archive", 24}, {"one", "c", "old_one", 1}});
  EXPECT_EQ(
      err.ReleaseLines(),
      (Lines{"[WRN] Column 'server_host' of the new table 'archive' is NOT NULL without a "
             "default, and the old table 'archive' has no column for it: each of its 24 "
             "rows would be refused. Give the column a default in the new schema, carry "
             "an old column into it with --rename-column archive.OLD=server_host, or fill "
             "it with --set-column archive.server_host=EXPRESSION",
             "[WRN] Column 'c' of the new table 'one' is NOT NULL without a default, and the "
             "old table 'old_one' has no column for it: its 1 row would be refused. Give the "
             "column a default in the new schema, carry an old column into it with "
             "--rename-column old_one.OLD=c, or fill it with --set-column one.c=EXPRESSION"}));
}

}  // namespace
