// The command line around the dialogue: paths that answer their prompts,
// --yes for a run that reads nothing, --dry-run that writes nothing, --quiet,
// and Ctrl-C during the copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

const std::vector<std::string> kExampleArguments = {"old.sdb", "new.sdb", "install.sql"};

// Every file of the folder with its bytes, so that "nothing was written" can
// be checked whole: no file changed, none added, none removed.
std::map<std::string, std::string> FolderContent(const std::string& folder) {
  std::map<std::string, std::string> content;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".log")) {
      continue;
    }
    content[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return content;
}

TEST(Options, ArgumentsAndYesRunWithoutReadingAnything) {
  const Conversion run = Convert(
      PrepareExample,
      Launch{.arguments = {"--yes", "old.sdb", "new.sdb", "install.sql"}, .closed_input = true});
  EXPECT_EQ(run.status, 0);
  const Lines& t = run.transcript;
  ASSERT_GE(t.size(), 10u);
  EXPECT_EQ(Lines(t.begin(), t.begin() + 10), Choose("old.sdb", "new.sdb"));
  EXPECT_NE(std::find(t.begin(), t.end(), "[DBG] Selected file: <dir>/install.sql"), t.end());
  EXPECT_EQ(Lines(t.end() - 2, t.end()), kSuccess);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT name FROM accounts ORDER BY id"),
            (Lines{"'mira'", "'tomas'", "'quinn'"}));
}

