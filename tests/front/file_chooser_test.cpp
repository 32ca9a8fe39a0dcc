#include "front/file_chooser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/front/chooser_folder.h"
#include "tests/test_support.h"

namespace {

using front_test::FolderTest;
using test_support::CapturedStream;
using test_support::WriteFile;
using Lines = std::vector<std::string>;

// PickFile off a terminal: the answers come from a file as standard input, in
// the test's own folder.
class PickFileTest : public FolderTest {
 protected:
  // The base class has to run first, as it fills the folder that becomes the current one. The old
  // current folder is noted before the change, for TearDown.
  void SetUp() override {
    FolderTest::SetUp();
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  // GoogleTest calls this before it destroys the fixture's members, so the process has left the
  // temporary folder by the time folder_ goes.
  void TearDown() override { std::filesystem::current_path(saved_folder_); }

  // Replaces stdin with a file holding the given lines. The file is written before it is opened,
  // and reopening drops what was buffered or unread from the answer before, along with its
  // end-of-file state, so a loop can call this once per case. A failed ASSERT here leaves only
  // this helper, not the test that called it.
  void Answer(const std::string& lines) {
    WriteFile(folder_ / "answers", lines);
    ASSERT_NE(std::freopen((folder_ / "answers").c_str(), "r", stdin), nullptr);
  }

  // Drains what the code under test left unread, and so shows how much it consumed. The character
  // is held as an int because a char couldn't tell EOF from the byte 0xFF.
  static std::string RestOfStdin() {
    std::string rest;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
      rest += static_cast<char>(c);
    }
    return rest;
  }

  std::filesystem::path saved_folder_;
};

TEST_F(PickFileTest, ReturnsTheNormalisedPathAndLeavesTheRest) {
  // The answer ends in CR LF and both belong to the line end: the path comes back without the CR,
  // and the next character read is the 'n' of "next".
  Answer("./saves/../alpha.sdb\r\nnext");
  CapturedStream out(1);
  CapturedStream err(2);
  EXPECT_EQ(PickFile("Database to copy FROM", kDatabaseFilter, true), folder_ / "alpha.sdb");
  EXPECT_EQ(out.Release(), "");
  EXPECT_EQ(err.Release(), "");
  // Whatever follows the answer is left for the next reader of stdin.
  EXPECT_EQ(std::getchar(), 'n');
}

// In a script the line after a rejected answer belongs to the next question:
// the chooser warns once and gives up, and that line stays unread.
TEST_F(PickFileTest, OffATerminalARejectedAnswerEndsTheChoice) {
  struct Case {
    const char* answer;
    bool must_exist;
    std::string warning;
  };
  // The warning names what is wrong, not always what was typed: for a new file in a missing folder
  // it gives the folder. A folder is refused as an answer even where the file needn't exist.
  const Case cases[] = {
      {"missing.sdb\n", true, "[WRN] File not found: " + folder_ / "missing.sdb"},
      {"nowhere/new.sdb\n", false, "[WRN] Folder not found: " + folder_ / "nowhere"},
      {"saves\r\n", false, "[WRN] Not a file: " + folder_ / "saves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // "alpha.sdb" would be a valid answer, so a chooser that asked again would take it and return.
    // The exception and the two unread lines together show that it didn't.
    Answer(std::string(c.answer) + "alpha.sdb\nnext\n");
    CapturedStream out(1);
    CapturedStream err(2);
    try {
      PickFile("Database to copy FROM", kDatabaseFilter, c.must_exist);
      ADD_FAILURE() << "the rejected answer was not the end";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "You didn't pick a file!");
    }
    EXPECT_EQ(out.Release(), "");
    // Comparing with a list of one line also catches a warning that is given twice.
    EXPECT_EQ(err.ReleaseLines(), Lines{c.warning});
    EXPECT_EQ(RestOfStdin(), "alpha.sdb\nnext\n");
  }
}

TEST_F(PickFileTest, AcceptsANewFileWithoutCreatingIt) {
  Answer("new.sdb\n");
  EXPECT_EQ(PickFile("Database to copy TO", kDatabaseFilter, false), folder_ / "new.sdb");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "new.sdb"));
}

