// Renamed tables and columns, and TO tables that keep their rows: explicit
// steps the operator names on the command line, checked against both schemas
// before anything is deleted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

// Puts the caller's options ahead of the fixed arguments, so {"--keep-table", "version"} becomes
// --keep-table version -y old.sdb new.sdb install.sql. The -y matters because the launch supplies
// no input with which to answer a question.
Conversion ConvertExample(std::vector<std::string> options) {
  options.insert(options.end(), {"-y", "old.sdb", "new.sdb", "install.sql"});
  return Convert(PrepareExample, Launch{.arguments = options});
}

// Compares whole lines, prefix and tabs included, and ignores where in the transcript the line
// stands. A negative check therefore rules out only that exact wording: when a message changes,
// its EXPECT_FALSE lines must change too, or they pass without testing anything.
bool Shows(const Conversion& run, const std::string& line) {
  return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
}

TEST(Renames, TheWalkThroughCarriesItsItemsIntoInventory) {
  const Conversion run = ConvertExample({"--rename-table", "items=inventory"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Shows(run, "[WRN] Table 'items' will be carried into 'inventory'"));
  // A tab-indented warning lists a name that will not be transferred. A renamed table has a
  // destination, so it must not be listed there as well.
  EXPECT_FALSE(Shows(run, "[WRN] \titems"));
  EXPECT_TRUE(Shows(run, "[DBG]   Copying table: inventory..."));
  // Rows gives one string per row, with the values joined by a comma and a space, text in single
  // quotes and numbers bare.
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM inventory"),
            (Lines{"1, 1, 'sword', 1", "2, 1, 'potion', 5", "3, 3, 'shield', 1"}));
}

TEST(Renames, AColumnAndItsTableAtOnce) {
  // Ids 1, 2 and 3 are handed out and 3 is deleted again, which leaves the AUTOINCREMENT counter
  // at 3 while the highest remaining id is 2. The check on the next id below depends on that gap.
  const std::string old_sql = R"sql(
    CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT, nick TEXT);
    INSERT INTO users (email, nick) VALUES ('a@x', 'a'), ('b@x', 'b'), ('gone', 'g');
    DELETE FROM users WHERE nick = 'g';
  )sql";
  const std::string new_sql = R"sql(
    CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT, contact TEXT, nick TEXT);
  )sql";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    Lines rows;
    Lines notes;
  };
  // Both cases move the same two rows; they differ in whether email has a destination. Without the
  // column rename, contact has no source and stays NULL, and email is reported as dropped. The
  // second case also covers the joined spelling, where only the first '=' ends the option's name
  // and the value is users=members.
  const Case cases[] = {
      {"table and column",
       {"--rename-table", "users=members", "--rename-column", "users.email=contact"},
       {"1, 'a@x', 'a'", "2, 'b@x', 'b'"},
       {"[WRN] Table 'users' will be carried into 'members'",
        "[WRN] Column 'email' of table 'users' will be carried into 'contact'"}},
      {"table only, the column is dropped",
       {"--rename-table=users=members"},
       {"1, NULL, 'a'", "2, NULL, 'b'"},
       {"[WRN] The following columns do not exist in the new table 'members' and will not be "
        "transferred:",
        "[WRN] \temail", "[WRN] Table 'users' will be carried into 'members'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-y", "old.sdb", "new.sdb"});
    // Each case builds its own pair of databases, so the row inserted at the end of one case
    // cannot reach the next.
    const Conversion run = Convert(Databases(old_sql, new_sql), Launch{.arguments = arguments});
    EXPECT_EQ(run.status, 0);
    for (const std::string& note : c.notes) {
      EXPECT_TRUE(Shows(run, note)) << note;
    }
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM members"), c.rows);
    // The counter follows the rows: the id of the deleted row stays taken.
    auto to = OpenDatabase(run.file("new.sdb"));
    to->RawQuery("INSERT INTO members (nick) VALUES ('new')");
    // With the counter carried over as 3 the new row gets 4. If only the rows had arrived, the
    // highest id would be 2 and the new row would get 3.
    EXPECT_EQ(Rows(*to, "SELECT id FROM members WHERE nick = 'new'"), Lines{"4"});
  }
}