TEST(Options, PathsNotGivenAreAskedFor) {
  const Conversion run = Convert(
      PrepareExample, Launch{.input = "install.sql\n\n\n", .arguments = {"old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT count(*) FROM characters"), Lines{"3"});
}

TEST(Options, ARejectedPathArgumentEndsTheRun) {
  const Conversion run = Convert(
      PrepareExample, Launch{.input = "old.sdb\nnew.sdb\n\n\n", .arguments = {"missing.sdb"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript, kBanner + kFromPrompt +
                                Lines{"[WRN] File not found: <dir>/missing.sdb"} +
                                AskedToEnd(Cancelled()));
  EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
}

// -y answers the closing wait too, and prints nothing for it: whatever the
// outcome, its line is on neither stream, and the run ends with its input
// left open, as at a keyboard where nobody types. Without -y it is asked
// once, on standard output.
TEST(Options, YesAnswersTheClosingWaitWithoutPrintingIt) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    int asked;  // times the closing line is on standard output
  };
  const Case cases[] = {
      {"a success with -y", {"-y", "old.sdb", "new.sdb", "install.sql"}, "", 0, 0},
      {"a dry run with -y", {"-y", "-n", "old.sdb", "new.sdb", "install.sql"}, "", 0, 0},
      {"a failure with -y", {"-y", "missing.sdb", "new.sdb"}, "", 1, 0},
      {"a success without -y", kExampleArguments, "\n\n", 0, 1},
      {"a failure without -y", {"missing.sdb", "new.sdb"}, "\n", 1, 1},
  };
  const auto times = [](const std::string& text) {
    int found = 0;
    for (size_t at = 0; (at = text.find("Press enter to end program", at)) != std::string::npos;
         ++at) {
      ++found;
    }
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    PrepareExample(folder);
    const int status = RunProgram(
        Launch{.input = c.input, .arguments = c.arguments, .open_input = c.input.empty()},
        folder.path(), folder / ".out", folder / ".err");
    EXPECT_EQ(status, c.status);
    const std::string out = ReadFile(folder / ".out");
    EXPECT_EQ(times(out), c.asked) << out;
    EXPECT_EQ(times(ReadFile(folder / ".err")), 0);
  }
}

// Quiet: standard output holds only what is still asked, and standard error
// every warning and error of the same run without -q.
TEST(Options, QuietPrintsOnlyWhatIsAsked) {
  const Lines kAskedToConfirm = {
      "[   ] Please read the warnings above. And hit enter to continue."};
  const Lines kAskedToEnd = {kClosingPrompt};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // -q is added
    std::string input;
    int status;
    Lines standard_output;
  };
  const Case cases[] = {
      {"every answer given", {"-y", "old.sdb", "new.sdb", "install.sql"}, "", 0, {}},
      {"without --yes", kExampleArguments, "\n\n", 0, kAskedToConfirm + kAskedToEnd},
      {"a path not given",
       {"-y", "old.sdb", "new.sdb"},
       "install.sql\n",
       0,
       {}},  // INSTALL_SQL is asked for on standard error
      {"TO not given", {"-y", "old.sdb"}, "new.sdb\ninstall.sql\n", 0, Lines{kToPrompt[0]}},
      {"a failure", {"-y", "missing.sdb", "new.sdb"}, "", 1, {}},
      {"a failure without --yes", {"missing.sdb", "new.sdb"}, "\n", 1, kAskedToEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> quiet_arguments = {"-q"};
    quiet_arguments.insert(quiet_arguments.end(), c.arguments.begin(), c.arguments.end());
    const Conversion quiet =
        Convert(PrepareExample, Launch{.input = c.input, .arguments = quiet_arguments});
    const Conversion aloud =
        Convert(PrepareExample, Launch{.input = c.input, .arguments = c.arguments});
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(aloud.status, c.status);
    EXPECT_EQ(Only(quiet.transcript, false), c.standard_output);
    EXPECT_EQ(Only(quiet.transcript, true), Only(aloud.transcript, true));
    EXPECT_FALSE(Only(quiet.transcript, true).empty());
    if (c.status == 0) {
      EXPECT_EQ(Rows(quiet.file("new.sdb"), "SELECT name FROM accounts ORDER BY id"),
                (Lines{"'mira'", "'tomas'", "'quinn'"}));
    }
  }
}

// A dry run reports what a real run would, line for line, and leaves every
// file as it found it.
TEST(Options, ADryRunReportsTheRealRunAndWritesNothing) {
  const char kThousands[] = R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
      INSERT INTO big SELECT i, 'row ' || i FROM n;
  )sql";
  const char kRefusesRow2100[] = R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v CHECK (v <> 'row 2100'));
    INSERT INTO big VALUES (1, 'already there');
  )sql";
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> paths;
    int status;
  };
  const Case cases[] = {
      {"into a new file", PrepareExample, kExampleArguments, 0},
      {"a failing third batch", Databases(kThousands, kRefusesRow2100), {"old.sdb", "new.sdb"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> before;
    const auto prepare = [&](const TempFolder& folder) {
      c.prepare(folder);
      before = FolderContent(folder.path());
    };
    std::vector<std::string> real_arguments = {"--yes"};
    real_arguments.insert(real_arguments.end(), c.paths.begin(), c.paths.end());
    std::vector<std::string> dry_arguments = real_arguments;
    dry_arguments.insert(dry_arguments.begin(), "--dry-run");

    const Conversion real = Convert(c.prepare, Launch{.arguments = real_arguments});
    const Conversion dry = Convert(prepare, Launch{.arguments = dry_arguments});
    EXPECT_EQ(real.status, c.status);
    EXPECT_EQ(dry.status, c.status);
    EXPECT_EQ(dry.transcript, real.transcript + Lines{"[   ] Dry run: nothing was written."});
    EXPECT_EQ(FolderContent(dry.folder->path()), before);
  }
}

// Ctrl-C while the rows are copied: the copy is one transaction, so TO goes
// back to what it held before the run.
TEST(Options, AnInterruptedCopyLeavesTheTargetAsItWas) {
  TempFolder folder;
  MakeDatabase(folder / "old.sdb", R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000)
      INSERT INTO big SELECT i, printf('%.200c', 'x') FROM n;
  )sql");
  // TO's table differs from FROM's (a column more), so that its rows go in
  // batches whose lines show while the copy runs.
  MakeDatabase(folder / "new.sdb",
               "CREATE TABLE big (id INTEGER PRIMARY KEY, v, added); "
               "INSERT INTO big VALUES (1, 'mine', NULL);");
  const std::string before = ReadFile(folder / "new.sdb");
  Program program(Launch{.folder = folder.path(), .arguments = {"-y", "old.sdb", "new.sdb"}});
  ASSERT_TRUE(program.Shows("Copying rows 2001 to 3001"));
  program.Signal(SIGSTOP);
  program.Signal(SIGINT);
  program.Signal(SIGCONT);
  ASSERT_TRUE(program.Ends());
  EXPECT_EQ(program.exit_status(), 130);
  EXPECT_NE(
      program.output().find(
          "[ERR] Interrupted: nothing was written; the TO database holds what it held before."),
      std::string::npos);
  EXPECT_EQ(Rows(folder / "new.sdb", "PRAGMA integrity_check"), Lines{"'ok'"});
  EXPECT_EQ(Rows(folder / "new.sdb", "SELECT * FROM big"), Lines{"1, 'mine', NULL"});
}

}  // namespace
