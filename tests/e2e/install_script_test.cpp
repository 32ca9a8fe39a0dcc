// Install scripts as real server software ships them: settings that SQLite
// refuses inside a transaction, the new version's own rows, and statistics
// that describe indexes rather than records.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
          "[WRN] The install script put 1 row into table 'version'; the rows of the old "
          "database will replace it"} +
      kConfirm + kTruncating +
      Lines{"[DBG]   Truncating table: accounts...", "[DBG]   Truncating table: achievements...",
            "[DBG]   Keeping table: settings (its rows stay)...",
            "[DBG]   Truncating table: sqlite_sequence...",
            "[DBG]   Truncating table: version..."} +
      kCopying +
      Lines{"[DBG]   Copying table: accounts...",        "[DBG]     Copying rows 1 to 3...", "",
            "[DBG]   Copying table: sqlite_sequence...", "[DBG]     Copying rows 1 to 2...", "",
            "[DBG]   Copying table: version...",         "[DBG]     Copying rows 1 to 2...", ""} +
      AskedToEnd(kSuccess);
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

// A shipped schema begins with '#' lines, as the sqlite3 shell reads them: a
// '#' at the start of a line where no statement has begun. Inside a
// statement (a text of two lines, say) the line is the statement's.
TEST(InstallScript, CommentLinesOfTheShellInstall) {
  const std::string script =
      "# Accounting schema, version 3\n"
      "# Load it with the server's own tool, or with sqlite3.\n"
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);\n"
      "# the ledger of every account\n"
      "CREATE TABLE ledger (id INTEGER PRIMARY KEY, note TEXT);\n"
      "INSERT INTO ledger VALUES (1, 'opening balance\n"
      "# carried over, not a comment');\n"
      "CREATE TABLE version (number INTEGER);\n";
  const Conversion run = Convert(WithScript(kOldSql, script),
                                 Launch{.arguments = {"-y", "old.sdb", "new.sdb", "install.sql"}});
  ASSERT_EQ(run.status, 0);
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Lines{"'accounts'", "'ledger'", "'sqlite_sequence'", "'version'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM ledger"),
            Lines{"1, 'opening balance\n# carried over, not a comment'"});
  EXPECT_EQ(Rows(to, "SELECT name FROM accounts ORDER BY id"), (Lines{"'mira'", "'tomas'"}));
}

// A statement of the script that fails is found by the script's path and
// the line its first word is on, counted from 1 with every comment and blank
// line; the TO that the run made goes again.
TEST(InstallScript, AFailingStatementIsNamedByItsLine) {
  // Lines 1 to 39: comments of both kinds, a blank line, a statement of four
  // lines and one statement a line.
  std::string first_39 =
      "# Accounting schema, version 3\n"
      "-- generated for the conversion\n"
      "\n"
      "CREATE TABLE accounts (\n"
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  name TEXT\n"
      ");\n"
      "CREATE TABLE version (number INTEGER);\n";
  for (int line = 9; line <= 39; ++line) {
    first_39 +=
        "CREATE TABLE t" + std::to_string(line) + " (x); -- line " + std::to_string(line) + "\n";
  }
  ASSERT_EQ(std::count(first_39.begin(), first_39.end(), '\n'), 39);
  struct Case {
    const char* name;
    const char* from_line_40;
    const char* reason;
  };
  const Case cases[] = {
      {"a syntax error", "CREATE TABLE broken (id INTEGER PRIMARY KEY,, name TEXT);\n",
       "near \",\": syntax error"},
      {"a statement of three lines that fails", "INSERT INTO\n  missing\nVALUES (1);\n",
       "no such table: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = first_39 + c.from_line_40 + "CREATE TABLE after (x);\n";
    const Conversion run = Convert(WithScript(kOldSql, script), kExampleInput);
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.transcript.size(), 6u);
    EXPECT_EQ(Lines(run.transcript.end() - 6, run.transcript.end()),
              AskedToEnd(
                  Failure("Something went wrong! (Database error)",
                          std::string("Installing into the TO database '<dir>/new.sdb' failed: SQL "
                                      "script '<dir>/install.sql', line 40: ") +
                              c.reason)));
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb-journal")));
  }
}

}  // namespace

namespace {

// An install script that is a folder or no regular file is the operator's
// mistake, named before anything is installed: exit status 2, and TO (which
// the run created) is gone again. A TO with tables never reads the script.
TEST(InstallScript, AScriptThatIsNoReadableFileIsAUsageError) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> make_script;
    std::string why;
  };
  const Case cases[] = {
      {"a folder", [](const TempFolder& folder) { std::filesystem::create_directory(folder / "s"); },
       "it is a folder"},
      {"a named pipe",
       [](const TempFolder& folder) { ASSERT_EQ(::mkfifo((folder / "s").c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&](const TempFolder& folder) {
      MakeDatabase(folder / "old.sdb", "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
      c.make_script(folder);
    };
    const Conversion run = Convert(prepare, Launch{.arguments = {"--yes", "old.sdb", "new.sdb", "s"}});
    EXPECT_EQ(run.status, 2);
    const Lines ending = Failure("Something went wrong!", "The install script '<dir>/s' cannot be used: " +
                                                             c.why + "; nothing was installed.");
    ASSERT_GE(run.transcript.size(), ending.size());
    EXPECT_EQ(Lines(run.transcript.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    run.transcript.end()),
              ending);
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
  }
  // TO has tables: the script is not used, so not judged either.
  const Conversion used = Convert(
      [](const TempFolder& folder) {
        MakeDatabase(folder / "old.sdb", "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
        MakeDatabase(folder / "new.sdb", "CREATE TABLE t (v);");
        std::filesystem::create_directory(folder / "s");
      },
      Launch{.arguments = {"--yes", "old.sdb", "new.sdb", "s"}});
  EXPECT_EQ(used.status, 0);
}

}  // namespace
