// Upgrades that carrying rows by name cannot finish: TO columns filled by an
// SQL expression over FROM's row (--set-column), the data step of an upgrade
// run after the copy (--after-copy), and both shipped in a map file (--map).
// Each is checked before anything is deleted, runs inside the copy's one
// transaction, and leaves FROM as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

// Compares whole transcript lines, the [WRN] or [DBG] prefix and any tab included, so an
// expectation has to spell out the full message; a part of it does not match. Where the line
// stands does not matter here, which is why tests that care about order compare the tail of the
// transcript as well.
bool Shows(const Conversion& run, const std::string& line) {
  return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
}

// A chat server's archive and an update server's bundles, as an old version
// left them, and the new version's schema, which adds NOT NULL columns that
// no old column fills and stores URLs in a new form.
const char kOldSql[] = R"sql(
  CREATE TABLE archive (id INTEGER PRIMARY KEY AUTOINCREMENT, first TEXT, last TEXT, body TEXT);
  INSERT INTO archive (first, last, body) VALUES ('Ada', 'King', 'hi'), ('Alan', 'T', 'yo'),
                                                 ('gone', 'x', 'x');
  DELETE FROM archive WHERE first = 'gone';
  CREATE TABLE files (id INTEGER PRIMARY KEY, file_url TEXT, size INTEGER);
  INSERT INTO files VALUES (1, 'https://cdn.example/a.zip', 10), (2, 'https://cdn.example/b.zip', 20);
  CREATE TABLE preferences (id TEXT PRIMARY KEY, value TEXT);
  INSERT INTO preferences VALUES ('theme', 'dark'), ('budget.locale', 'de');
  CREATE TABLE version (number INTEGER NOT NULL);
  INSERT INTO version VALUES (15);
)sql";

// The rows inserted here tell TO's own content from copied content: version 16 against FROM's 15,
// and an audit note in a table that FROM does not have. server_host, author and storage_uri are
// NOT NULL without a default, so a copied row is refused unless an option fills them, while text
// and bytes may stay NULL.
const char kNewSql[] = R"sql(
  CREATE TABLE archive (id INTEGER PRIMARY KEY AUTOINCREMENT, server_host TEXT NOT NULL,
                        author TEXT NOT NULL, text TEXT);
  CREATE INDEX archive_author ON archive (author);
  CREATE TABLE bundles (id INTEGER PRIMARY KEY, storage_uri TEXT NOT NULL, bytes INTEGER);
  CREATE TABLE preferences (id TEXT PRIMARY KEY, value TEXT);
  CREATE TABLE version (number INTEGER NOT NULL);
  INSERT INTO version VALUES (16);
  CREATE TABLE audit (note TEXT);
  INSERT INTO audit VALUES ('kept');
)sql";

// Lays out the working folder: both databases and two scripts whose order matters. note.sql counts
// the ids that begin with 'budget.', so it writes 2 once ids.sql has moved 'theme', and would
// write 1 if the two ran the other way round.
void PrepareUpgrade(const TempFolder& folder) {
  MakeDatabase(folder / "old.sdb", kOldSql);
  MakeDatabase(folder / "new.sdb", kNewSql);
  // The WHERE clause keeps an id that already has the prefix from getting it twice: 'theme'
  // becomes 'budget.theme', and 'budget.locale' stays as it is.
  WriteFile(folder / "ids.sql",
            "-- The budgeting app's preference ids move under its own name.\n"
            "UPDATE preferences SET id = 'budget.' || id\n"
            "  WHERE id NOT LIKE 'budget.%';\n");
  WriteFile(folder / "note.sql",
            "INSERT INTO audit SELECT 'upgraded ' || count(*) || ' preferences' FROM preferences "
            "WHERE id LIKE 'budget.%';\n");
}

// --set-column names a table and column of TO, while its expression reads the columns of FROM's
// row; --rename-column names the old table. So the one renamed table appears as
// bundles.storage_uri in the first kind of option and as files.size in the second. The two scripts
// must stay in this order for note.sql to count 2.
const std::vector<std::string> kUpgradeOptions = {
    "--set-column",    "archive.server_host='example.org'",
    "--set-column",    "archive.author=first || ' ' || last",
    "--rename-column", "archive.body=text",
    "--rename-table",  "files=bundles",
    "--set-column",    "bundles.storage_uri=replace(file_url, 'https://cdn.example/', 'r2://')",
    "--rename-column", "files.size=bytes",
    "--keep-table",    "version",
    "--keep-table",    "audit",
    "--after-copy",    "ids.sql",
    "--after-copy",    "note.sql",
};

