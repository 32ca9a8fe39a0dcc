// What the schemas tell before anything is deleted: a column that no row of
// FROM can fill makes the copy fail for certain, so the run is refused while
// TO is whole; triggers that will run and GENERATED columns that take no
// values are named in the report; and rows whose foreign keys point nowhere
// are counted after the copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

constexpr char kFailure[] = "Something went wrong!";

bool Shows(const Lines& transcript, const std::string& text) {
  return std::any_of(transcript.begin(), transcript.end(), [&text](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// The lines between the opening steps and the confirmation: the report.
Lines ReportOf(const Lines& transcript) {
  const Lines start = Choose("old.sdb", "new.sdb") + kOpening;
  const auto confirmation = std::find(transcript.begin(), transcript.end(), kConfirm[1]);
  if (transcript.size() < start.size() + 1 || confirmation == transcript.end() ||
      !std::equal(start.begin(), start.end(), transcript.begin())) {
    return Lines{"no report in:"} + transcript;
  }
  return Lines(transcript.begin() + static_cast<long>(start.size()), confirmation - 1);
}

// ---------------------------------------------------------------- columns no row can fill

// TO's new column "email" must have a value, has no default, and FROM has
// nothing for it: every row would be refused, the first right after TO has
// been emptied. Refused before, TO keeps its 100 rows. The cases beside it
// are the ones that look alike and convert.
TEST(Preflight, RefusesAColumnThatNoRowOfFromCanFill) {
  const std::string from_rows =
      "INSERT INTO users VALUES (1, 'mira', 'm@x'), (2, 'tomas', 't@x'), (3, 'quinn', 'q@x');";
  const std::string from_users =
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, mail TEXT);";
  // A NOT NULL column in a table that FROM does not fill is only emptied.
  const std::string audit = "CREATE TABLE audit (what TEXT NOT NULL);";
  const std::string own_rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
      "  INSERT INTO users (name, email) SELECT 'own ' || i, 'own@x' FROM n;";
  const auto refusal = [](const std::string& from_table) {
    return Lines{
        "[WRN] Table 'users' of the TO database holds 100 rows; they will be DELETED",
        "[WRN] In all 100 rows of the TO database will be DELETED",
        "[WRN] Column 'email' of the new table 'users' is NOT NULL without a default, and the old "
        "table '" +
            from_table +
            "' has no column for it: each of its 3 rows would be refused. Give the column a "
            "default in the new schema, carry an old column into it with --rename-column " +
            from_table + ".OLD=email, or fill it with --set-column users.email=EXPRESSION"};
  };
  const Lines mail_not_transferred = {
      "[WRN] The following columns do not exist in the new table 'users' and will not be "
      "transferred:",
      "[WRN] \tmail"};
  struct Case {
    const char* name;
    std::string from_sql;
    std::string users;  // TO's table
    std::vector<std::string> options;
    bool refused;
    Lines emails;    // after a conversion
    Lines report{};  // of a refusal
  };
  const Case cases[] = {
      {"NOT NULL without a default",
       from_users + from_rows,
       "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, email TEXT NOT NULL);",
       {},
       true,
       {},
       mail_not_transferred + refusal("users")},
      {"NOT NULL without a default, filled from a renamed table",
       "CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT, mail TEXT);"
       "INSERT INTO members VALUES (1, 'mira', 'm@x'), (2, 'tomas', 't@x'), (3, 'quinn', 'q@x');",
       "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, email TEXT NOT NULL);",
       {"--rename-table", "members=users"},
       true,
       {},
       mail_not_transferred + Lines{"[WRN] Table 'members' will be carried into 'users'"} +
           refusal("members")},
      {"NOT NULL with a default",
       from_users + from_rows,
       "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, email TEXT NOT NULL DEFAULT '');",
       {},
       false,
       {"''", "''", "''"}},
      {"carried from an old column",
       from_users + from_rows,
       "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, email TEXT NOT NULL);",
       {"--rename-column", "users.mail=email"},
       false,
       {"'m@x'", "'t@x'", "'q@x'"}},
      {"FROM's table has no rows",
       from_users,
       "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT, email TEXT NOT NULL);",
       {},
       false,
       {}},
      {"an INTEGER PRIMARY KEY NOT NULL fills itself",
       "CREATE TABLE users (name TEXT, email TEXT);"
       "INSERT INTO users VALUES ('mira', 'm@x'), ('tomas', 't@x'), ('quinn', 'q@x');",
       "CREATE TABLE users (uid INTEGER PRIMARY KEY NOT NULL, name TEXT, email TEXT);",
       {},
       false,
       {"'m@x'", "'t@x'", "'q@x'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to_sql = audit + c.users + own_rows;
    const BothRuns runs =
        ConvertForRealAndDry(Databases(c.from_sql, to_sql),
                             Launch{.input = "old.sdb\nnew.sdb\n\n\n", .arguments = c.options});
    const Conversion& real = runs.real;
    const std::string to = real.file("new.sdb");
    if (c.refused) {
      EXPECT_EQ(real.status, 1);
      EXPECT_EQ(real.transcript,
                Choose("old.sdb", "new.sdb") + kOpening + c.report +
                    AskedToEnd(Failure(
                        kFailure,
                        "The conversion cannot succeed (see the warnings above); nothing was "
                        "deleted.")));
      EXPECT_TRUE(SameState(runs.real_before, StateOf(real.folder->path())));
      EXPECT_EQ(Rows(to, "SELECT count(*) FROM users"), Lines{"100"});
    } else {
      EXPECT_EQ(real.status, 0);
      EXPECT_FALSE(Shows(real.transcript, "NOT NULL without a default"));
      EXPECT_EQ(Rows(to, "SELECT email FROM users ORDER BY rowid"), c.emails);
    }
  }
}

// ---------------------------------------------------------------- triggers

// A trigger of TO runs for every row the conversion deletes or copies: an
// audit log fills, a counter moves. The report names each table with
// triggers once, however many it has, and only the tables the run touches.
TEST(Preflight, NamesEachTableWithTriggersOnce) {
  const std::string from_sql =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO accounts VALUES (1, 'mira'), (2, 'tomas'), (3, 'quinn');"
      "CREATE TABLE characters (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO characters VALUES (1, 'Arwen'), (2, 'Bolt');";
  const std::string to_sql =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE audit (what TEXT);"
      "CREATE TABLE characters (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE settings (k TEXT, v TEXT);"
      "CREATE TABLE zones (name TEXT);"
      "CREATE TRIGGER account_added AFTER INSERT ON accounts "
      "  BEGIN INSERT INTO audit VALUES ('added ' || new.name); END;"
      "CREATE TRIGGER account_gone AFTER DELETE ON accounts "
      "  BEGIN INSERT INTO audit VALUES ('gone ' || old.name); END;"
      "CREATE TRIGGER character_named BEFORE INSERT ON characters "
      "  BEGIN SELECT 1; END;"
      "CREATE TRIGGER setting_changed AFTER UPDATE ON settings "
      "  BEGIN INSERT INTO audit VALUES ('setting'); END;"
      "CREATE TRIGGER zone_gone AFTER DELETE ON zones "
      "  BEGIN INSERT INTO audit VALUES ('zone ' || old.name); END;"
      "INSERT INTO settings VALUES ('motd', 'welcome');"
      "INSERT INTO zones VALUES ('north');";
  const Conversion run =
      Convert(Databases(from_sql, to_sql),
              Launch{.arguments = {"--keep-table", "settings", "--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  const std::string runs_for_each_row =
      " of the TO database has triggers; they will run for each row the conversion deletes from "
      "it or copies into it";
  EXPECT_EQ(ReportOf(run.transcript),
            (Lines{
                "[WRN] Table 'settings' keeps its rows and receives none from the old database",
                "[WRN] Table 'accounts'" + runs_for_each_row,
                "[WRN] Table 'characters'" + runs_for_each_row,
                "[WRN] Table 'zones'" + runs_for_each_row,
                "[WRN] Table 'zones' of the TO database holds 1 row; it will be DELETED",
                "[WRN] In all 1 row of the TO database will be DELETED",
            }));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT name FROM accounts ORDER BY id"),
            (Lines{"'mira'", "'tomas'", "'quinn'"}));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM settings"), Lines{"'motd', 'welcome'"});
}

// ---------------------------------------------------------------- GENERATED columns

// A GENERATED column takes no values: TO computes it. FROM's column of that
// name (or the one renamed into it) is named as not transferred, and the rest
// of the row is copied.
TEST(Preflight, NamesAGeneratedColumnAndCopiesTheRest) {
  // FROM's column that would fill TO's "total": of the same name, or renamed.
  const auto from_sql = [](const std::string& total) {
    return "CREATE TABLE items (id INTEGER PRIMARY KEY, price INTEGER, " + total +
           " INTEGER, note TEXT);"
           "INSERT INTO items VALUES (1, 10, 999, 'a'), (2, 25, 999, 'b');";
  };
  const auto report = [](const std::string& from_column) {
    return Lines{
        "[WRN] The following columns do not exist in the new table 'items' and will not "
        "be transferred:",
        "[WRN] \tnote",
        "[WRN] Column 'total' of the new table 'items' is GENERATED: the values of the "
        "old column '" +
            from_column + "' will not be transferred"};
  };
  struct Case {
    const char* name;
    std::string from_sql;
    const char* stored;  // how TO keeps the column
    std::vector<std::string> options;
    Lines report;
  };
  const Case cases[] = {
      {"VIRTUAL", from_sql("total"), "VIRTUAL", {}, report("total")},
      {"STORED", from_sql("total"), "STORED", {}, report("total")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to_sql =
        std::string("CREATE TABLE items (id INTEGER PRIMARY KEY, price INTEGER, ") +
        "total INTEGER GENERATED ALWAYS AS (price * 2) " + c.stored + ");";
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--yes", "old.sdb", "new.sdb"});
    const Conversion run = Convert(Databases(c.from_sql, to_sql), Launch{.arguments = arguments});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReportOf(run.transcript), c.report);
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT id, price, total FROM items ORDER BY id"),
              (Lines{"1, 10, 20", "2, 25, 50"}));
  }
}

// Carrying an old column into a GENERATED one on purpose cannot be done: the
// option is refused before anything is deleted, as one that names a column
// TO lacks.
TEST(Preflight, RefusesARenameIntoAGeneratedColumn) {
  const Conversion run = Convert(
      Databases("CREATE TABLE items (id INTEGER PRIMARY KEY, price INTEGER, sum INTEGER);"
                "INSERT INTO items VALUES (1, 10, 999);",
                "CREATE TABLE items (id INTEGER PRIMARY KEY, price INTEGER, "
                "total INTEGER GENERATED ALWAYS AS (price * 2) STORED);"
                "INSERT INTO items VALUES (5, 1);"),
      Launch{.arguments = {"--rename-column", "items.sum=total", "--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 2);
  ASSERT_GE(run.transcript.size(), 5u);
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
            Failure("Something went wrong!",
                    "--rename-column items.sum=total: column 'total' of the new table 'items' is "
                    "GENERATED: no value can be carried into it"));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT id, price, total FROM items"), Lines{"5, 1, 2"});
}

// ---------------------------------------------------------------- foreign keys

// The new schema declares foreign keys that FROM's data never kept: rows of
// characters whose account is gone, items whose character or owner is. The
// copy carries them as they are (they are FROM's), and says per table how
// many rows point nowhere. An item that points nowhere twice is one row.
TEST(Preflight, CountsTheRowsWhoseForeignKeysPointNowhere) {
  const std::string from_sql =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE characters (id INTEGER PRIMARY KEY, account_id INTEGER, name TEXT);"
      "CREATE TABLE items (id INTEGER PRIMARY KEY, character_id INTEGER, owner_id INTEGER);"
      "INSERT INTO accounts VALUES (1, 'mira'), (2, 'tomas');"
      "INSERT INTO characters VALUES (1, 1, 'Arwen'), (2, 2, 'Bolt'), (3, 9, 'Cass'), "
      "  (4, 8, 'Dune'), (5, NULL, 'Echo');"
      "INSERT INTO items VALUES (1, 1, 1), (2, 5, 1), (3, 6, 7), (4, 1, 7), (5, 2, 2);";
  const std::string script =
      "PRAGMA foreign_keys = ON;\n"
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);\n"
      "CREATE TABLE characters (id INTEGER PRIMARY KEY,\n"
      "  account_id INTEGER REFERENCES accounts (id), name TEXT);\n"
      "CREATE TABLE items (id INTEGER PRIMARY KEY,\n"
      "  character_id INTEGER REFERENCES characters (id),\n"
      "  owner_id INTEGER REFERENCES accounts (id));\n";
  const Conversion run = Convert(
      [&](const TempFolder& folder) {
        MakeDatabase(folder / "old.sdb", from_sql);
        WriteFile(folder / "install.sql", script);
      },
      Launch{.arguments = {"--yes", "old.sdb", "new.sdb", "install.sql"}});
  EXPECT_EQ(run.status, 0);
  const std::string point_nowhere =
      " rows whose foreign keys point at rows that do not exist (FROM's own data may hold them)";
  ASSERT_GE(run.transcript.size(), 5u);
  const Lines ending =
      Lines{"", "[WRN] Table 'characters' of the TO database has 2" + point_nowhere,
            "[WRN] Table 'items' of the TO database has 3" + point_nowhere} +
      kSuccess;
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()), ending);
  for (const char* table : {"accounts", "characters", "items"}) {
    SCOPED_TRACE(table);
    const std::string select = std::string("SELECT * FROM ") + table + " ORDER BY id";
    EXPECT_EQ(Rows(run.file("new.sdb"), select), Rows(run.file("old.sdb"), select));
  }
}

}  // namespace
