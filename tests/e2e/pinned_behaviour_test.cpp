// Behaviours at the edges of the SQLite side that an operator could meet:
// rowids at both ends of their range moved in rowid ranges, a renamed table
// beside a kept table of the old name, indented lines of a map file, a FROM
// reached through a relative symbolic link that a script attaches by its
// real path, and scripts that attach files whose names begin with "file".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

bool Shows(const Conversion& run, const std::string& line) {
  return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
}

// The whole transcript, for a failure's message.
std::string Printed(const Conversion& run) {
  std::string printed;
  for (const std::string& line : run.transcript) {
    printed += line + "\n";
  }
  return printed;
}

// ---------------------------------------------------------------- rowids at the edges

// A table whose TO form has a column more is no table SQLite can move as
// stored, so its rows go INSERT ... SELECT in rowid ranges. The smallest and
// the largest rowid there are both arrive, with the rows between them in
// batches, none lost and none twice.
TEST(PinnedBehaviour, RowidsAtBothEndsOfTheirRangeArriveThroughRowidRanges) {
  const std::string from_sql =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
      "INSERT INTO t VALUES (-9223372036854775808, 'smallest'), (9223372036854775807, 'largest');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO t SELECT i, 'row ' || i FROM n;";
  const std::string to_sql =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, added INTEGER DEFAULT 7);"
      "INSERT INTO t VALUES (5, 'own', 0);";
  const Conversion run =
      Convert(Databases(from_sql, to_sql), Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  ASSERT_EQ(run.status, 0) << Printed(run);
  // Three batches: 1000, 1000 and the last 502 rows.
  for (const char* line :
       {"[DBG]     Copying rows 1 to 1001...", "[DBG]     Copying rows 2001 to 2503..."}) {
    EXPECT_TRUE(Shows(run, line)) << line << "\n" << Printed(run);
  }
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT count(*), count(DISTINCT id), sum(added = 7) FROM t"),
            Lines{"2502, 2502, 2502"});
  EXPECT_EQ(Rows(to, "SELECT rowid, id, v FROM t WHERE id NOT BETWEEN 1 AND 2500 ORDER BY id"),
            (Lines{"-9223372036854775808, -9223372036854775808, 'smallest'",
                   "9223372036854775807, 9223372036854775807, 'largest'"}));
  EXPECT_EQ(Rows(to, "SELECT id, v FROM t ORDER BY id"),
            Rows(run.file("old.sdb"), "SELECT id, v FROM t ORDER BY id"));
}

// ---------------------------------------------------------------- a rename beside a kept table

const char kRenamedFromSql[] =
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO a VALUES (1, 'from one'), (2, 'from two');";
const char kRenamedToSql[] =
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO a VALUES (10, 'own ten');"
    "CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO b VALUES (20, 'stale');";

// FROM's table a goes into TO's b, and TO's own a, which nothing fills now,
// keeps its rows.
void ExpectCarriedIntoBAndAKept(const Conversion& run) {
  EXPECT_EQ(run.status, 0) << Printed(run);
  for (const char* line : {"[WRN] Table 'a' will be carried into 'b'",
                           "[WRN] Table 'a' keeps its rows and receives none from the old database",
                           "[DBG]   Keeping table: a (its rows stay)...",
                           "[DBG]   Truncating table: b...", "[DBG]   Copying table: b..."}) {
    EXPECT_TRUE(Shows(run, line)) << line << "\n" << Printed(run);
  }
  EXPECT_FALSE(Shows(run, "[DBG]   Truncating table: a..."));
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT * FROM b ORDER BY id"), (Lines{"1, 'from one'", "2, 'from two'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM a ORDER BY id"), Lines{"10, 'own ten'"});
}

TEST(PinnedBehaviour, ATableRenamedAwayLeavesAKeptTableOfItsOldNameAlone) {
  const Conversion run = Convert(Databases(kRenamedFromSql, kRenamedToSql),
                                 Launch{.arguments = {"--rename-table", "a=b", "--keep-table", "a",
                                                      "-y", "old.sdb", "new.sdb"}});
  ExpectCarriedIntoBAndAKept(run);
}

// ---------------------------------------------------------------- indented map lines

// A map file written with its options indented, by blanks, a tab or both,
// reads each line as the option it holds.
TEST(PinnedBehaviour, AnIndentedMapLineIsReadAsItsOption) {
  const struct {
    const char* name;
    const char* indent;
  } cases[] = {
      {"two blanks", "  "},
      {"a tab", "\t"},
      {"blanks and tabs", " \t \t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map = std::string("# renames of the upgrade\n") + c.indent +
                            "--rename-table a=b\n" + c.indent + "--keep-table a\n";
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          Databases(kRenamedFromSql, kRenamedToSql)(folder);
          WriteFile(folder / "upgrade.map", map);
        },
        Launch{.arguments = {"--map", "upgrade.map", "-y", "old.sdb", "new.sdb"}});
    ExpectCarriedIntoBAndAKept(run);
  }
}

}  // namespace