// Takes the list by value, so appending to it leaves the caller's options, such as the shared
// kUpgradeOptions, unchanged. No install script is passed, so new.sdb has to exist before the
// launch; PrepareUpgrade makes it.
Launch UpgradeLaunch(std::vector<std::string> options) {
  options.insert(options.end(), {"-y", "old.sdb", "new.sdb"});
  return Launch{.arguments = options};
}

// Every option at once, with renames and a kept table, for real and as a dry
// run: the dry run says exactly what the real run says and changes no file.
TEST(UpgradeMaps, FillNewColumnsTransformValuesAndRunTheDataStep) {
  const BothRuns runs = ConvertForRealAndDry(PrepareUpgrade, UpgradeLaunch(kUpgradeOptions));
  const Conversion& run = runs.real;
  EXPECT_EQ(run.status, 0);
  // These lines are looked up wherever they stand. file_url is announced as not transferred
  // although the storage_uri expression reads it: bundles has no column of that name, and being
  // read by an expression does not count as being carried.
  for (const char* line : {
           "[WRN] The following columns do not exist in the new table 'bundles' and will not be "
           "transferred:",
           "[WRN] \tfile_url",
           "[WRN] Table 'files' will be carried into 'bundles'",
           "[WRN] Column 'author' of table 'archive' will be set to first || ' ' || last",
           "[WRN] Column 'server_host' of table 'archive' will be set to 'example.org'",
           "[WRN] Column 'storage_uri' of table 'bundles' will be set to replace(file_url, "
           "'https://cdn.example/', 'r2://')",
           "[WRN] After the copy, ids.sql will run",
           "[WRN] After the copy, note.sql will run",
           "[DBG]   Running after-copy script: ids.sql...",
           "[DBG]   Running after-copy script: note.sql...",
       }) {
    EXPECT_TRUE(Shows(run, line)) << line;
  }
  // The scripts run after the last table, in order, before the success line.
  const Lines ending = Lines{"[DBG]   Running after-copy script: ids.sql...",
                             "[DBG]   Running after-copy script: note.sql...", ""} +
                       kSuccess;
  // kSuccess supplies the last two of the five lines, after the two script lines and the blank
  // one. Comparing the tail as one piece shows that no other line comes between the scripts or
  // after them.
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()), ending);
  // FROM's third archive row was inserted and deleted again, so its counter stands at 3 while its
  // highest id is 2. Finding 3 in TO further down shows that the counter itself was carried and
  // not worked out from the copied rows.
  const std::string to = run.file("new.sdb");
  // The ids come over unchanged. author is first || ' ' || last, so 'Alan' and 'T' give 'Alan T',
  // and the old body arrives in text through its --rename-column.
  EXPECT_EQ(Rows(to, "SELECT * FROM archive"),
            (Lines{"1, 'example.org', 'Ada King', 'hi'", "2, 'example.org', 'Alan T', 'yo'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM bundles"),
            (Lines{"1, 'r2://a.zip', 10", "2, 'r2://b.zip', 20"}));
  // 'budget.theme' exists in neither database beforehand; it is the work of ids.sql on the copied
  // row, so the scripts see the new rows and their changes last.
  EXPECT_EQ(Rows(to, "SELECT * FROM preferences ORDER BY id"),
            (Lines{"'budget.locale', 'de'", "'budget.theme', 'dark'"}));
  // A 15 here would mean that --keep-table version had not held and FROM's row had replaced TO's
  // own.
  EXPECT_EQ(Rows(to, "SELECT * FROM version"), Lines{"16"});
  // 'kept' survives through --keep-table audit, and the script's row stands beside it: keeping a
  // table shields it from the copy, not from an after-copy script.
  EXPECT_EQ(Rows(to, "SELECT * FROM audit"), (Lines{"'kept'", "'upgraded 2 preferences'"}));
  // The counter follows the rows, and the dropped index is back.
  EXPECT_EQ(Rows(to, "SELECT seq FROM sqlite_sequence WHERE name = 'archive'"), Lines{"3"});
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM sqlite_master WHERE name = 'archive_author'"),
            Lines{"1"});
  // FROM is only read, through the expressions too.
  EXPECT_EQ(ReadFile(run.file("old.sdb")), runs.real_before.at("old.sdb"));
}

