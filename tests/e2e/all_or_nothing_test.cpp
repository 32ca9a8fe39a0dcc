// All or nothing: a conversion that fails after the confirmation, a refused
// row included, leaves TO exactly as it found it, whatever TO was (an
// existing database, one the run created, one without tables that the run
// installed into); and one run names every refused row, up to a limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary

constexpr char kDatabaseError[] = "Something went wrong! (Database error)";

// Five tables, of which the third (in the copy's order) holds the one row
// that the new schema refuses, far down its table.
constexpr char kFiveTables[] = R"sql(
  CREATE TABLE a1 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a2 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a3 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a4 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a5 (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
    INSERT INTO a3 SELECT i, 'v' || i FROM n;
  INSERT INTO a1 VALUES (1, 'one'), (2, 'two');
  INSERT INTO a2 SELECT id, v FROM a3 WHERE id <= 1200;
  INSERT INTO a4 VALUES (9, 'nine');
  INSERT INTO a5 (v) VALUES ('x'), ('y');
)sql";

// The new schema: a3 refuses 'v2222'; a5 keeps seeds of the install.
constexpr char kNewSchema[] = R"sql(
  CREATE TABLE a1 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a2 (id INTEGER PRIMARY KEY, v TEXT NOT NULL);
  CREATE TABLE a3 (id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'v2222'));
  CREATE INDEX a3_v ON a3 (v);
  CREATE TABLE a4 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a5 (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
  CREATE TABLE kinds (id INTEGER PRIMARY KEY, name TEXT);
  INSERT INTO kinds VALUES (1, 'warrior'), (2, 'mage');
)sql";

const std::string kOneRefused = RefusedRow(
    "Table 'a3': 1 row refused by the CHECK constraint 'v <> 'v2222''", "rowid 2222");

// Every kind of TO, each run for real and as a dry run: the real run's folder
// afterwards is byte for byte the folder before it, so a TO the run created
// is gone and a TO without tables has its bytes back.
TEST(AllOrNothing, ARefusedRowInTheThirdOfFiveTablesLeavesEveryKindOfToAsItWas) {
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"an existing TO with rows of its own",
       [](const TempFolder& folder) {
         MakeDatabase(folder / "old.sdb", kFiveTables);
         MakeDatabase(folder / "new.sdb", std::string(kNewSchema) +
                                              "INSERT INTO a3 VALUES (1, 'of its own');"
                                              "INSERT INTO a5 (v) VALUES ('its own');");
       },
       {"--yes", "old.sdb", "new.sdb"}},
      {"a TO that the run creates and installs into",
       [](const TempFolder& folder) {
         MakeDatabase(folder / "old.sdb", kFiveTables);
         test_support::WriteFile(folder / "install.sql", kNewSchema);
       },
       {"--yes", "old.sdb", "new.sdb", "install.sql"}},
      {"a TO without tables, which the run installs into",
       [](const TempFolder& folder) {
         MakeDatabase(folder / "old.sdb", kFiveTables);
         MakeDatabase(folder / "new.sdb", "PRAGMA user_version = 7; PRAGMA page_size = 1024;"
                                          "CREATE TABLE gone (x); DROP TABLE gone;");
         test_support::WriteFile(folder / "install.sql", kNewSchema);
       },
       {"--yes", "old.sdb", "new.sdb", "install.sql"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BothRuns runs = ConvertForRealAndDry(c.prepare, Launch{.arguments = c.arguments});
    EXPECT_EQ(runs.real.status, 1);
    const Lines banner = Failure(kDatabaseError, kOneRefused);
    ASSERT_GE(runs.real.transcript.size(), banner.size());
    EXPECT_EQ(Lines(runs.real.transcript.end() - static_cast<std::ptrdiff_t>(banner.size()),
                    runs.real.transcript.end()),
              banner);
    // The copy went on past the refused row, through the tables after it.
    EXPECT_NE(std::find(runs.real.transcript.begin(), runs.real.transcript.end(),
                        "[DBG]   Copying table: a5..."),
              runs.real.transcript.end());
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

// 150 refused rows over two tables and three constraints: the banner lists
// the first 100 in the copy's order, grouped by table and by rule, every
// rowid of them, and says that there are more. Exactly 100 are listed as all
// there are. A dry run says the same.
TEST(AllOrNothing, ManyRefusedRowsAreListedGroupedUpToAHundred) {
  struct Case {
    const char* name;
    int last_bad_item;  // items 10, 20, ... up to this one weigh -1
    std::string refused;
    std::string ending;
  };
  const Case cases[] = {
      {"150 refused rows", 610, "more than 100 rows",
       "These are the first 100 refused rows; there are more."},
      {"exactly 100 refused rows", 110, "100 rows", kAllTheRefusedRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from_sql = R"sql(
      CREATE TABLE characters (id INTEGER PRIMARY KEY, name TEXT, level INTEGER);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
        INSERT INTO characters SELECT i,
          CASE WHEN i % 100 = 3 THEN 'dup' ELSE 'n' || i END,
          CASE WHEN i % 50 = 7 THEN NULL ELSE i END FROM n;
      CREATE TABLE items (id INTEGER PRIMARY KEY, weight INTEGER);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
        INSERT INTO items SELECT i, CASE WHEN i % 10 = 0 AND i <= )sql" +
                                 std::to_string(c.last_bad_item) + R"sql( THEN -1 ELSE i END FROM n;
    )sql";
    const std::string to_sql = R"sql(
      CREATE TABLE characters (id INTEGER PRIMARY KEY, name TEXT UNIQUE, level INTEGER NOT NULL);
      CREATE TABLE items (id INTEGER PRIMARY KEY, weight INTEGER CHECK (weight >= 0));
      INSERT INTO items VALUES (1, 5);
    )sql";
    std::string to_before;
    const auto prepare = [&](const TempFolder& folder) {
      Databases(from_sql, to_sql)(folder);
      to_before = ReadFile(folder / "new.sdb");
    };
    const BothRuns runs =
        ConvertForRealAndDry(prepare, Launch{.arguments = {"--yes", "old.sdb", "new.sdb"}});
    EXPECT_EQ(runs.real.status, 1);

    // characters: 60 levels missing (7, 57, ...), 29 names taken (the first
    // 'dup', row 3, is accepted); items: the first 11 weights.
    std::string levels;
    for (int id = 7; id <= 3000; id += 50) {
      levels += (levels.empty() ? "" : ", ") + std::to_string(id);
    }
    std::string names;
    for (int id = 103; id <= 3000; id += 100) {
      names += (names.empty() ? "" : ", ") + std::to_string(id);
    }
    std::string weights;
    for (int id = 10; id <= 110; id += 10) {
      weights += (weights.empty() ? "" : ", ") + std::to_string(id);
    }
    const std::string detail = RefusedRows(
        c.refused,
        {"Table 'characters': 60 rows refused by the NOT NULL constraint on 'level' (rowids " +
             levels + "); 29 rows refused by the UNIQUE constraint on 'name' (rowids " + names +
             ").",
         "Table 'items': 11 rows refused by the CHECK constraint 'weight >= 0' (rowids " +
             weights + ")."},
        c.ending);
    const Lines banner = Failure(kDatabaseError, detail);
    ASSERT_GE(runs.real.transcript.size(), banner.size());
    EXPECT_EQ(Lines(runs.real.transcript.end() - static_cast<std::ptrdiff_t>(banner.size()),
                    runs.real.transcript.end()),
              banner);
    EXPECT_TRUE(ReadFile(runs.real.file("new.sdb")) == to_before) << "TO changed";
  }
}

}  // namespace
