/*
 * Feeds hand-written schema maps and option lists to CheckChoices and compares the outcome with
 * exact texts: a refusal message, the kept settings and scripts, or the names matched between the
 * two schemas. Most tests are tables of cases run in a loop, each under a trace that names the
 * case. A refusal arrives as a ChoiceError, which the helpers turn into a string so that
 * acceptance is simply the empty string. The last test goes one step further: the checked choices
 * are made into a plan, and CheckColumnExpressions tries the plan's expressions on a real old
 * database.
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

// The fourth field is the option as typed on the command line, and the refusals begin with it.
// Setting("t", "b", "1") carries "--set-column t.b=1", so the expected messages below start with
// exactly that.
ColumnSetting Setting(const std::string& table, const std::string& column,
                      const std::string& expression) {
  return {table, column, expression, "--set-column " + table + "." + column + "=" + expression};
}

// What CheckChoices says of `options`: "" when it accepts them.
std::string Refusal(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                    const SchemaRules& to_rules = {}) {
  try {
    // Both sides get the same counters table. That is what lets a setting on sqlite_sequence.seq
    // be refused as a counter, although the TO schema of the test does list that table and column.
    const CounterTable sqlite_counters{"sqlite_sequence", "name", "seq"};
    CheckChoices(options, from, to, to_rules, {}, sqlite_counters, sqlite_counters);
  } catch (const ChoiceError& error) {
    // Only a ChoiceError becomes text; an exception of another type leaves the helper and fails
    // the test.
    return error.what();
  }
  return "";
}

TEST(CheckChoices, RefusesASetColumnThatDoesNotFitTheSchemas) {
  // The two maps overlap in 't' alone. 'items' reaches 'inventory' only through a rename, and
  // 'only_new' has no source at all, which gives the "nothing fills it" refusal.
  const SchemaMap from = {{"items", {"id", "label"}}, {"t", {"a"}}, {"only_old", {"x"}}};
  const SchemaMap to = {{"inventory", {"id", "title"}},
                        {"t", {"a", "b"}},
                        {"only_new", {"y"}},
                        {"sqlite_sequence", {"name", "seq"}}};
  SchemaRules rules;
  // The column 'g' stands in the rules but not in the column list of 't'. The GENERATED refusal
  // therefore has to consult the rules before the column is reported as one the table does not
  // have.
  rules["t"].generated_columns = {"g"};
  const TableRename items{"items", "inventory", "--rename-table items=inventory"};
  // Each case names just the option lists it uses; the designated initialisers leave the others
  // empty, so no second option can cause the refusal.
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
       "--set-column sqlite_sequence.seq=1: table 'sqlite_sequence' holds the database's own "
       "counters, which are merged, not set"},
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
    // The whole text is compared, so a case also fails when a different check refuses the option
    // first.
    EXPECT_EQ(Refusal(c.options, from, to, rules), c.refusal);
  }
}

TEST(CheckChoices, KeepsTheSettingsAndScriptsInTheirOrder) {
  TempFolder folder;
  // Empty files are enough here, but they must exist: a script that cannot be read is refused, as
  // a case above shows.
  test_support::WriteFile(folder / "a.sql", "");
  test_support::WriteFile(folder / "b.sql", "");
  const PlanChoices choices =
      CheckChoices({.column_settings = {Setting("t", "b", "'x'"), Setting("t", "a", "a * 2")},
                    .after_copy = {{folder / "b.sql", "--after-copy b.sql"},
                                   {folder / "a.sql", "--after-copy a.sql"}}},
                   {{"t", {"a"}}}, {{"t", {"a", "b"}}});
  // The settings are looked up by table and then column, and at() throws when one of them was
  // lost.
  EXPECT_EQ(choices.column_settings.at("t").at("b").expression, "'x'");
  EXPECT_EQ(choices.column_settings.at("t").at("a").option, "--set-column t.a=a * 2");
  // The scripts were given as b, then a, so a result sorted by name would fail here.
  EXPECT_EQ(choices.after_copy, (std::vector<std::string>{folder / "b.sql", folder / "a.sql"}));
}

// The tables and columns that CheckChoices finds under the names TO stores,
// one line each: "Job -> job", "Job.JobId -> jobid".
std::vector<std::string> StoredMatches(const PlanChoices& choices) {
  // Tables come first, then columns, each in the iteration order of its container; the expected
  // lists below depend on that order. A column is listed under its FROM table's name.
  std::vector<std::string> lines;
  for (const auto& [from, to] : choices.stored_table_names) {
    lines.push_back(from + " -> " + to);
  }
  for (const auto& [table, columns] : choices.stored_column_names) {
    for (const auto& [from, to] : columns) {
      lines.push_back(table + "." + from + " -> " + to);
    }
  }
  return lines;
}

TEST(CheckChoices, FindsWhatToLacksUnderTheNamesItStoresAfterTheOptions) {
  // 'Job' and 'Client' differ from TO's names in case alone. 'job_log' holds both "Line" and
  // "line" while TO has one "line", and no case expects a match for "Line", because the exact name
  // already has that target.
  const SchemaMap from = {{"Job", {"JobId", "Name", "Total"}},
                          {"Client", {"ClientId", "Name"}},
                          {"job_log", {"Line", "line"}},
                          {"Other", {"X"}}};
  const SchemaMap to = {{"job", {"jobid", "name"}},
                        {"client", {"clientid", "name"}},
                        {"job_log", {"line"}},
                        {"work", {"jobid", "title"}}};
  SchemaRules rules;
  // 'total' is absent from TO's column list and known only as a generated column, yet "Job.Total
  // -> total" is expected: generated columns take part in the matching.
  rules["job"].generated_columns = {"total"};
  const NameRule postgres{"PostgreSQL", true, 63};
  using Lines = std::vector<std::string>;
  // An explicit option takes its target out of the matching. With Job renamed to 'work', only
  // JobId finds a column there, since 'work' has no 'name'. With Other renamed to 'job', Job finds
  // no table, so its columns are not matched either. With JobId renamed to 'name', neither JobId
  // nor Name is matched. A kept 'job' still matches as a table but not in its columns, while a set
  // column changes nothing in the matches.
  const struct {
    const char* name;
    ChoiceOptions options;
    Lines matches;
  } cases[] = {
      {"no options",
       {},
       {"Client -> client", "Job -> job", "Client.ClientId -> clientid", "Client.Name -> name",
        "Job.JobId -> jobid", "Job.Name -> name", "Job.Total -> total"}},
      {"a table renamed elsewhere",
       {.table_renames = {{"Job", "work", "--rename-table Job=work"}}},
       {"Client -> client", "Client.ClientId -> clientid", "Client.Name -> name",
        "Job.JobId -> jobid"}},
      {"another table renamed onto the folded name",
       {.table_renames = {{"Other", "job", "--rename-table Other=job"}}},
       {"Client -> client", "Client.ClientId -> clientid", "Client.Name -> name"}},
      {"a column renamed onto the folded name of another",
       {.column_renames = {{"Job", "JobId", "name", "--rename-column Job.JobId=name"}}},
       {"Client -> client", "Job -> job", "Client.ClientId -> clientid", "Client.Name -> name",
        "Job.Total -> total"}},
      {"a kept table",
       {.kept_tables = {{"job", "--keep-table job"}}},
       {"Client -> client", "Job -> job", "Client.ClientId -> clientid", "Client.Name -> name"}},
      {"a set column",
       {.column_settings = {Setting("job", "name", "'x'")}},
       {"Client -> client", "Job -> job", "Client.ClientId -> clientid", "Client.Name -> name",
        "Job.JobId -> jobid", "Job.Name -> name", "Job.Total -> total"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredMatches(CheckChoices(c.options, from, to, rules, postgres)), c.matches);
  }
  // A TO that keeps names byte for byte matches none of them.
  EXPECT_EQ(StoredMatches(CheckChoices({}, from, to, rules)), Lines());
}

// The options' checks look through the names TO stores, and name what
// does not exist as the option gave it.
TEST(CheckChoices, ChecksTheOptionsAgainstTheTablesTheStoredNamesFound) {
  const SchemaMap from = {{"Job", {"JobId", "Name"}}};
  const SchemaMap to = {{"job", {"jobid", "name", "title"}}};
  const NameRule postgres{"PostgreSQL", true, 63};
  // An empty refusal marks a case that must be accepted. The option must spell a name as its own
  // database does: Job.Name and job.title pass, while Job.name and a kept "Job" are refused.
  const struct {
    ChoiceOptions options;
    std::string refusal;
  } cases[] = {
      {{.column_renames = {{"Job", "Name", "title", "--rename-column Job.Name=title"}}}, ""},
      {{.column_settings = {Setting("job", "title", "Name")}}, ""},
      {{.column_renames = {{"Job", "Name", "Title", "--rename-column Job.Name=Title"}}},
       "--rename-column Job.Name=Title: table 'job' of the new database has no column 'Title'"},
      {{.column_renames = {{"Job", "name", "title", "--rename-column Job.name=title"}}},
       "--rename-column Job.name=title: table 'Job' of the old database has no column 'name'"},
      {{.kept_tables = {{"Job", "--keep-table Job"}}},
       "--keep-table Job: the new database has no table 'Job'"},
      {{.column_settings = {Setting("Job", "name", "1")}},
       "--set-column Job.name=1: the new database has no table 'Job'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    try {
      CheckChoices(c.options, from, to, {}, postgres);
      // Reached only when nothing was thrown, so it fails for a case that expects a refusal. The
      // comparison in the handler covers the reverse, an unexpected refusal.
      EXPECT_EQ(c.refusal, "");
    } catch (const ChoiceError& error) {
      EXPECT_EQ(error.what(), c.refusal);
    }
  }
}

// The expression is tried against the FROM table that fills the set column,
// renamed or not, and the message names the option and that table.
TEST(CheckColumnExpressions, TriesEachExpressionOnTheTableItReads) {
  TempFolder folder;
  // 'secret' exists in the old database but not in 'items', so it must be unknown to an expression
  // for that table. The row in 'other' is there to show later that no expression changed the old
  // database.
  MakeDatabase(folder / "from.sdb",
               "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT);"
               "CREATE TABLE other (secret TEXT); INSERT INTO other VALUES ('s');");
  auto from_db = OpenDatabase(folder / "from.sdb");
  SqliteEngine from(*from_db);
  const SchemaMap from_schema = from.ReadSchema();
  const SchemaMap to_schema = {{"inventory", {"id", "title"}}};
  const auto check = [&](const std::string& expression) -> std::string {
    // This call stands outside the try block on purpose of the comparison: a refusal by
    // CheckChoices itself would leave the lambda and fail the test, not pass for a refusal of the
    // expression.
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
  // The expression uses 'label' and 'id', the old table's column names, although the set column is
  // 'title' of 'inventory'.
  EXPECT_EQ(check("upper(label) || id"), "");
  EXPECT_EQ(check("secret"),
            "--set-column inventory.title=secret: the expression does not fit table 'items' of the "
            "old database: no such column: secret");
  EXPECT_EQ(check("1) FROM other; DROP TABLE other; --"),
            "--set-column inventory.title=1) FROM other; DROP TABLE other; --: the expression does "
            "not fit table 'items' of the old database: it is not one expression: it holds an "
            "unbalanced parenthesis, quote or comment, or a ';'");
  // The DROP TABLE inside the refused expression must not have run, so the row of 'other' is still
  // there.
  EXPECT_EQ(test_support::Rows(*from_db, "SELECT * FROM other"), std::vector<std::string>{"'s'"});
}

}  // namespace