// The preflight counts a set column as filled, and only that one.
TEST(UpgradeMaps, ARequiredColumnLeftUnsetStillStopsTheRun) {
  // Table bundles gets its rows and its storage_uri here, which leaves archive.author as the one
  // required column that nothing fills. body and size are not renamed, but text and bytes accept
  // NULL and so do not stop the run.
  const Conversion run =
      Convert(PrepareUpgrade,
              UpgradeLaunch({"--set-column", "archive.server_host='example.org'", "--rename-table",
                             "files=bundles", "--set-column", "bundles.storage_uri=file_url"}));
  // The status is 1 and not 2 because the options are well formed and fit both databases; it is
  // the new schema that would refuse the rows.
  EXPECT_EQ(run.status, 1);
  // The count in the message is of rows that would be copied: three were inserted into FROM's
  // archive and one was deleted, which leaves 2.
  EXPECT_TRUE(Shows(run,
                    "[WRN] Column 'author' of the new table 'archive' is NOT NULL without a "
                    "default, and the old table 'archive' has no column for it: each of its 2 rows "
                    "would be refused. Give the column a default in the new schema, carry an old "
                    "column into it with --rename-column archive.OLD=author, or fill it with "
                    "--set-column archive.author=EXPRESSION"));
  // The same sentence for server_host must be absent, because its --set-column counts as filling
  // it. It is written out in full since Shows matches nothing less than the whole line.
  EXPECT_FALSE(Shows(run,
                     "[WRN] Column 'server_host' of the new table 'archive' is NOT NULL "
                     "without a default, and the old table 'archive' has no column for it: "
                     "each of its 2 rows would be refused. Give the column a default in the "
                     "new schema, carry an old column into it with --rename-column "
                     "archive.OLD=server_host, or fill it with --set-column "
                     "archive.server_host=EXPRESSION"));
  // audit is not kept in this run, and a run that goes through empties such a table, as the map
  // file test below shows. The row still being there proves that the stop came before the
  // deletion.
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM audit"), Lines{"'kept'"});
}

// A failing statement of an after-copy script comes after every row has been
// written: it takes all of it back, the truncation too, and names the script
// and the line. For an existing TO, a TO that the run created and a dry run.
TEST(UpgradeMaps, AFailingAfterCopyScriptLeavesToAsItWas) {
  const auto prepare = [](const TempFolder& folder) {
    PrepareUpgrade(folder);
    WriteFile(folder / "bad.sql",
              "UPDATE preferences SET value = 'changed';\n"
              "\n"
              "  UPDATE preferences SET missing = 1;\n");
    WriteFile(folder / "install.sql", kNewSql);
  };
  // ids.sql runs before bad.sql and succeeds, so the rollback has to undo a finished script as
  // well as the half-done one.
  const std::vector<std::string> options = {"--set-column",   "archive.server_host='h'",
                                            "--set-column",   "archive.author=first",
                                            "--rename-table", "files=bundles",
                                            "--set-column",   "bundles.storage_uri=file_url",
                                            "--after-copy",   "ids.sql",
                                            "--after-copy",   "bad.sql"};
  // Both cases expect the same message and differ in the name of the TO file. '<dir>' stands in
  // the transcript where the temporary folder's path would be, and the last part of the SQL error
  // is SQLite's text for the column that bad.sql invents.
  const auto detail = [](const std::string& to) {
    return "The after-copy script failed on the TO database '<dir>/" + to +
           "': SQL script 'bad.sql', line 3: no such column: missing. The TO database holds what "
           "it held before the run.";
  };
  {
    SCOPED_TRACE("an existing TO, for real and as a dry run");
    const BothRuns runs = ConvertForRealAndDry(prepare, UpgradeLaunch(options));
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(Lines(runs.real.transcript.end() - 5, runs.real.transcript.end()),
              Failure("Something went wrong! (Database error)", detail("new.sdb")));
    // The state of the whole folder is compared, not just TO, so a file left behind by the failed
    // run would show too.
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
  {
    SCOPED_TRACE("a TO the run created");
    // The launch is put together by hand because UpgradeLaunch ends with new.sdb and has no place
    // for the install script that follows TO.
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-y", "old.sdb", "created.sdb", "install.sql"});
    // Filled inside the preparation, after the files are written and before the program starts.
    // The folder first becomes known there, and a state taken any earlier would lack the files
    // that the comparison needs.
    FolderState before;
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          prepare(folder);
          before = StateOf(folder.path());
        },
        Launch{.arguments = arguments});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
              Failure("Something went wrong! (Database error)", detail("created.sdb")));
    // created.sdb is not in the earlier state, so equality requires that the run has removed the
    // database it made.
    EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
  }
}

