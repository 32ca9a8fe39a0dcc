// Nothing of TO is deleted that the operator did not knowingly give up: the
// report counts every row that will go before the confirmation, a run that
// would copy nothing is refused before anything is deleted, a declined run
// leaves no installed schema behind to be taken for the right one next time,
// and the copies of dry runs that never finished do not pile up beside TO.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

constexpr char kFailure[] = "Something went wrong!";

// `rows` rows of `width` characters each for `table`.
std::string Filled(const std::string& table, int rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO " + table + " SELECT i, 'row ' || i FROM n;";
}

const char kOldAccounts[] =
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
    "INSERT INTO accounts (name) VALUES ('mira'), ('tomas'), ('quinn');";

// ---------------------------------------------------------------- the rows TO loses

// TO has tables of its own besides the one FROM fills: the forum of the new
// version, say, already in use. The report names each table whose rows the
// run deletes and how many, and the sum, while there is still time to say no.
TEST(TargetLoss, CountsTheRowsItWillDeleteBeforeTheConfirmation) {
  const auto prepare = [](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", kOldAccounts);
    MakeDatabase(folder / "new.sdb",
                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                 "INSERT INTO accounts (name) VALUES ('first of its own');"
                 "CREATE TABLE comments (id INTEGER PRIMARY KEY, body TEXT);"
                 "CREATE TABLE drafts (id INTEGER PRIMARY KEY, body TEXT);"
                 "CREATE TABLE posts (id INTEGER PRIMARY KEY, body TEXT);" +
                     Filled("comments", 200) + Filled("posts", 50));
  };
  const Lines all_counted = {
      "[WRN] Table 'accounts' of the TO database holds 1 row; it will be DELETED",
      "[WRN] Table 'comments' of the TO database holds 200 rows; they will be DELETED",
      "[WRN] Table 'posts' of the TO database holds 50 rows; they will be DELETED",
      "[WRN] In all 251 rows of the TO database will be DELETED",
  };
  struct Case {
    const char* name;
    Launch launch;
    Lines report;
    int status;
    Lines posts_after;
  };
  const Case cases[] = {
      {"declined", Launch{.input = "old.sdb\nnew.sdb\nn\n\n"}, all_counted, 1, {"50"}},
      {"--yes", Launch{.arguments = {"--yes", "old.sdb", "new.sdb"}}, all_counted, 0, {"0"}},
      {"a kept table is no loss",
       Launch{.arguments = {"--keep-table", "posts", "--yes", "old.sdb", "new.sdb"}},
       {"[WRN] Table 'posts' keeps its rows and receives none from the old database",
        "[WRN] Table 'accounts' of the TO database holds 1 row; it will be DELETED",
        "[WRN] Table 'comments' of the TO database holds 200 rows; they will be DELETED",
        "[WRN] In all 201 rows of the TO database will be DELETED"},
       0,
       {"50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BothRuns runs = ConvertForRealAndDry(prepare, c.launch);
    const Conversion& real = runs.real;
    EXPECT_EQ(real.status, c.status);
    const Lines until_confirmation = Choose("old.sdb", "new.sdb") + kOpening + c.report + kConfirm;
    ASSERT_GE(real.transcript.size(), until_confirmation.size());
    EXPECT_EQ(Lines(real.transcript.begin(),
                    real.transcript.begin() + static_cast<long>(until_confirmation.size())),
              until_confirmation);
    if (c.status == 1) {
      EXPECT_EQ(real.transcript,
                until_confirmation + AskedToEnd(Failure(kFailure,
                                                        "Conversion cancelled: nothing was "
                                                        "deleted.")));
      EXPECT_TRUE(SameState(runs.real_before, StateOf(real.folder->path())));
    } else {
      EXPECT_EQ(Rows(real.file("new.sdb"), "SELECT name FROM accounts ORDER BY id"),
                (Lines{"'mira'", "'tomas'", "'quinn'"}));
      EXPECT_EQ(Rows(real.file("new.sdb"), "SELECT count(*) FROM comments"), Lines{"0"});
    }
    EXPECT_EQ(Rows(real.file("new.sdb"), "SELECT count(*) FROM posts"), c.posts_after);
  }
}

// ---------------------------------------------------------------- runs that copy nothing

// A TO that has nothing in common with FROM is the wrong file, and an install
// script that makes no table is the wrong script: either way the run could
// only delete. It is refused before the confirmation, TO is left as it was,
// and a TO that the run made does not stay behind.
TEST(TargetLoss, RefusesARunThatWouldCopyNothing) {
  const std::string from_sql =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO accounts VALUES (1, 'mira'), (2, 'tomas');"
      "CREATE TABLE characters (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO characters VALUES (1, 'Arwen');";
  const Lines missing = {
      "[WRN] The following tables do not exist in the new database and will not be "
      "transferred:",
      "[WRN] \taccounts",
      "[WRN] \tcharacters",
  };
  const std::string nothing_to_convert =
      "Nothing to convert: no table of the FROM database has a place in the TO database; "
      "nothing was deleted.";
  const std::string no_table =
      "The install script '<dir>/install.sql' created no table in the TO database "
      "'<dir>/new.sdb'; nothing was converted.";
  const Lines installed = Choose("old.sdb", "new.sdb") + kOpening + kInstallPrompt +
                          Selected("install.sql") + Lines{"[DBG] Installing..."};
  const Lines read_again = {"[DBG] Getting new TO database information", ""};
  struct Case {
    const char* name;
    const char* to_sql;  // nullptr: no TO file; "": an empty file
    const char* script;
    Lines transcript;
  };
  const Case cases[] = {
      {"an existing TO without a table of FROM",
       "CREATE TABLE comments (id INTEGER PRIMARY KEY, body TEXT);"
       "CREATE TABLE posts (id INTEGER PRIMARY KEY, body TEXT);"
       "INSERT INTO comments VALUES (1, 'first'), (2, 'second');"
       "INSERT INTO posts VALUES (1, 'hello');",
       "",
       Choose("old.sdb", "new.sdb") + kOpening + missing +
           Lines{"[WRN] Table 'comments' of the TO database holds 2 rows; they will be DELETED",
                 "[WRN] Table 'posts' of the TO database holds 1 row; it will be DELETED",
                 "[WRN] In all 3 rows of the TO database will be DELETED"} +
           AskedToEnd(Failure(kFailure, nothing_to_convert))},
      {"a script without a table of FROM", nullptr,
       "CREATE TABLE posts (id INTEGER PRIMARY KEY, body TEXT);\n",
       installed + read_again + missing + AskedToEnd(Failure(kFailure, nothing_to_convert))},
      {"a script that only selects", nullptr, "SELECT 1;\n",
       installed + Lines{read_again[0]} + AskedToEnd(Failure(kFailure, no_table))},
      {"a script that only makes a view", nullptr, "CREATE VIEW answer AS SELECT 42;\n",
       installed + Lines{read_again[0]} + AskedToEnd(Failure(kFailure, no_table))},
      {"a script of comments", nullptr,
       "-- the tables come with the next version\n/* nothing yet */\n",
       installed + Lines{read_again[0]} + AskedToEnd(Failure(kFailure, no_table))},
      {"a script of '#' lines", nullptr, "# schema version 3\n# nothing yet\n",
       installed + Lines{read_again[0]} + AskedToEnd(Failure(kFailure, no_table))},
      {"an empty TO file and a script that only selects", "", "SELECT 1;\n",
       installed + Lines{read_again[0]} + AskedToEnd(Failure(kFailure, no_table))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&](const TempFolder& folder) {
      MakeDatabase(folder / "old.sdb", from_sql);
      WriteFile(folder / "install.sql", c.script);
      if (c.to_sql != nullptr && *c.to_sql == '\0') {
        WriteFile(folder / "new.sdb", "");
      } else if (c.to_sql != nullptr) {
        MakeDatabase(folder / "new.sdb", c.to_sql);
      }
    };
    // An Enter for every question that could come: none of them may be asked.
    const BothRuns runs =
        ConvertForRealAndDry(prepare, Launch{.input = "old.sdb\nnew.sdb\ninstall.sql\n\n\n"});
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(runs.real.transcript, c.transcript);
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

// An empty TO that existed before the run stays, but without what a script
// that made no table put into it.
TEST(TargetLoss, AnEmptyTargetKeepsNothingOfAScriptWithoutTables) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        MakeDatabase(folder / "old.sdb", kOldAccounts);
        WriteFile(folder / "install.sql", "CREATE VIEW answer AS SELECT 42;\n");
        WriteFile(folder / "new.sdb", "");
      },
      "old.sdb\nnew.sdb\ninstall.sql\n\n\n");
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.transcript.size(), 6u);
  EXPECT_EQ(Lines(run.transcript.end() - 6, run.transcript.end()),
            AskedToEnd(Failure(
                kFailure,
                "The install script '<dir>/install.sql' created no table in the TO database "
                "'<dir>/new.sdb'; nothing was converted.")));
  ASSERT_TRUE(std::filesystem::exists(run.file("new.sdb")));
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT type, name FROM sqlite_master"), Lines{});
}