TEST_F(PickFileTest, AnEmptyAnswerOrTheEndOfInputIsACancel) {
  // An empty line with either line end, no input whatever, and a rejected name with nothing after
  // it end in the same exception, so a caller has one failure to handle.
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

// A name given in advance is resolved and checked as a typed answer is, and
// reads nothing from stdin.
TEST_F(PickFileTest, AcceptFileChecksANameAsAnAnswer) {
  struct Case {
    std::string name;
    bool must_exist;
    std::string path;     // empty: refused
    std::string warning;  // empty: none
  };
  // HOME is the subfolder "saves" during the loop, so "~/game.sdb" means saves/game.sdb.
  // "missing.sdb" appears twice, accepted as a new file and refused as an existing one. An empty
  // name is refused without a warning, like an empty answer.
  const Case cases[] = {
      {"alpha.sdb", true, folder_ / "alpha.sdb", ""},
      {"saves/../alpha.sdb", true, folder_ / "alpha.sdb", ""},
      {folder_ / "alpine.SDB", true, folder_ / "alpine.SDB", ""},
      {"~/game.sdb", true, folder_ / "saves/game.sdb", ""},
      {"~/new.sdb", false, folder_ / "saves/new.sdb", ""},
      {"missing.sdb", false, folder_ / "missing.sdb", ""},
      {"missing.sdb", true, "", "[WRN] File not found: " + folder_ / "missing.sdb"},
      {"~/missing.sdb", true, "", "[WRN] File not found: " + folder_ / "saves/missing.sdb"},
      {"saves", false, "", "[WRN] Not a file: " + folder_ / "saves"},
      {"saves/", true, "", "[WRN] Not a file: " + folder_ / "saves"},
      {"nowhere/new.sdb", false, "", "[WRN] Folder not found: " + folder_ / "nowhere"},
      {"", false, "", ""},
  };
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", (folder_ / "saves").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.must_exist ? " (must exist)" : ""));
    // Puts a usable answer on stdin as bait; the check at the end of the loop expects to find it
    // whole.
    Answer("alpha.sdb\n");
    CapturedStream out(1);
    CapturedStream err(2);
    // Stays empty when AcceptFile throws, so one comparison with c.path covers refused and
    // accepted names alike.
    std::string path;
    try {
      path = AcceptFile(c.name, c.must_exist);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "You didn't pick a file!");
    }
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(out.Release(), "");
    EXPECT_EQ(err.Release(), c.warning.empty() ? "" : c.warning + "\n");
    EXPECT_EQ(RestOfStdin(), "alpha.sdb\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing.sdb"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "saves/new.sdb"));
  setenv("HOME", saved_home.c_str(), 1);
}

// Pasted names, given in advance or typed: the name as it stands first, then
// the shell's reading of it where only that names what can be used.
TEST_F(PickFileTest, APastedNameIsReadAsTheShellWouldWhereOnlyThatFits) {
  WriteFile(folder_ / "my file.sdb", "");
  WriteFile(folder_ / "'quoted'.sdb", "");
  WriteFile(folder_ / "back\\slash.sdb", "");
  WriteFile(folder_ / "\"saves\"", "");  // a file named as the folder, quoted
  struct Case {
    std::string name;
    bool must_exist;
    std::string path;     // empty: refused
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"'my file.sdb'", true, folder_ / "my file.sdb", ""},
      {"\"my file.sdb\"", true, folder_ / "my file.sdb", ""},
      {"my\\ file.sdb", true, folder_ / "my file.sdb", ""},
      {"'" + folder_ / "my file.sdb' ", true, folder_ / "my file.sdb", ""},
      {"my\\ file.sdb", false, folder_ / "my file.sdb", ""},
      // The name as it stands names a file: it keeps its quotes.
      {"'quoted'.sdb", true, folder_ / "'quoted'.sdb", ""},
      {"back\\slash.sdb", true, folder_ / "back\\slash.sdb", ""},
      // Nothing either way: the warning names the path as the shell reads it.
      {"'missing one.sdb'", true, "", "[WRN] File not found: " + folder_ / "missing one.sdb"},
      {"'/tmp/x y missing.sdb'", true, "", "[WRN] File not found: /tmp/x y missing.sdb"},
      {"'/nowhere/x.sdb'", true, "", "[WRN] Folder not found: /nowhere"},
      {"new\\ one.sdb", true, "", "[WRN] File not found: " + folder_ / "new one.sdb"},
      // A new file: as the shell reads it, however it is quoted.
      {"'new one.sdb'", false, folder_ / "new one.sdb", ""},
      {" \"new one.sdb\" ", false, folder_ / "new one.sdb", ""},
      {"new\\ one.sdb", false, folder_ / "new one.sdb", ""},
      {"new' 'one.sdb", false, folder_ / "new one.sdb", ""},
      {"'" + folder_ / "saves/x y.sdb'", false, folder_ / "saves/x y.sdb", ""},
      {"'/nowhere/x.sdb'", false, "", "[WRN] Folder not found: /nowhere"},
      {"'saves'", false, "", "[WRN] Not a file: " + folder_ / "saves"},
      // Through a file, the name as it stands names nothing either.
      {"\"saves\"/new.sdb", false, folder_ / "saves/new.sdb", ""},
      // No shell word: as it stands.
      {"it's new.sdb", false, folder_ / "it's new.sdb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.must_exist ? " (must exist)" : ""));
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(typed ? "typed" : "given");
      Answer(c.name + "\n");
      CapturedStream err(2);
      std::string path;
      try {
        path = typed ? PickFile("Database", kDatabaseFilter, c.must_exist)
                     : AcceptFile(c.name, c.must_exist);
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "You didn't pick a file!");
      }
      EXPECT_EQ(path, c.path);
      EXPECT_EQ(err.Release(), c.warning.empty() ? "" : c.warning + "\n");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "new one.sdb"));
}

}  // namespace
