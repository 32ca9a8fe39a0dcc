/*
 * Checks how typed names become usable database paths, from pure string work up to a whole
 * question and answer on standard input. The first tests normalise names and match patterns
 * without touching the disk. The fixtures then build a small temporary folder, which the
 * completion tests list and the PickFile tests enter as the working directory. Those last tests
 * swap stdin for a file of answers and compare the returned path, the warnings on stderr or the
 * exception that marks a cancel.
 */
#include "converter/file_chooser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::CapturedStream;
using test_support::TempFolder;
using test_support::WriteFile;
using Lines = std::vector<std::string>;

TEST(AbsolutePath, IsAbsoluteAndNormalised) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // In "../../../old.sdb" there are more ".." than /work has levels, and the surplus stops at the
  // root. "~" means the home folder only when it stands alone or before a slash, so "~op/old.sdb"
  // is an ordinary relative name. Blanks and quotes pass through unchanged.
  const Case cases[] = {
      {"old.sdb", "/work/old.sdb"},
      {"./old.sdb", "/work/old.sdb"},
      {"saves//v1/../old.sdb", "/work/saves/old.sdb"},
      {"../../../old.sdb", "/old.sdb"},
      {"/data/./x/", "/data/x"},
      {"/", "/"},
      {"~", "/home/op"},
      {"~/saves/old.sdb", "/home/op/saves/old.sdb"},
      {"~op/old.sdb", "/work/~op/old.sdb"},
      {"with blank 'and' \"quotes\".sdb", "/work/with blank 'and' \"quotes\".sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AbsolutePath(c.name, "/work", "/home/op"), c.expected);
  }
}

// The pattern has to cover the whole name: "a.sdb.bak" fails on its tail and "sdb" on the missing
// dot. "*.*" is the exception, as it accepts README, which has no dot at all.
TEST(MatchesPattern, IgnoresLetterCase) {
  EXPECT_TRUE(MatchesPattern("a.sdb", "*.SDB"));
  EXPECT_TRUE(MatchesPattern("B.SdB", "*.SDB"));
  EXPECT_FALSE(MatchesPattern("a.sdb.bak", "*.SDB"));
  EXPECT_FALSE(MatchesPattern("sdb", "*.SDB"));
  EXPECT_TRUE(MatchesPattern("install.sql", "*.SQL"));
  EXPECT_TRUE(MatchesPattern("README", "*.*"));
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_ / "alpha.sdb", "");
    WriteFile(folder_ / "alpine.SDB", "");
    WriteFile(folder_ / "notes.txt", "");
    // Offered only when the typed name itself starts with a dot: the "" cases leave it out, the
    // "." case completes it.
    WriteFile(folder_ / ".hidden.sdb", "");
    std::filesystem::create_directory(folder_ / "saves");
    WriteFile(folder_ / "saves/game.sdb", "");
  }

  // The same folder is passed twice, so that relative names such as "al" and home names such as
  // "~/sa" both resolve inside it.
  Completion Complete(const std::string& typed, const char* pattern = "*.SDB") const {
    return CompletePath(typed, pattern, folder_.path(), folder_.path());
  }

  TempFolder folder_;
};

TEST_F(FolderTest, CompletesFoldersAndMatchingFiles) {
  struct Case {
    const char* typed;
    const char* pattern;
    const char* insertion;
    Lines choices;
  };
  // The insertion is only the text to append, and choices appear once nothing more can be
  // appended. "al" gains "p" because alpha.sdb and alpine.SDB share "alp"; from "alp" on they
  // differ, so both are listed. A folder ends in a slash, and no match leaves both results empty.
  const Case cases[] = {
      {"al", "*.SDB", "p", {}},
      {"alp", "*.SDB", "", {"alpha.sdb", "alpine.SDB"}},
      {"", "*.SDB", "", {"alpha.sdb", "alpine.SDB", "saves/"}},
      {"", "*.*", "", {"alpha.sdb", "alpine.SDB", "notes.txt", "saves/"}},
      {"n", "*.SDB", "otes.txt", {}},  // no database file starts so: every file counts
      {"s", "*.SDB", "aves/", {}},
      {"saves/", "*.SDB", "game.sdb", {}},
      {".", "*.SDB", "hidden.sdb", {}},
      {"~/sa", "*.SDB", "ves/", {}},
      {"~", "*.SDB", "/", {}},
      {"x", "*.SDB", "", {}},
      {"missing/", "*.SDB", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion completion = Complete(c.typed, c.pattern);
    EXPECT_EQ(completion.insertion, c.insertion);
    EXPECT_EQ(completion.choices, c.choices);
  }
  const Completion absolute = Complete(folder_ / "saves/g");
  EXPECT_EQ(absolute.insertion, "ame.sdb");
}

// PickFile off a terminal: the answers come from a file as standard input, in
// the test's own folder.
class PickFileTest : public FolderTest {
 protected:
  void SetUp() override {
    // The base class fills the folder first; the old working directory must be saved before the
    // change, or TearDown could not return to it.
    FolderTest::SetUp();
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  // The working directory belongs to the whole process, so it is restored before folder_ is
  // destroyed with the fixture.
  void TearDown() override { std::filesystem::current_path(saved_folder_); }

  void Answer(const std::string& lines) {
    WriteFile(folder_ / "answers", lines);
    // Reopening stdin drops buffered input and the end-of-file state, so one test can call Answer
    // repeatedly. A failed ASSERT leaves only this function, not the calling test.
    ASSERT_NE(std::freopen((folder_ / "answers").c_str(), "r", stdin), nullptr);
  }

  std::filesystem::path saved_folder_;
};

TEST_F(PickFileTest, AsksAgainUntilTheNameIsUsable) {
  // Three answers are refused for different reasons before the fourth is taken. The "\r" of a
  // Windows line ending is not part of the name, and the accepted path comes back normalised.
  Answer("missing.sdb\nnowhere/new.sdb\nsaves\r\n./saves/../alpha.sdb\r\nnext");
  CapturedStream out(1);
  CapturedStream err(2);
  EXPECT_EQ(PickFile("Database to copy FROM", kDatabaseFilter, true), folder_ / "alpha.sdb");
  EXPECT_EQ(out.Release(), "");
  // The slash operator binds tighter than plus, so the path is built before the prefix is joined
  // to it. The exact match also shows that no prompt is printed here.
  EXPECT_EQ(err.ReleaseLines(), (Lines{
                                    "[WRN] File not found: " + folder_ / "missing.sdb",
                                    "[WRN] Folder not found: " + folder_ / "nowhere",
                                    "[WRN] Not a file: " + folder_ / "saves",
                                }));
  // Whatever follows the answer is left for the next reader of stdin.
  EXPECT_EQ(std::getchar(), 'n');
}

TEST_F(PickFileTest, AcceptsANewFileWithoutCreatingIt) {
  Answer("new.sdb\n");
  EXPECT_EQ(PickFile("Database to copy TO", kDatabaseFilter, false), folder_ / "new.sdb");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "new.sdb"));
}

TEST_F(PickFileTest, AnEmptyAnswerOrTheEndOfInputIsACancel) {
  // In the last case the first answer is refused and the input then ends, which must cancel
  // instead of asking for ever.
  for (const char* answers : {"\n", "\r\n", "", "missing.sdb\n"}) {
    SCOPED_TRACE(answers);
    Answer(answers);
    CapturedStream err(2);
    try {
      PickFile("Database to copy FROM", kDatabaseFilter, true);
      ADD_FAILURE() << "no cancel";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "You didn't pick a file!");
    }
  }
}

}  // namespace
