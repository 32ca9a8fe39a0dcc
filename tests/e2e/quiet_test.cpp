// Quiet twice (-qq): a run that succeeds prints nothing on either stream, a
// run that fails prints every warning it held back, in order, then its
// error; a run that asks the operator anything is as quiet as with -q.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

// What one run left on each stream, byte for byte.
struct Streams {
  int status = -1;
  std::string out;
  std::string err;  // with the folder's path written as <dir>
  std::string folder_accounts;  // the accounts converted into new.sdb, when it exists
};

Streams RunSplit(const Prepare& prepare, const Launch& launch) {
  TempFolder folder;
  prepare(folder);
  Streams streams;
  streams.status = RunProgram(launch, folder.path(), folder / ".out", folder / ".err");
  streams.out = ReadFile(folder / ".out");
  streams.err = ReadFile(folder / ".err");
  for (size_t at = 0; (at = streams.err.find(folder.path(), at)) != std::string::npos;) {
    streams.err.replace(at, folder.path().size(), "<dir>");
  }
  if (streams.status == 0 && std::filesystem::exists(folder / "new.sdb")) {
    for (const std::string& row :
         Rows(folder / "new.sdb", "SELECT group_concat(name) FROM (SELECT name FROM accounts ORDER BY id)")) {
      streams.folder_accounts += row;
    }
  }
  return streams;
}

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& rest) {
  options.insert(options.end(), rest.begin(), rest.end());
  return options;
}

const std::vector<std::string> kExampleArguments = {"old.sdb", "new.sdb", "install.sql"};

// The example carries warnings (the columns and tables TO lacks, the rows to
// delete): -q shows them, each spelling of -qq hides them all.
TEST(QuietTwice, ASuccessfulRunPrintsNothingAtAll) {
  const Streams quiet =
      RunSplit(PrepareExample, Launch{.arguments = With({"-y", "-q"}, kExampleArguments),
                                      .closed_input = true});
  ASSERT_EQ(quiet.status, 0);
  ASSERT_NE(quiet.err.find("[WRN] "), std::string::npos) << "the example warns of nothing";
  const std::vector<std::vector<std::string>> spellings = {
      {"-y", "-qq"},      {"-yqq"},       {"-q", "-y", "-q"},
      {"--quiet", "--yes", "--quiet"}, {"-y", "-qqq"}, {"-y", "-qq", "--dry-run"}};
  for (const std::vector<std::string>& options : spellings) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Streams silent = RunSplit(
        PrepareExample, Launch{.arguments = With(options, kExampleArguments), .closed_input = true});
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, "");
    const bool dry_run = std::find(options.begin(), options.end(), "--dry-run") != options.end();
    EXPECT_EQ(silent.folder_accounts, dry_run ? "" : "'mira,tomas,quinn'");
  }
}

// A fault at each stage of a run: the held warnings come out whole and in
// order, before the error, exactly as -q shows them.
TEST(QuietTwice, AFailedRunPrintsTheHeldWarningsThenTheError) {
  const auto broken_script = [](const TempFolder& folder) {
    PrepareExample(folder);
    WriteFile(folder / "broken.sql", "INSERT INTO no_such_table VALUES (1);\n");
  };
  const auto refused_row = Databases(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v, gone); INSERT INTO t VALUES (1, -1, 'x');",
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v CHECK (v > 0)); INSERT INTO t VALUES (5, 5);");
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> arguments;  // -y and the quiet options are added
    int status;
  };
  const Case cases[] = {
      {"FROM is missing", PrepareExample, {"missing.sdb", "new.sdb"}, 1},
      {"the after-copy script fails",
       broken_script,
       With({"--after-copy", "broken.sql"}, kExampleArguments),
       1},
      {"TO refuses a row", refused_row, {"old.sdb", "new.sdb"}, 1},
      {"a kept table TO lacks", PrepareExample, With({"--keep-table", "nowhere"}, kExampleArguments),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streams quiet =
        RunSplit(c.prepare, Launch{.arguments = With({"-y", "-q"}, c.arguments), .closed_input = true});
    const Streams silent = RunSplit(
        c.prepare, Launch{.arguments = With({"-y", "-qq"}, c.arguments), .closed_input = true});
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(silent.status, c.status);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, quiet.err);
    const Lines lines = test_support::SplitLines(silent.err);
    const auto first_error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("[ERR] ");
    });
    ASSERT_NE(first_error, lines.end()) << silent.err;
    ASSERT_NE(first_error, lines.begin()) << "no warning before the error:\n" << silent.err;
    EXPECT_TRUE(std::all_of(lines.begin(), first_error, [](const std::string& line) {
      return line.starts_with("[WRN] ");
    })) << silent.err;
    EXPECT_TRUE(std::all_of(first_error, lines.end(), [](const std::string& line) {
      return line.starts_with("[ERR] ");
    })) << silent.err;
  }
}

// The operator is asked (a confirmation, a path): the warnings are shown
// before the question, as with -q, and the whole transcript is the same.
TEST(QuietTwice, ARunThatAsksIsAsQuietAsQuietOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // the quiet option is added
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"without --yes", kExampleArguments, "\n\n", 0},
      {"TO not given", {"-y", "old.sdb"}, "new.sdb\ninstall.sql\n", 0},
      {"INSTALL_SQL not given", {"-y", "old.sdb", "new.sdb"}, "install.sql\n", 0},
      {"cancelled at the confirmation", kExampleArguments, "no\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversion quiet =
        Convert(PrepareExample, Launch{.input = c.input, .arguments = With({"-q"}, c.arguments)});
    const Conversion silent =
        Convert(PrepareExample, Launch{.input = c.input, .arguments = With({"-qq"}, c.arguments)});
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(silent.status, c.status);
    EXPECT_FALSE(Only(quiet.transcript, true).empty());
    EXPECT_EQ(silent.transcript, quiet.transcript);
  }
}

}  // namespace
