// After-copy scripts and --set-column expressions that try to reach past
// what the tool promises: make SQLite jump through a pointer of their choice,
// edit the schema table or a full-text index's shadow tables behind SQLite's
// back, load an extension, or name something that is no script file. Each is
// stopped, a script inside the run's one transaction (exit status 1, TO byte
// for byte as before), an expression or a script path before anything is
// deleted (exit status 2), and none of them crashes the tool.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

// Preferences and a full-text index of notes, the same tables in both, so
// that the index travels as stored; TO's audit keeps its rows.
const char kOldSql[] = R"sql(
  CREATE TABLE prefs (id TEXT PRIMARY KEY, value TEXT);
  INSERT INTO prefs VALUES ('theme', 'dark'), ('locale', 'de');
  CREATE VIRTUAL TABLE notes USING fts5 (title, body);
  INSERT INTO notes VALUES ('raid', 'meet at the north gate'), ('trade', 'sell the gems');
)sql";

const char kNewSql[] = R"sql(
  CREATE TABLE prefs (id TEXT PRIMARY KEY, value TEXT);
  CREATE VIRTUAL TABLE notes USING fts5 (title, body);
  INSERT INTO notes VALUES ('stale', 'a note of the new install');
  CREATE TABLE audit (note TEXT);
  INSERT INTO audit VALUES ('kept');
)sql";

void PrepareDatabases(const TempFolder& folder) {
  MakeDatabase(folder / "old.sdb", kOldSql);
  MakeDatabase(folder / "new.sdb", kNewSql);
}

Launch RunWith(std::vector<std::string> options) {
  options.insert(options.begin(), {"--keep-table", "audit"});
  options.insert(options.end(), {"-y", "old.sdb", "new.sdb"});
  return Launch{.arguments = options};
}

bool Shows(const Conversion& run, const std::string& line) {
  return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
}

// What the hostile scripts leave when a run completes: the run's result.
std::string IntegrityOf(const std::string& file) {
  const std::vector<std::string> rows = Rows(file, "PRAGMA integrity_check");
  return rows.size() == 1 ? rows[0] : std::to_string(rows.size()) + " findings";
}

// Each script runs after every row has been copied, the full-text index
// carried as stored among them; its refused statement takes the whole run
// back.
TEST(HostileScripts, AScriptThatReachesPastSqlFailsAndLeavesToAsItWas) {
  const std::string kTokenizer =
      "the script may not call fts3_tokenizer(), which the tool does "
      "not run";
  const struct {
    const char* name;
    std::string script;
    int line;
    std::string reason;
  } cases[] = {
      {"a tokenizer registered at an address of the script's choice",
       "UPDATE prefs SET value = 'changed';\n"
       "SELECT fts3_tokenizer('simple', x'4141414141414141');\n"
       "CREATE VIRTUAL TABLE jump USING fts3 (body);\n"
       "INSERT INTO jump VALUES ('through the pointer');\n",
       2, kTokenizer},
      {"the address of the tokenizer read out",
       "INSERT INTO audit SELECT hex(fts3_tokenizer('simple'));\n", 1, kTokenizer},
      {"an extension loaded",
       "UPDATE prefs SET value = 'changed';\nSELECT load_extension('/nonexistent/lib.so');\n", 2,
       "the script may not call load_extension(), which the tool does not run"},
      {"the schema table edited",
       "UPDATE prefs SET value = 'changed';\n"
       "PRAGMA writable_schema = ON;\n"
       "UPDATE sqlite_master SET sql = 'CREATE TABLE prefs (id TEXT PRIMARY KEY, value TEXT NOT "
       "NULL)' WHERE name = 'prefs';\n",
       3, "table sqlite_master may not be modified"},
      {"the carried index's shadow tables written",
       "UPDATE prefs SET value = 'changed';\nDELETE FROM notes_data WHERE id > 10;\n", 2,
       "table notes_data may not be modified"},
      {"the journal switched off", "PRAGMA journal_mode = OFF;\nUPDATE prefs SET value = 'x';\n", 1,
       "the statement cannot run inside the open transaction"},
      {"the CHECK constraints switched off to let a refused row in",
       "CREATE TABLE checked (v CHECK (v > 0));\n"
       "PRAGMA ignore_check_constraints = ON;\n"
       "INSERT INTO checked VALUES (-1);\n",
       2,
       "the script may not set PRAGMA ignore_check_constraints, which would let rows past the "
       "schema's CHECK constraints"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderState before;
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          PrepareDatabases(folder);
          WriteFile(folder / "hostile.sql", c.script);
          before = StateOf(folder.path());
        },
        RunWith({"--after-copy", "hostile.sql"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Shows(run, "[DBG]   Running after-copy script: hostile.sql..."));
    EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
              Failure("Something went wrong! (Database error)",
                      "The after-copy script failed on the TO database '<dir>/new.sdb': SQL script "
                      "'hostile.sql', line " +
                          std::to_string(c.line) + ": " + c.reason +
                          ". The TO database holds what it held before the run."));
    EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
    EXPECT_EQ(IntegrityOf(run.file("new.sdb")), "'ok'");
  }
}