// An after-copy script runs on TO's connection under the script runner's
// guard: it cannot reach FROM, and trying it takes the run back.
TEST(UpgradeMaps, AnAfterCopyScriptCannotReachFrom) {
  FolderState before;
  // files is not carried into bundles here, so no row arrives that would need a storage_uri, and
  // the run gets as far as the script. Its first line succeeds, its second is refused and the
  // DELETE on the third is not reached.
  const Conversion run = Convert(
      [&](const TempFolder& folder) {
        PrepareUpgrade(folder);
        WriteFile(folder / "reach.sql",
                  "UPDATE preferences SET value = 'x';\n"
                  "ATTACH 'old.sdb' AS old;\n"
                  "DELETE FROM old.preferences;\n");
        before = StateOf(folder.path());
      },
      UpgradeLaunch({"--set-column", "archive.server_host='h'", "--set-column",
                     "archive.author=first", "--after-copy", "reach.sql"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
            Failure("Something went wrong! (Database error)",
                    "The after-copy script failed on the TO database '<dir>/new.sdb': SQL script "
                    "'reach.sql', line 2: the statement cannot run inside the open transaction. "
                    "The TO database holds what it held before the run."));
  // Covers both databases at once: FROM still has its preferences, and in TO neither the copy nor
  // the UPDATE on the script's first line remains.
  EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
}

// Every --set-column that cannot work stops the run before anything is
// deleted, with exit status 2 and a message that names the option as given;
// an expression never runs on FROM before it has been checked.
TEST(UpgradeMaps, ASetColumnThatCannotWorkIsAUsageError) {
  // twice.map sets archive.author. It lies in the folder for every case but is read in the two
  // that pass --map, where it collides with the same column set on the command line.
  const auto prepare = [](const TempFolder& folder) {
    PrepareUpgrade(folder);
    WriteFile(folder / "twice.map", "--set-column archive.author=first\n");
  };
  // Each case breaks one rule: the column or table must exist under its new name, FROM must fill
  // the table, a column is set once, and the expression must be a single one that fits FROM's
  // table. A map's options count as given first, so the two --map cases both blame the command
  // line's option, wherever --map stands. file_url fails for archive because it is a column of
  // files.
  const struct {
    std::vector<std::string> options;
    std::string detail;
  } cases[] = {
      {{"--set-column", "archive.nothing=1"},
       "--set-column archive.nothing=1: table 'archive' of the new database has no column "
       "'nothing'"},
      {{"--set-column", "nothing.c=1"},
       "--set-column nothing.c=1: the new database has no table 'nothing'"},
      {{"--set-column", "audit.note='x'"},
       "--set-column audit.note='x': nothing of the old database fills table 'audit'"},
      {{"--set-column", "sqlite_sequence.seq=1"},
       "--set-column sqlite_sequence.seq=1: table 'sqlite_sequence' holds the database's own "
       "counters, which are merged, not set"},
      {{"--keep-table", "archive", "--set-column", "archive.author=first"},
       "--set-column archive.author=first: nothing of the old database fills table 'archive' (it "
       "keeps its rows)"},
      {{"--set-column", "files.storage_uri=1"},
       "--set-column files.storage_uri=1: the new database has no table 'files'"},
      {{"--set-column=archive.author=last", "--set-column", "archive.author=first"},
       "--set-column archive.author=first: column 'author' of table 'archive' is set twice"},
      {{"--map", "twice.map", "--set-column", "archive.author=last"},
       "--set-column archive.author=last: column 'author' of table 'archive' is set twice"},
      {{"--set-column", "archive.author=last", "--map", "twice.map"},
       "--set-column archive.author=last: column 'author' of table 'archive' is set twice"},
      {{"--set-column", "archive.author=1) FROM archive; DROP TABLE archive; --"},
       "--set-column archive.author=1) FROM archive; DROP TABLE archive; --: the expression does "
       "not fit table 'archive' of the old database: it is not one expression: it holds an "
       "unbalanced parenthesis, quote or comment, or a ';'"},
      {{"--set-column", "archive.author=value) FROM preferences /*"},
       "--set-column archive.author=value) FROM preferences /*: the expression does not fit table "
       "'archive' of the old database: it is not one expression: it holds an unbalanced "
       "parenthesis, quote or comment, or a ';'"},
      {{"--set-column", "archive.author=file_url"},
       "--set-column archive.author=file_url: the expression does not fit table 'archive' of the "
       "old database: no such column: file_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    FolderState before;
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          prepare(folder);
          before = StateOf(folder.path());
        },
        UpgradeLaunch(c.options));
    // Status 2 sets these apart from the refusal by the new schema, which ends with 1: here an
    // option itself cannot apply.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
              Failure("Something went wrong!", c.detail));
    // Two of the expressions try to close the SELECT and go on with SQL of their own, one with
    // DROP TABLE archive. An unchanged folder shows that none of it ran on either database.
    EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
  }
}