// ---------------------------------------------------------------- declining after an install

struct Ended {
  int status = -1;
  int end_signal = 0;
  Lines transcript;
};

// The program in `folder` to its end, both streams in one transcript.
Ended RunIn(const TempFolder& folder, Launch launch) {
  launch.folder = folder.path();
  Program program(launch);
  Ended run;
  EXPECT_TRUE(program.Ends());
  run.status = program.exit_status();
  run.end_signal = program.end_signal();
  run.transcript = Transcript(program.output(), folder.path());
  return run;
}

bool Shows(const Lines& transcript, const std::string& line) {
  return std::find(transcript.begin(), transcript.end(), line) != transcript.end();
}

// The operator picked the wrong script and said no at the confirmation.
// Whatever that script installed must not stay in TO: the next run would
// find tables there, skip the install, and convert into the wrong schema.
TEST(TargetLoss, DecliningAfterTheInstallTakesTheInstallBack) {
  const char kWrongScript[] =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);\n"
      "CREATE TABLE wrong_table (x);\n"
      "CREATE VIEW wrong_view AS SELECT name FROM accounts;\n"
      "CREATE INDEX wrong_index ON accounts (name);\n"
      "CREATE TRIGGER wrong_trigger AFTER INSERT ON accounts BEGIN SELECT 1; END;\n";
  const char kRightScript[] =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, email TEXT);\n"
      "CREATE TABLE right_table (x);\n";
  enum class Decline { kLetter, kEndOfInput, kSignal };
  struct Case {
    const char* name;
    Decline decline;
    bool to_existed;  // as an empty file
    int signal_number = 0;
  };
  const Case cases[] = {
      {"'n', TO made by the run", Decline::kLetter, false},
      {"end of input, TO made by the run", Decline::kEndOfInput, false},
      {"Ctrl-C, TO made by the run", Decline::kSignal, false, SIGINT},
      {"SIGTERM, TO made by the run", Decline::kSignal, false, SIGTERM},
      {"'n', an empty TO", Decline::kLetter, true},
      {"end of input, an empty TO", Decline::kEndOfInput, true},
      {"Ctrl-C, an empty TO", Decline::kSignal, true, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    MakeDatabase(folder / "old.sdb", kOldAccounts);
    WriteFile(folder / "wrong.sql", kWrongScript);
    WriteFile(folder / "right.sql", kRightScript);
    if (c.to_existed) {
      WriteFile(folder / "new.sdb", "");
    }
    const Lines until_confirmation =
        Choose("old.sdb", "new.sdb") + kOpening + kInstallPrompt + Selected("wrong.sql") +
        Lines{"[DBG] Installing...", "[DBG] Getting new TO database information", "",
              "[WRN] Table 'accounts' of the TO database has triggers; they will run for each row "
              "the conversion deletes from it or copies into it"} +
        kConfirm;
    const std::string answers = "old.sdb\nnew.sdb\nwrong.sql\n";
    if (c.decline == Decline::kSignal) {
      Program program(Launch{.folder = folder.path(), .input = answers, .open_input = true});
      ASSERT_TRUE(program.Shows("hit enter"));
      program.Signal(c.signal_number);
      ASSERT_TRUE(program.Ends());
      EXPECT_NE(program.exit_status(), 0);
      EXPECT_EQ(program.output().find("Database copy successful!"), std::string::npos);
    } else {
      const Ended declined =
          RunIn(folder, Launch{.input = answers + (c.decline == Decline::kLetter ? "n\n\n" : "")});
      EXPECT_EQ(declined.status, 1);
      EXPECT_EQ(declined.transcript,
                until_confirmation +
                    AskedToEnd(Failure(kFailure, "Conversion cancelled: nothing was deleted.")));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "new.sdb-journal"));
    if (c.to_existed) {
      // The script's AUTOINCREMENT made sqlite_sequence, which SQLite does
      // not let anyone drop; the run below shows whether it is in the way.
      ASSERT_TRUE(std::filesystem::exists(folder / "new.sdb"));
      EXPECT_EQ(Rows(folder / "new.sdb",
                     "SELECT type, name FROM sqlite_master WHERE name <> 'sqlite_sequence'"),
                Lines{});
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder / "new.sdb"));
    }

    // The run with the right script installs that script.
    const Ended again = RunIn(folder, Launch{.input = "old.sdb\nnew.sdb\nright.sql\n\n\n"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(Shows(again.transcript, "[DBG] Selected file: <dir>/right.sql"));
    EXPECT_EQ(Rows(folder / "new.sdb",
                   "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' "
                   "ORDER BY name"),
              (Lines{"'table', 'accounts'", "'table', 'right_table'"}));
    EXPECT_EQ(Rows(folder / "new.sdb", "SELECT * FROM accounts ORDER BY id"),
              (Lines{"1, 'mira', NULL", "2, 'tomas', NULL", "3, 'quinn', NULL"}));
  }
}

