// The real binary converting an SQLite file into a MariaDB database of the
// throwaway server: the walk-through, values of every storage class into
// the server's type families, refusals before the question, refused rows
// after it, the options of a conversion, a dry run, Ctrl-C, and connection
// failures that name TO without its password.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/mariadb_run.h"
#include "tests/e2e/program.h"
#include "tests/support/mariadb_server.h"
#include "tests/test_support.h"

namespace {

using e2e::Launch;
using e2e::Lines;
using test_support::Maria;
using test_support::MariaServer;

std::string Example(const std::string& name) {
  return std::string(VARNOK_EXAMPLES_DIR) + "/" + name;
}

class MariaRun : public e2e::MariaRunFixture {
 protected:
  // The example FROM database the build makes, copied: FROM stays as built.
  std::string CopyOfExample() {
    const std::string copy = folder_ / "old_version.sdb";
    std::filesystem::copy_file(VARNOK_EXAMPLE_DATABASE, copy);
    return copy;
  }
};

// The README's walk-through: the example database into an empty database
// with the shipped MySQL install script.
TEST_F(MariaRun, TheWalkThroughCarriesEveryRowExactly) {
  CopyOfExample();
  const int status =
      Run({.input = "\n\n",
           .arguments = {"--rename-table", "items=inventory", "--keep-table", "version",
                         "old_version.sdb", Uri(), Example("mariadb/install.sql")}});
  EXPECT_EQ(status, 0) << output_;
  const Lines expected = {
      "~ VARNOK Database Conversion/Upgrade Tool 1.0 ~",
      "Carries an old database into a new schema, row by row.",
      "",
      "[   ] Please select the SQLite database file to copy FROM:",
      "[DBG] Selected file: <dir>/old_version.sdb",
      "",
      "[   ] Please select the SQLite database file to copy TO:  (doesn't have to exist)",
      "[WRN] Any information (accounts, characters etc.) in this database will be DELETED",
      "[DBG] Selected database: " + Shown(),
      "",
      "[DBG] Attempting to open FROM database...",
      "[DBG] Attempting to open TO database...",
      "",
      "[DBG] Getting FROM database information",
      "[DBG] Getting TO database information",
      "",
      "[WRN] The database you selected has no tables!",
      "[WRN] Please select the install.sql file to use for this database.",
      "[DBG] Selected file: " + Example("mariadb/install.sql"),
      "[DBG] Installing...",
      "[DBG] Getting new TO database information",
      "",
      "[WRN] The AUTOINCREMENT counters of the old database (table 'sqlite_sequence') will set "
      "where the new tables' sequences continue",
      "[WRN] The following columns do not exist in the new table 'accounts' and will not be "
      "transferred:",
      "[WRN] \temail",
      "[WRN] Table 'items' will be carried into 'inventory'",
      "[WRN] Table 'version' keeps its rows and receives none from the old database",
      "",
      "[   ] Please read the warnings above. And hit enter to continue.",
      "[DBG] Truncating TO database...",
      "",
      "[DBG]   Truncating table: accounts...",
      "[DBG]   Truncating table: achievements...",
      "[DBG]   Truncating table: characters...",
      "[DBG]   Truncating table: inventory...",
      "[DBG]   Keeping table: version (its rows stay)...",
      "",
      "[DBG] Copying data...",
      "",
      "[DBG]   Copying table: accounts...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[DBG]   Copying table: characters...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[DBG]   Copying table: inventory...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[   ] Database copy successful!",
      "",
      "[   ] Press enter to end program . . .",
  };
  EXPECT_EQ(Transcript(), expected) << output_;

  EXPECT_EQ(Rows("SELECT id, name, password, created, last_login FROM accounts ORDER BY id"),
            (Lines{"1|mira|5f4dcc3b|1262304000|NULL", "2|tomas|9b74c989|1264982400|NULL",
                   "3|quinn|e99a18c4|1267401600|NULL"}));
  // Each real compared by its bits: the server's double against FROM's as
  // a literal of 17 significant digits.
  const Lines golds = test_support::Rows(
      folder_ / "old_version.sdb", "SELECT printf('%!.17e', gold) FROM characters ORDER BY id");
  ASSERT_EQ(golds.size(), 3U);
  EXPECT_EQ(Rows("SELECT id, account_id, name, level, gold = " + golds[0] + ", gold = " +
                 golds[1] + ", gold = " + golds[2] + ", HEX(portrait) FROM characters ORDER BY id"),
            (Lines{"1|1|Arwen|12|1|0|0|89504E470D0A1A0A0000000D", "2|1|Bolt|3|0|1|0|NULL",
                   "3|3|Cass|27|0|0|1|00FF00FF"}));
  EXPECT_EQ(Rows("SELECT id, character_id, kind, amount FROM inventory ORDER BY id"),
            (Lines{"1|1|sword|1", "2|1|potion|5", "3|3|shield|1"}));
  EXPECT_EQ(Rows("SELECT number FROM version"), Lines{"2"});
  EXPECT_EQ(Rows("SELECT count(*) FROM achievements"), Lines{"0"});
  // The tool's own mark of an unfinished install is gone.
  EXPECT_EQ(Tables(), (Lines{"accounts", "achievements", "characters", "inventory", "version"}));

  // The application's next account is not the closed one's id (4), and its
  // next character continues above the ids copied.
  Execute("INSERT INTO accounts (name, password, created) VALUES ('new', 'x', 0)");
  EXPECT_EQ(Value("SELECT max(id) FROM accounts"), "5");
  Execute("INSERT INTO characters (account_id, name) VALUES (1, 'next')");
  EXPECT_EQ(Value("SELECT max(id) FROM characters"), "4");
}

}  // namespace
