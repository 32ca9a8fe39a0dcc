// A UNIQUE index of the new schema is built after the rows where that costs
// least, and still refuses what it would have refused row by row: every row
// of each duplicated key is named, and TO stays as it was. Where the index
// must stand while the rows arrive (a trigger names the table, an after-copy
// script runs, the rows have no key to be named by), it stays live and
// refuses each later duplicate as it comes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

// Two addresses that NOCASE takes for one (rows 3 and 9), one taken three
// times (rows 4, 5 and 12), and two NULLs, which a UNIQUE index lets be.
constexpr char kPlayers[] = R"sql(
  CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT, name TEXT);
  INSERT INTO players VALUES (1, 'ann@x', 'Ann'), (3, 'bob@x', 'Bob'), (4, 'cy@x', 'Cy'),
    (5, 'cy@x', 'Cy2'), (7, NULL, 'Dee'), (8, NULL, 'Eve'), (9, 'BOB@X', 'Bob2'),
    (12, 'cy@x', 'Cy3'), (15, 'fay@x', 'Fay');
)sql";

// The ERR lines of a run's transcript.
Lines ErrorLines(const Lines& transcript) {
  Lines errors;
  for (const std::string& line : transcript) {
    if (line.rfind("[ERR] ", 0) == 0) {
      errors.push_back(line);
    }
  }
  return errors;
}

Lines Refusal(const std::string& detail) {
  Lines lines = {"[ERR] Something went wrong! (Database error)"};
  std::size_t start = 0;
  for (std::size_t end; (end = detail.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back("[ERR] " + detail.substr(start, end - start));
  }
  lines.push_back("[ERR] " + detail.substr(start));
  return lines;
}

TEST(UniqueIndexes, EveryRowOfADuplicatedKeyIsNamedAndToStaysAsItWas) {
  const std::string rule = "Table 'players': 5 rows refused by the UNIQUE constraint on 'email'";
  struct Case {
    const char* name;
    std::string to_sql;
    std::vector<std::string> options;
    Lines errors;
  };
  const std::string table =
      "CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT, name TEXT);"
      "CREATE UNIQUE INDEX players_email ON players (email COLLATE NOCASE);";
  const std::string without_key =
      "CREATE TABLE players (id INTEGER, email TEXT, name TEXT);"
      "CREATE UNIQUE INDEX players_email ON players (email COLLATE NOCASE);";
  const std::string replacing =
      "CREATE TABLE players (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, email TEXT, name TEXT);"
      "CREATE UNIQUE INDEX players_email ON players (email COLLATE NOCASE);";
  const std::string named_by_trigger =
      table +
      "CREATE TABLE log (n INTEGER);"
      "CREATE TRIGGER players_log AFTER INSERT ON players BEGIN INSERT INTO log VALUES (1); END;";
  const Case cases[] = {
      {"built after the rows: every row of each key, by the table's key",
       table,
       {},
       Refusal(RefusedRows("5 rows", {rule + " (key (id): (3), (9), (4), (5), (12))."}))},
      {"live under a trigger: each later duplicate as it comes",
       named_by_trigger,
       {},
       Refusal(RefusedRows("3 rows", {"Table 'players': 3 rows refused by the UNIQUE constraint "
                                      "on 'email' (rowids 5, 9, 12)."}))},
      {"live where a conflict clause replaces rows",
       replacing,
       {},
       Refusal(RefusedRows("3 rows", {"Table 'players': 3 rows refused by the UNIQUE constraint "
                                      "on 'email' (rowids 5, 9, 12)."}))},
      {"live without an INTEGER PRIMARY KEY",
       without_key,
       {},
       Refusal(RefusedRows("3 rows", {"Table 'players': 3 rows refused by the UNIQUE constraint "
                                      "on 'email' (rowids 5, 9, 12)."}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string to_before;
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--yes", "old.sdb", "new.sdb"});
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          Databases(kPlayers, c.to_sql + "INSERT INTO players VALUES (100, 'old@x', 'Old');")(
              folder);
          to_before = ReadFile(folder / "new.sdb");
        },
        Launch{.arguments = arguments});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ErrorLines(run.transcript), c.errors);
    EXPECT_TRUE(ReadFile(run.file("new.sdb")) == to_before) << "TO changed";
  }
}

// Rows refused as they arrive and a composite key's duplicates, found once
// the rows are in, are one list.
TEST(UniqueIndexes, ACompositeKeysDuplicatesFollowTheRowsRefusedOnTheWay) {
  const Conversion run = Convert(
      Databases("CREATE TABLE seats (id INTEGER PRIMARY KEY, hall TEXT, seat INTEGER, who TEXT);"
                "INSERT INTO seats VALUES (1, 'A', 1, 'x'), (2, 'A', 2, NULL), (3, 'B', 1, 'y'),"
                " (6, 'A', 1, 'z'), (8, 'A', 2, 'w');",
                "CREATE TABLE seats (id INTEGER PRIMARY KEY, hall TEXT, seat INTEGER,"
                " who TEXT NOT NULL);"
                "CREATE UNIQUE INDEX seats_place ON seats (hall, seat);"),
      Launch{.arguments = {"--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run.transcript),
            Refusal(RefusedRows("3 rows", {"Table 'seats': 1 row refused by the NOT NULL constraint "
                                           "on 'who' (rowid 2); 2 rows refused by the UNIQUE "
                                           "constraint on 'hall', 'seat' (key (id): (1), (6))."})));
}

// An after-copy script may rely on the index (an upsert): it stays live.
TEST(UniqueIndexes, AnAfterCopyScriptFindsItsIndexInPlace) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        Databases("CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT);"
                  "INSERT INTO players VALUES (1, 'ann@x'), (2, 'bob@x');",
                  "CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT);"
                  "CREATE UNIQUE INDEX players_email ON players (email);")(folder);
        test_support::WriteFile(folder / "fix.sql",
                  "INSERT INTO players (email) VALUES ('ann@x') "
                  "ON CONFLICT (email) DO UPDATE SET email = 'ann@y';");
      },
      Launch{.arguments = {"--after-copy", "fix.sql", "--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.transcript);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT id, email FROM players ORDER BY id"),
            (Lines{"1, 'ann@y'", "2, 'bob@x'"}));
}

// Without duplicates the index is built again as the schema wrote it.
TEST(UniqueIndexes, ABuiltIndexIsTheSchemasOwn) {
  const std::string index = "CREATE UNIQUE INDEX players_email ON players (email COLLATE NOCASE)";
  const Conversion run = Convert(
      Databases("CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT);"
                "INSERT INTO players VALUES (1, 'ann@x'), (2, NULL), (3, NULL), (4, 'bob@x');",
                "CREATE TABLE players (id INTEGER PRIMARY KEY, email TEXT);" + index + ";"),
      Launch{.arguments = {"--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT sql FROM sqlite_master WHERE type = 'index'"),
            Lines{"'" + index + "'"});
  EXPECT_EQ(Rows(run.file("new.sdb"), "PRAGMA integrity_check"), Lines{"'ok'"});
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT count(*) FROM players"), Lines{"4"});
}

}  // namespace
