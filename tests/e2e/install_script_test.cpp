// Install scripts as real server software ships them: settings that SQLite
// refuses inside a transaction, the new version's own rows, and statistics
// that describe indexes rather than records.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

const char kOldSql[] = R"sql(
  CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
  INSERT INTO accounts (name) VALUES ('mira'), ('tomas'), ('gone');
  DELETE FROM accounts WHERE name = 'gone';
  CREATE TABLE version (number INTEGER);
  INSERT INTO version VALUES (15);
)sql";

const char kSeedingScript[] = R"sql(
  CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
  CREATE TABLE version (number INTEGER);
  INSERT INTO version VALUES (16);
  CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT, v TEXT);
  INSERT INTO settings (k, v) VALUES ('motd', 'welcome'), ('max_players', '64');
  CREATE TABLE achievements (id INTEGER PRIMARY KEY, title TEXT);
)sql";

Prepare WithScript(const std::string& old_sql, const std::string& script) {
  return [old_sql, script](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", old_sql);
    test_support::WriteFile(folder / "install.sql", script);
  };
}

Lines Installed() {
  return Choose("old.sdb", "new.sdb") + kOpening + kInstallPrompt + Selected("install.sql") +
         Lines{"[DBG] Installing...", "[DBG] Getting new TO database information", ""};
}

TEST(InstallScript, TheNewVersionsOwnRowsStayWhereFromHasNone) {
  const Conversion run = Convert(WithScript(kOldSql, kSeedingScript), kExampleInput);
  EXPECT_EQ(run.status, 0);
  const Lines expected =
      Installed() +
      Lines{
          "[WRN] The install script put 1 rows into table 'version'; the rows of the old "
          "database will replace them"} +
      kConfirm + kTruncating +
      Lines{"[DBG]   Truncating table: accounts...", "[DBG]   Truncating table: achievements...",
            "[DBG]   Keeping table: settings (its rows stay)...",
            "[DBG]   Truncating table: sqlite_sequence...",
            "[DBG]   Truncating table: version..."} +
      kCopying +
      Lines{"[DBG]   Copying table: accounts...",        "[DBG]     Copying rows 1 to 3...", "",
            "[DBG]   Copying table: sqlite_sequence...", "[DBG]     Copying rows 1 to 2...", "",
            "[DBG]   Copying table: version...",         "[DBG]     Copying rows 1 to 2...", ""} +
      kSuccess;
  EXPECT_EQ(run.transcript, expected);
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT * FROM settings"),
            (Lines{"1, 'motd', 'welcome'", "2, 'max_players', '64'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM version"), Lines{"15"});
  // Each table keeps the counter that belongs to its rows.
  EXPECT_EQ(Rows(to, "SELECT name, seq FROM sqlite_sequence ORDER BY name"),
            (Lines{"'accounts', 3", "'settings', 2"}));
}

// In a TO that already has tables every table is emptied, as the warning at
// the TO prompt says; its rows are no install script's.
TEST(InstallScript, AnExistingTargetIsEmptiedWhole) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        MakeDatabase(folder / "old.sdb", kOldSql);
        MakeDatabase(folder / "new.sdb", kSeedingScript);
      },
      "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT count(*) FROM settings"), Lines{"0"});
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM version"), Lines{"15"});
}

TEST(InstallScript, StatementsThatRefuseATransactionInstall) {
  const std::string script = std::string(R"sql(
    PRAGMA synchronous = NORMAL;
    PRAGMA journal_mode = WAL;
  )sql") + kSeedingScript + "VACUUM;\n";
  const Conversion run = Convert(WithScript(kOldSql, script), kExampleInput);
  EXPECT_EQ(run.status, 0);
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "PRAGMA journal_mode"), Lines{"'wal'"});
  EXPECT_EQ(Rows(to, "SELECT name FROM accounts ORDER BY id"), (Lines{"'mira'", "'tomas'"}));
}

TEST(InstallScript, StatisticsAreNoRecordsAndAreRefreshed) {
  const std::string indexed = R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
    CREATE INDEX accounts_name ON accounts (name);
  )sql";
  const std::string old_sql = indexed +
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 50) INSERT INTO accounts (name) SELECT 'a' || i FROM n;"
                              "ANALYZE;";
  const Conversion run = Convert(
      WithScript(old_sql, indexed + "INSERT INTO accounts (name) VALUES ('seed'); ANALYZE;"),
      kExampleInput);
  EXPECT_EQ(run.status, 0);
  for (const std::string& line : run.transcript) {
    EXPECT_EQ(line.find("sqlite_stat"), std::string::npos) << line;
  }
  // The statistics describe the 50 copied rows, not the script's one.
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT stat FROM sqlite_stat1 WHERE idx = 'accounts_name'"),
            Lines{"'50 1'"});
}

}  // namespace