// The left side of --rename-column names table and column, the right side only the new column, so
// no --rename-table is needed when the table keeps its name. The NULL in the second row must
// arrive as NULL and not as text.
TEST(Renames, AColumnOfATableThatKeepsItsName) {
  const Conversion run = Convert(
      Databases("CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT, nick TEXT);"
                "INSERT INTO users VALUES (1, 'a@x', 'a'), (2, NULL, 'b');",
                "CREATE TABLE users (id INTEGER PRIMARY KEY, contact TEXT, nick TEXT);"),
      Launch{.arguments = {"--rename-column", "users.email=contact", "-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Shows(run, "[WRN] Column 'email' of table 'users' will be carried into 'contact'"));
  EXPECT_FALSE(Shows(run, "[WRN] \temail"));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM users"),
            (Lines{"1, 'a@x', 'a'", "2, NULL, 'b'"}));
}

// SQLite's counters carried into a table of another name are rows like any
// other: the table the install script seeded is reported, emptied and then
// filled with FROM's counters alone, never kept and filled at once.
TEST(Renames, CountersCarriedIntoASeededTableReplaceItsSeeds) {
  // The AUTOINCREMENT in FROM makes SQLite keep sqlite_sequence, which holds ('users', 3) after
  // three inserts. TO declares users without it, so the counter's only destination here is the
  // ordinary table x. The two seed rows share a name no FROM table has, so a leftover seed would
  // show up in the final query.
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        MakeDatabase(folder / "old.sdb",
                     "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, nick TEXT);"
                     "INSERT INTO users (nick) VALUES ('a'), ('b'), ('c');");
        test_support::WriteFile(folder / "install.sql",
                                "CREATE TABLE users (id INTEGER PRIMARY KEY, nick TEXT);\n"
                                "CREATE TABLE x (name TEXT, seq INTEGER);\n"
                                "INSERT INTO x VALUES ('seed', 1), ('seed', 2);\n");
      },
      Launch{.arguments = {"--rename-table", "sqlite_sequence=x", "-y", "old.sdb", "new.sdb",
                           "install.sql"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Shows(run,
                    "[WRN] The install script put 2 rows into table 'x'; the rows of the old "
                    "database will replace them"));
  EXPECT_TRUE(Shows(run, "[DBG]   Truncating table: x..."));
  EXPECT_FALSE(Shows(run, "[DBG]   Keeping table: x (its rows stay)..."));
  EXPECT_TRUE(Shows(run, "[DBG]   Copying table: x..."));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM x"), Lines{"'users', 3"});
}

// The install script writes 2 into version. Finding exactly that one row afterwards shows that it
// was neither deleted nor joined by a row from the old database.
TEST(Renames, AKeptVersionTableKeepsTheScriptsRow) {
  const Conversion run = ConvertExample({"--keep-table", "version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(
      Shows(run, "[WRN] Table 'version' keeps its rows and receives none from the old database"));
  EXPECT_TRUE(Shows(run, "[DBG]   Keeping table: version (its rows stay)..."));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM version"), Lines{"2"});
}

// The names contain the very characters that separate the parts of an option, '.' and '=', so only
// separators outside the double quotes may split it: "a.b"."x=y"="e.f" reads as table a.b, column
// x=y, new name e.f. The column q"t is not renamed and must still match by name although it
// contains a quote itself.
TEST(Renames, NamesThatNeedQuoting) {
  const std::string old_sql = R"sql(
    CREATE TABLE "a.b" ("x=y" TEXT, "q""t" TEXT);
    INSERT INTO "a.b" VALUES ('1', '2');
  )sql";
  const std::string new_sql = R"sql(CREATE TABLE "c=d" ("e.f" TEXT, "q""t" TEXT);)sql";
  const Conversion run =
      Convert(Databases(old_sql, new_sql),
              Launch{.arguments = {"--rename-table", R"("a.b"="c=d")", "--rename-column",
                                   R"("a.b"."x=y"="e.f")", "-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Rows(run.file("new.sdb"), R"(SELECT * FROM "c=d")"), Lines{"'1', '2'"});
}

TEST(Renames, AnOptionThatDoesNotFitStopsBeforeAnythingIsDeleted) {
  struct Case {
    std::vector<std::string> options;
    const char* detail;
  };
  // Each detail begins with the option as it was given. Where two options collide, the one named
  // is the later rename, or the --keep-table that hits a rename's target. In the
  // accounts.email=name case the clash is with a column that is carried under its own name,
  // without any option.
  const Case cases[] = {
      {{"--rename-table", "nothing=inventory"},
       "--rename-table nothing=inventory: the old database has no table 'nothing'"},
      {{"--rename-table", "items=nothing"},
       "--rename-table items=nothing: the new database has no table 'nothing'"},
      {{"--rename-table", "items=inventory", "--rename-table", "characters=inventory"},
       "--rename-table characters=inventory: two renames carry rows into table 'inventory'"},
      {{"--rename-column", "accounts.email=name"},
       "--rename-column accounts.email=name: table 'accounts' already carries a column 'name'"},
      {{"--rename-column", "accounts.email=nothing"},
       "--rename-column accounts.email=nothing: table 'accounts' of the new database has no "
       "column 'nothing'"},
      {{"--keep-table", "nothing"},
       "--keep-table nothing: the new database has no table 'nothing'"},
      {{"--rename-table", "items=inventory", "--keep-table", "inventory"},
       "--keep-table inventory: table 'inventory' is also the target of a rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // Into an existing TO, whose rows must stay, and into a new one, which
    // must not stay installed (the next run has to install it again).
    const auto prepare = [](const TempFolder& folder) {
      // The example has to be laid out first, because existing.sdb is built from its install.sql.
      PrepareExample(folder);
      OpenDatabase(folder / "existing.sdb")->ExecuteFile(folder / "install.sql");
    };
    for (const char* target : {"existing.sdb", "new.sdb"}) {
      std::vector<std::string> arguments = c.options;
      arguments.insert(arguments.end(), {"-y", "old.sdb", target, "install.sql"});
      const Conversion run = Convert(prepare, Launch{.arguments = arguments});
      // Status 2 marks options that do not fit the databases; runs that fail for other reasons,
      // such as a missing FROM, end with 1.
      EXPECT_EQ(run.status, 2);
      // The ending is five lines long because every detail here is a single line: a blank, the
      // dashes, the headline, the detail and a closing blank. A detail of several lines would need
      // a larger offset.
      EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
                Failure("Something went wrong!", c.detail));
      // Both checks run for both targets. With existing.sdb as the target, the first shows that
      // its row survived; with new.sdb, the second shows that no installed database was left
      // behind.
      EXPECT_EQ(Rows(run.file("existing.sdb"), "SELECT * FROM version"), Lines{"2"});
      EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
    }
  }
}

}  // namespace
