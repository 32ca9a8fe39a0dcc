#include "front/file_chooser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
    WriteFile(folder_ / ".hidden.sdb", "");
    std::filesystem::create_directory(folder_ / "saves");
    WriteFile(folder_ / "saves/game.sdb", "");
  }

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
    FolderTest::SetUp();
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override { std::filesystem::current_path(saved_folder_); }

  void Answer(const std::string& lines) {
    WriteFile(folder_ / "answers", lines);
    ASSERT_NE(std::freopen((folder_ / "answers").c_str(), "r", stdin), nullptr);
  }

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
  const Case cases[] = {
      {"missing.sdb\n", true, "[WRN] File not found: " + folder_ / "missing.sdb"},
      {"nowhere/new.sdb\n", false, "[WRN] Folder not found: " + folder_ / "nowhere"},
      {"saves\r\n", false, "[WRN] Not a file: " + folder_ / "saves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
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
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", (folder_ / "saves").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.must_exist ? " (must exist)" : ""));
    Answer("alpha.sdb\n");
    CapturedStream out(1);
    CapturedStream err(2);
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

TEST(ShellWord, ReadsAPathAsAShellWould) {
  struct Case {
    const char* text;
    const char* word;  // null: no word
  };
  const Case cases[] = {
      {"plain.sdb", "plain.sdb"},
      {"'my file.sdb'", "my file.sdb"},
      {"\"my file.sdb\"", "my file.sdb"},
      {"my\\ file.sdb", "my file.sdb"},
      {"  '/data/my file.sdb' ", "/data/my file.sdb"},
      {"/data/'my file'.sdb", "/data/my file.sdb"},
      {"'it'\\''s.sdb'", "it's.sdb"},
      {"\"say \\\"hi\\\" \\\\ \\$HOME \\n\"", "say \"hi\" \\ $HOME \\n"},
      {"'\\ stays'", "\\ stays"},
      {"~/saves/a\\&b.sdb", "~/saves/a&b.sdb"},
      {"''", ""},
      {"it's.sdb", nullptr},
      {"'open", nullptr},
      {"my file.sdb", nullptr},
      {"ends\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> word = ShellWord(c.text);
    ASSERT_EQ(word.has_value(), c.word != nullptr);
    if (word) {
      EXPECT_EQ(*word, c.word);
    }
  }
}

// Pasted names, given in advance or typed: the name as it stands first, then
// the shell's reading of it where only that names what can be used.
TEST_F(PickFileTest, APastedNameIsReadAsTheShellWouldWhereOnlyThatFits) {
  WriteFile(folder_ / "my file.sdb", "");
  WriteFile(folder_ / "'quoted'.sdb", "");
  WriteFile(folder_ / "back\\slash.sdb", "");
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

// The character set of the process for one test; the one before it after.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

TEST(WideText, KeepsEveryByteOfAName) {
  struct Case {
    const char* locale;
    std::string bytes;
    std::wstring wide;
  };
  const Case cases[] = {
      {"C.UTF-8", "x\xC3\xBCy", L"x\u00FCy"},
      {"C.UTF-8", "\xC3\xBCn\xC3\xAF/", L"\u00FCn\u00EF/"},
      {"C.UTF-8", "a\xFF", L"a\xDCFF"},                    // never valid
      {"C.UTF-8", "a\xC3", L"a\xDCC3"},                    // cut short at the end
      {"C.UTF-8", "\xC3y", L"\xDCC3y"},                    // cut short by the next one
      {"C.UTF-8", "\xED\xB3\x83", L"\xDCED\xDCB3\xDC83"},  // the escape itself, encoded
      {"C.UTF-8", "\xE2\x82\xAC", L"\u20AC"},
      {"C", "x\xC3\xBCy", L"x\xDCC3\xDCBCy"},
      {"C", "plain.sdb", L"plain.sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.bytes);
    const LocaleScope locale(c.locale);
    ASSERT_TRUE(locale.active());
    EXPECT_EQ(WideFromBytes(c.bytes), c.wide);
    EXPECT_EQ(BytesFromWide(c.wide), c.bytes);
  }
  const LocaleScope locale("C");
  EXPECT_EQ(BytesFromWide(L"x\u00FCy"), "x?y");  // cannot be written in ASCII
}

// Completion compares bytes, but inserts whole characters only: "ä" and "ü"
// share their first byte, not a character.
TEST(CompletePath, InsertsWholeCharacters) {
  const LocaleScope locale("C.UTF-8");
  ASSERT_TRUE(locale.active());
  const TempFolder folder;
  std::filesystem::create_directory(folder / "\xC3\xBCn\xC3\xAF");  // ünï
  WriteFile(folder / "\xC3\xA4x.sdb", "");                          // äx.sdb
  WriteFile(folder / "\xC3\xBCx.sdb", "");                          // üx.sdb
  struct Case {
    std::string typed;
    std::string insertion;
    Lines choices;
  };
  const Case cases[] = {
      {"", "", {"\xC3\xA4x.sdb", "\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},
      {"\xC3\xBC", "", {"\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},
      {"\xC3\xBCn", "\xC3\xAF/", {}},
      {"\xC3", "", {"\xC3\xA4x.sdb", "\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},  // a stray byte typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion completion = CompletePath(c.typed, "*.SDB", folder.path(), folder.path());
    EXPECT_EQ(completion.insertion, c.insertion);
    EXPECT_EQ(completion.choices, c.choices);
  }
}

}  // namespace