// The defences do not stand in a legitimate script's way: it writes the
// full-text table through the module, which keeps its own shadow tables, on
// top of the index carried as stored.
TEST(HostileScripts, AScriptStillWritesTheCarriedIndexThroughItsTable) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        PrepareDatabases(folder);
        WriteFile(folder / "notes.sql",
                  "INSERT INTO notes VALUES ('upgrade', 'the gate moved north');\n"
                  "INSERT INTO audit SELECT 'gate: ' || count(*) FROM notes WHERE notes MATCH "
                  "'gate';\n");
      },
      RunWith({"--after-copy", "notes.sql"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.transcript.end() - 2, run.transcript.end()), kSuccess);
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT title FROM notes WHERE notes MATCH 'gate' ORDER BY rowid"),
            (Lines{"'raid'", "'upgrade'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM audit"), (Lines{"'kept'", "'gate: 2'"}));
  MakeDatabase(to, "INSERT INTO notes (notes) VALUES ('integrity-check')");
  EXPECT_EQ(IntegrityOf(to), "'ok'");
}

// An expression that calls a refused function is found with the other
// expressions' faults, before the confirmation: nothing is deleted, and the
// message names the option and the function.
TEST(HostileScripts, AnExpressionCallingARefusedFunctionIsAUsageError) {
  const struct {
    std::string expression;
    std::string function;
  } cases[] = {
      {"load_extension('/nonexistent/lib.so')", "load_extension"},
      {"coalesce(value, Load_Extension('x', 'entry'))", "load_extension"},
      {"fts3_tokenizer('simple', x'4141414141414141')", "fts3_tokenizer"},
      {"(SELECT hex(fts3_tokenizer('simple')))", "fts3_tokenizer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string option = "--set-column prefs.value=" + c.expression;
    FolderState before;
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          PrepareDatabases(folder);
          before = StateOf(folder.path());
        },
        RunWith({"--set-column", "prefs.value=" + c.expression}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
              Failure("Something went wrong!",
                      option +
                          ": the expression does not fit table 'prefs' of the old database: "
                          "it calls " +
                          c.function + "(), which the tool does not run"));
    EXPECT_FALSE(Shows(run, kConfirm.back()));
    EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
  }
}

// A script path that names no readable regular file stops the run as the
// arguments are read: neither FROM nor TO is looked at (a FROM that does not
// exist is not reported, a TO that does not exist is not created), and a
// FIFO is not waited on.
TEST(HostileScripts, AScriptPathThatIsNoFileStopsTheRunBeforeAnythingOpens) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--after-copy", "steps"}, "--after-copy steps: cannot read 'steps': it is a folder"},
      {{"--after-copy=fifo.sql"},
       "--after-copy=fifo.sql: cannot read 'fifo.sql': it is not a regular file"},
      {{"--after-copy", "/dev/null"},
       "--after-copy /dev/null: cannot read '/dev/null': it is not a regular file"},
      {{"--after-copy", "steps/none.sql"},
       "--after-copy steps/none.sql: cannot read 'steps/none.sql': No such file or directory"},
      {{"--map", "app/up.map"},
       "--after-copy steps (map file 'app/up.map', line 2): cannot read 'app/steps': it is a "
       "folder"},
      {{"--after-copy", "fix.sql", "--after-copy", "fifo.sql", "--after-copy", "steps"},
       "--after-copy fifo.sql: cannot read 'fifo.sql': it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    std::filesystem::create_directories(folder / "steps");
    std::filesystem::create_directories(folder / "app/steps");
    ASSERT_EQ(mkfifo((folder / "fifo.sql").c_str(), 0600), 0);
    WriteFile(folder / "fix.sql", "UPDATE prefs SET value = 'x';\n");
    WriteFile(folder / "app/up.map", "--keep-table audit\n--after-copy steps\n");
    // A FIFO is left out: reading it would wait for a writer.
    const FolderState before = StateOf(folder.path(), {"fifo.sql"});
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-y", "missing.sdb", "created.sdb"});
    const int status =
        RunProgram(Launch{.arguments = arguments}, folder.path(), folder / ".out", folder / ".err");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ReadFile(folder / ".out"), "");
    EXPECT_EQ(ReadFile(folder / ".err"),
              "varnok-convert: " + c.message + "\nTry 'varnok-convert --help'.\n");
    EXPECT_TRUE(SameState(before, StateOf(folder.path(), {".out", ".err", "fifo.sql"})));
  }
}

}  // namespace