// ---------------------------------------------------------------- copies of dry runs

constexpr char kCopyPrefix[] = ".new.sdb.dry-run-";

// FROM with enough rows that a copy can be caught in the middle; TO with rows
// of its own.
void PrepareForDryRuns(const TempFolder& folder) {
  MakeDatabase(folder / "old.sdb",
               "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);" + Filled("big", 100000));
  MakeDatabase(folder / "new.sdb",
               "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
               "INSERT INTO big VALUES (1, 'of its own');");
}

// The copy among `names` (the others are its journals).
std::string CopyAmong(const std::vector<std::string>& names) {
  return names.empty() ? "" : *std::min_element(names.begin(), names.end());
}

// A dry run that was killed leaves its copy of TO beside TO, where nothing
// else will ever remove it; the next run on that TO does, and says so.
TEST(TargetLoss, RemovesTheCopyOfADryRunThatWasKilled) {
  struct Case {
    const char* name;
    const char* input;      // of the dry run that is killed
    const char* killed_at;  // what it had shown
    std::vector<std::string> next_run;
  };
  const std::vector<std::string> real = {"--yes", "old.sdb", "new.sdb"};
  const std::vector<std::string> dry = {"--dry-run", "--yes", "old.sdb", "new.sdb"};
  const Case cases[] = {
      {"killed at the confirmation, then a real run", "", "hit enter", real},
      {"killed at the confirmation, then a dry run", "", "hit enter", dry},
      {"killed in the copy, then a real run", "\n", "Copying rows 2001 to 3001", real},
      {"killed in the copy, then a dry run", "\n", "Copying rows 2001 to 3001", dry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    PrepareForDryRuns(folder);
    const std::string to_before = ReadFile(folder / "new.sdb");
    {
      Program killed(Launch{.folder = folder.path(),
                            .input = c.input,
                            .arguments = {"--dry-run", "old.sdb", "new.sdb"},
                            .open_input = true});
      ASSERT_TRUE(killed.Shows(c.killed_at));
      killed.Signal(SIGKILL);
      ASSERT_TRUE(killed.Ends());
      ASSERT_EQ(killed.end_signal(), SIGKILL);
    }
    const std::string copy = CopyAmong(NamesStartingWith(folder.path(), kCopyPrefix));
    ASSERT_NE(copy, "") << "the killed dry run left no copy";

    const Ended next = RunIn(folder, Launch{.arguments = c.next_run});
    EXPECT_EQ(next.status, 0);
    const Lines start =
        Choose("old.sdb", "new.sdb") +
        Lines{"[WRN] Removed '<dir>/" + copy + "', the copy of a dry run that did not finish"} +
        kOpening;
    ASSERT_GE(next.transcript.size(), start.size());
    EXPECT_EQ(
        Lines(next.transcript.begin(), next.transcript.begin() + static_cast<long>(start.size())),
        start);
    EXPECT_EQ(NamesStartingWith(folder.path(), kCopyPrefix), std::vector<std::string>{});
    if (c.next_run == dry) {
      EXPECT_EQ(ReadFile(folder / "new.sdb"), to_before);
    } else {
      EXPECT_EQ(Rows(folder / "new.sdb", "SELECT count(*) FROM big"), Lines{"100000"});
    }
  }
}

// The copy of a dry run on another TO in the same folder, whose name begins
// with this TO's, belongs to that TO: a run on this one leaves it, and the
// next run on that one removes it.
TEST(TargetLoss, LeavesTheCopyOfAnotherTargetsDryRun) {
  const TempFolder folder;
  PrepareForDryRuns(folder);
  std::filesystem::copy_file(folder / "new.sdb", folder / "new.sdb.old");
  {
    Program killed(Launch{.folder = folder.path(),
                          .arguments = {"--dry-run", "old.sdb", "new.sdb.old"},
                          .open_input = true});
    ASSERT_TRUE(killed.Shows("hit enter"));
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.Ends());
  }
  const std::vector<std::string> copies = NamesStartingWith(folder.path(), ".new.sdb.old.dry-run-");
  ASSERT_EQ(copies.size(), 1u);

  const Ended other = RunIn(folder, Launch{.arguments = {"--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(other.status, 0);
  for (const std::string& line : other.transcript) {
    EXPECT_FALSE(line.starts_with("[WRN] Removed")) << line;
  }
  EXPECT_EQ(NamesStartingWith(folder.path(), ".new.sdb.old.dry-run-"), copies);

  const Ended own =
      RunIn(folder, Launch{.arguments = {"--dry-run", "--yes", "old.sdb", "new.sdb.old"}});
  EXPECT_EQ(own.status, 0);
  EXPECT_TRUE(Shows(own.transcript, "[WRN] Removed '<dir>/" + copies[0] +
                                        "', the copy of a dry run that did not finish"));
  EXPECT_EQ(NamesStartingWith(folder.path(), ".new.sdb.old.dry-run-"), std::vector<std::string>{});
}

// A dry run that waits at its confirmation is alive: another run on the same
// TO meanwhile leaves its copy alone, and it ends as it would have.
TEST(TargetLoss, LeavesTheCopyOfADryRunThatStillRuns) {
  for (const bool next_is_dry : {false, true}) {
    SCOPED_TRACE(next_is_dry ? "then a dry run" : "then a real run");
    const TempFolder folder;
    PrepareForDryRuns(folder);
    Program waiting(Launch{.folder = folder.path(),
                           .arguments = {"--dry-run", "old.sdb", "new.sdb"},
                           .open_input = true});
    ASSERT_TRUE(waiting.Shows("hit enter"));
    const std::vector<std::string> copies = NamesStartingWith(folder.path(), kCopyPrefix);
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy_before = ReadFile(folder / copies[0]);

    std::vector<std::string> arguments = {"--yes", "old.sdb", "new.sdb"};
    if (next_is_dry) {
      arguments.insert(arguments.begin(), "--dry-run");
    }
    const Ended next = RunIn(folder, Launch{.arguments = arguments});
    EXPECT_EQ(next.status, 0);
    for (const std::string& line : next.transcript) {
      EXPECT_FALSE(line.starts_with("[WRN] Removed")) << line;
    }
    EXPECT_EQ(NamesStartingWith(folder.path(), kCopyPrefix), copies);
    EXPECT_TRUE(ReadFile(folder / copies[0]) == copy_before) << "the waiting run's copy changed";

    waiting.Type("\n\n");
    ASSERT_TRUE(waiting.Ends());
    EXPECT_EQ(waiting.exit_status(), 0);
    const Lines transcript = Transcript(waiting.output(), folder.path());
    EXPECT_EQ(Lines(transcript.end() - 4, transcript.end()), AskedToEnd(kSuccess) + kDryRunEnding);
    EXPECT_EQ(NamesStartingWith(folder.path(), kCopyPrefix), std::vector<std::string>{});
  }
}

}  // namespace
