#include "converter/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::CapturedStream;
using Lines = std::vector<std::string>;

struct ReportCase {
  const char* name;
  SchemaMap from;
  SchemaMap to;
  Lines expected;
};

TEST(ReportSchemaDifferences, PrintsWhatTheNewSchemaLacks) {
  const SchemaMap accounts_v1 = {{"accounts", {"id", "mail", "pass"}}};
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
    CapturedStream out(1);
    CapturedStream err(2);
    ReportSchemaDifferences(report.from, report.to);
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
  PlanChoices choices;
  choices.table_renames = {{"items", "inventory"}};
  choices.column_renames = {{"accounts", {{"email", "contact"}}}};
  choices.kept_tables = {"notes"};
  choices.seeded_rows = {{"version", 1}, {"settings", 4}, {"notes", 2}};
  CapturedStream out(1);
  CapturedStream err(2);
  ReportSchemaDifferences(from, to, choices);
  EXPECT_EQ(out.Release(), "");
  EXPECT_EQ(err.ReleaseLines(),
            (Lines{"[WRN] Table 'items' will be carried into 'inventory'",
                   "[WRN] Column 'email' of table 'accounts' will be carried into 'contact'",
                   "[WRN] Table 'notes' keeps its rows and receives none from the old database",
                   "[WRN] The install script put 1 rows into table 'version'; the rows of the old "
                   "database will replace them"}));
}

// A renamed column no longer counts as missing, but the others of its table do.
TEST(ReportSchemaDifferences, ListsOnlyColumnsWithoutAPlace) {
  PlanChoices choices;
  choices.column_renames = {{"a", {{"old", "new"}}}};
  CapturedStream out(1);
  CapturedStream err(2);
  ReportSchemaDifferences({{"a", {"gone", "id", "old"}}}, {{"a", {"id", "new"}}}, choices);
  EXPECT_EQ(err.ReleaseLines(),
            (Lines{"[WRN] The following columns do not exist in the new table 'a' and will not be "
                   "transferred:",
                   "[WRN] \tgone", "[WRN] Column 'old' of table 'a' will be carried into 'new'"}));
}

}  // namespace