// What the command line itself refuses is reported before anything starts.
TEST(UpgradeMaps, AMalformedOptionOrMapLineIsAUsageErrorBeforeAnythingStarts) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--set-column", "archive.author"},
       "varnok-convert: '--set-column archive.author': expected TABLE.COLUMN=EXPRESSION"},
      {{"--set-column", "archive.author="},
       "varnok-convert: '--set-column archive.author=': empty expression"},
      {{"--map", "app/bad.map"},
       "varnok-convert: map file 'app/bad.map', line 4: '--set_column' is not an option of a map "
       "file"},
      {{"--map", "app/none.map"},
       "varnok-convert: cannot read map file 'app/none.map': No such file or directory"},
      {{"--after-copy", "missing.sql"},
       "varnok-convert: --after-copy missing.sql: cannot read 'missing.sql': No such file or "
       "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The program is started directly instead of through Convert, so that standard output and
    // standard error land in separate files and can be checked one by one.
    TempFolder folder;
    PrepareUpgrade(folder);
    std::filesystem::create_directory(folder / "app");
    WriteFile(folder / "app/bad.map",
              "# a map with a typo\n\n--set-column archive.server_host='h'\n"
              "--set_column archive.author=first\n");
    // Taken after the last input file is written and before .out and .err exist; those two are
    // left out again when the states are compared.
    const FolderState before = StateOf(folder.path());
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-y", "old.sdb", "new.sdb"});
    const int status =
        RunProgram(Launch{.arguments = arguments}, folder.path(), folder / ".out", folder / ".err");
    EXPECT_EQ(status, 2);
    // Nothing on standard output means that the run had not begun its own report when the
    // arguments were refused.
    EXPECT_EQ(ReadFile(folder / ".out"), "");
    EXPECT_EQ(ReadFile(folder / ".err"), c.message + "\nTry 'varnok-convert --help'.\n");
    EXPECT_TRUE(SameState(before, StateOf(folder.path(), {".out", ".err"})));
  }
}

