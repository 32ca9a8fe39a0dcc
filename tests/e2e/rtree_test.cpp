// An R*Tree that FROM and TO define alike reaches TO as FROM stores it, node
// for node, sound on the connection that copied it and afterwards; a damaged
// one fails the run as FROM's failure and leaves TO as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

const std::string kSchema =
    "CREATE VIRTUAL TABLE places USING rtree (id, x0, x1, y0, y1, +name);"
    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);";

// Boxes enough for a tree of several levels, some deleted again.
const std::string kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
    " INSERT INTO places SELECT i * 3, (i * 7919) % 1000, (i * 7919) % 1000 + i % 13,"
    " (i * 104729) % 997 - 500, (i * 104729) % 997 - 500 + i % 5, 'place ' || i FROM n;"
    "DELETE FROM places WHERE id % 11 = 0;"
    "INSERT INTO notes VALUES (1, 'north'), (2, 'south');";

const std::string kOwn =
    "INSERT INTO places VALUES (1, 5, 6, 5, 6, 'own'); INSERT INTO notes VALUES (9, 'own');";

const char* const kShadowQueries[] = {"SELECT nodeno, hex(data) FROM places_node",
                                      "SELECT rowid, nodeno, a0 FROM places_rowid",
                                      "SELECT nodeno, parentnode FROM places_parent"};

TEST(Rtree, AnUnchangedTreeArrivesAsStored) {
  const auto prepare = [&](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", kSchema + kFill);
    MakeDatabase(folder / "new.sdb", kSchema + kOwn);
  };
  const Conversion run = Convert(prepare, Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
  const std::string from = run.file("old.sdb");
  const std::string to = run.file("new.sdb");
  for (const char* query : kShadowQueries) {
    // Compared whole, not printed: a node is a kilobyte.
    EXPECT_TRUE(Rows(to, query) == Rows(from, query)) << query;
  }
  for (const char* query :
       {"SELECT id, name FROM places WHERE x0 >= 100 AND x1 <= 300 AND y0 > 0 ORDER BY id",
        "SELECT count(*), sum(id), total(x1 - x0) FROM places", "SELECT * FROM notes"}) {
    EXPECT_EQ(Rows(to, query), Rows(from, query)) << query;
  }
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM places"), Lines{"5455"});
  EXPECT_EQ(Rows(to, "SELECT rtreecheck('places')"), Lines{"'ok'"});
}

// An after-copy script writes the tree on the connection that carried it,
// before the commit: the carried nodes are of the size that connection's
// table reads and writes.
TEST(Rtree, TheCarriedTreeTakesNewBoxesInTheSameRun) {
  const auto prepare = [&](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", kSchema + kFill);
    MakeDatabase(folder / "new.sdb", kSchema + kOwn);
    test_support::WriteFile(
        folder / "after.sql",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800)"
        " INSERT INTO places SELECT 50000 + i, i, i + 1, -i, 1 - i, 'new' FROM n;"
        "DELETE FROM places WHERE id BETWEEN 300 AND 600;");
  };
  const Conversion run = Convert(
      prepare, Launch{.arguments = {"-y", "--after-copy", "after.sql", "old.sdb", "new.sdb"}});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT rtreecheck('places')"), Lines{"'ok'"});
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM places WHERE id > 50000"), Lines{"800"});
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM places WHERE id BETWEEN 300 AND 600"), Lines{"0"});
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM places WHERE id < 50000 AND x0 >= 0 AND y1 <= 900"),
            Rows(run.file("old.sdb"),
                 "SELECT count(*) FROM places WHERE id NOT BETWEEN 300 AND 600 AND y1 <= 900"));
}

// A tree whose rowid table lost a row: carried as stored, it would reach TO
// damaged, so the run fails, names FROM and its table, and takes TO back.
TEST(Rtree, ADamagedTreeFailsTheRunAndLeavesTo) {
  std::vector<std::string> to_before;
  const auto prepare = [&](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", kSchema + kFill);
    {
      auto damaged = test_support::OpenDatabase(folder / "old.sdb");
      const Database_DefensiveLift lift(*damaged);
      damaged->RawQuery("DELETE FROM places_rowid WHERE rowid = 30");
    }
    MakeDatabase(folder / "new.sdb", kSchema + kOwn);
    to_before = Contents(folder / "new.sdb");
  };
  const Conversion run = Convert(prepare, Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.transcript.size(), 5u);
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
            Failure("Something went wrong! (Database error)",
                    "Reading table 'places' of the FROM database '<dir>/old.sdb' failed: its "
                    "R*Tree index is damaged: Mapping (30 -> 17) missing from %_rowid table; "
                    "Wrong number of entries in %_rowid table - expected 5455, actual 5454. The "
                    "TO database holds what it held before the run."));
  EXPECT_EQ(Contents(run.file("new.sdb")), to_before);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT rtreecheck('places')"), Lines{"'ok'"});
}

}  // namespace