// A map shipped in the application's folder: comments, blank lines, values
// taken verbatim, a script path relative to the map, and the command line's
// options after the map's.
TEST(UpgradeMaps, AMapFileCarriesTheUpgradeBesideItsScripts) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        PrepareUpgrade(folder);
        std::filesystem::create_directories(folder / "app/steps");
        // The line for server_host ends in CR LF, and the CR must not become part of the
        // expression. The script path has no folder of the working directory in it: steps/ids.sql
        // means app/steps/ids.sql, beside the map.
        WriteFile(folder / "app/upgrade-15-to-16.map",
                  "# Upgrade 15 -> 16.\n"
                  "\n"
                  "--set-column archive.server_host='localhost'\r\n"
                  "   # indented comment\n"
                  "--set-column archive.author=upper(first) || ' ' || last\n"
                  "--rename-table files=bundles\n"
                  "--set-column bundles.storage_uri=replace(file_url, 'https://cdn.example/', "
                  "'r2://')\n"
                  "--after-copy steps/ids.sql\n");
        std::filesystem::rename(folder / "ids.sql", folder / "app/steps/ids.sql");
        // A decoy under the name that the path would have if it were taken from the working
        // folder. It fails when run, so status 0 shows that the map's own script was chosen.
        WriteFile(folder / "ids.sql", "SELECT RAISE(FAIL, 'the wrong ids.sql ran');");
      },
      Launch{.arguments = {"--after-copy", "note.sql", "-y", "--map", "app/upgrade-15-to-16.map",
                           "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(
      Shows(run, "[WRN] Column 'server_host' of table 'archive' will be set to 'localhost'"));
  EXPECT_TRUE(Shows(run, "[WRN] After the copy, app/steps/ids.sql will run"));
  // note.sql stands before --map on the command line and still runs second, because a map's
  // scripts go ahead of the command line's.
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
            (Lines{"[DBG]   Running after-copy script: app/steps/ids.sql...",
                   "[DBG]   Running after-copy script: note.sql...", ""} +
             kSuccess));
  const std::string to = run.file("new.sdb");
  // This map does not rename body or size, so the queries name the columns it sets. upper()
  // applies to first alone, which gives 'ADA King'.
  EXPECT_EQ(Rows(to, "SELECT server_host, author FROM archive"),
            (Lines{"'localhost', 'ADA King'", "'localhost', 'ALAN T'"}));
  EXPECT_EQ(Rows(to, "SELECT storage_uri FROM bundles"), (Lines{"'r2://a.zip'", "'r2://b.zip'"}));
  // Without --keep-table audit the old note is emptied out before the copy, and the script's row
  // is the one left. The 2 again depends on ids.sql having run first.
  EXPECT_EQ(Rows(to, "SELECT * FROM audit"), (Lines{"'upgraded 2 preferences'"}));
}

// The README's walk-through: the example database upgraded with the map file
// its authors ship beside the install script.
TEST(UpgradeMaps, TheWalkThroughUpgradesWithItsMapFile) {
  // Here TO does not exist yet and is built by the install script, the third path. The map and its
  // script are read from the example folder, not from the working folder.
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        OpenDatabase(folder / "old.sdb")->ExecuteFile(ExampleFile("old_version.sql"));
      },
      Launch{.arguments = {"-y", "--map", ExampleFile("upgrade/upgrade-1-to-2.map"), "old.sdb",
                           "new.sdb", ExampleFile("upgrade/install.sql")}});
  EXPECT_EQ(run.status, 0);
  // The elements are spelled as std::string because the last one is a concatenation, and a braced
  // list in a range-for needs one common type.
  for (const std::string& line : {
           std::string("[WRN] Table 'items' will be carried into 'inventory'"),
           std::string("[WRN] Column 'password_hash' of table 'accounts' will be set to 'md5:' || "
                       "password"),
           std::string("[WRN] Column 'realm' of table 'accounts' will be set to 'eu-1'"),
           "[WRN] After the copy, " + ExampleFile("upgrade/upgrade-1-to-2.sql") + " will run",
       }) {
    EXPECT_TRUE(Shows(run, line)) << line;
  }
  const std::string to = run.file("new.sdb");
  // The expression puts 'md5:' in front of the old password column's text and computes nothing, so
  // the rest of the value is what FROM held.
  EXPECT_EQ(Rows(to, "SELECT id, name, password_hash, realm FROM accounts"),
            (Lines{"1, 'mira', 'md5:5f4dcc3b', 'eu-1'", "2, 'tomas', 'md5:9b74c989', 'eu-1'",
                   "3, 'quinn', 'md5:e99a18c4', 'eu-1'"}));
  EXPECT_EQ(Rows(to, "SELECT kind FROM inventory"), (Lines{"'sword'", "'potion'", "'shield'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM version"), Lines{"2"});
  // The counter reads 4 while the highest account id is 3, so it cannot have been derived from the
  // copied rows.
  EXPECT_EQ(Rows(to, "SELECT seq FROM sqlite_sequence WHERE name = 'accounts'"), Lines{"4"});
}

}  // namespace
