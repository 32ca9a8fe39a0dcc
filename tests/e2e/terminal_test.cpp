// The real program in a real terminal (a pty): the prompt line, Tab
// completion and a cancel, typed as an operator would type them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace {

using test_support::ReadFile;
using test_support::TempFolder;
using test_support::WriteFile;

constexpr std::chrono::seconds kDeadline{30};

// The program on the child side of a pty, in a UTF-8 locale. Reads wait at
// most a generous deadline, so a program that never prints what is expected
// fails the test instead of hanging it; how long anything takes is never
// checked.
class Terminal {
 public:
  // With `log` named, stdout and stderr go to that file instead of the pty,
  // as with `> log 2>&1`; stdin stays the terminal.
  explicit Terminal(const std::string& folder, const std::string& log = "") {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      setenv("TERM", "vt100", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      if (!log.empty()) {
        const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0) {
          _exit(127);
        }
        close(file);
      }
      if (chdir(folder.c_str()) == 0) {
        execl(VARNOK_CONVERTER_BINARY, VARNOK_CONVERTER_BINARY, static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  ~Terminal() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return child_ > 0; }
  // What the program printed after the last match.
  std::string unmatched() const { return output_.substr(seen_); }

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t count = write(master_, keys.data(), keys.size());
      if (count <= 0) {
        return;
      }
      keys.remove_prefix(static_cast<size_t>(count));
    }
  }

  // Reads until `text` appears after what earlier calls matched; the output up
  // to the match is consumed.
  testing::AssertionResult Shows(const std::string& text) {
    return e2e::WaitForText(text, output_, seen_, kDeadline, "the terminal shows",
                            [this] { return ReadSome(); });
  }

  // The exit status once the program has ended, -1 otherwise.
  int ExitStatus() {
    while (ReadSome()) {
    }
    int status = 0;
    const pid_t ended = waitpid(child_, &status, 0);
    child_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // False once the program has closed the terminal.
  bool ReadSome() { return e2e::ReadAvailable(master_, 100, output_); }

  pid_t child_ = -1;
  int master_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

// Ends a run as an operator cancels at the TO prompt: an empty answer, then
// Enter at the closing prompt.
void CancelAtTheToPrompt(Terminal& terminal) {
  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("You didn't pick a file!"));
  ASSERT_TRUE(terminal.Shows("Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();
}

TEST(Terminal, PromptsCompletesAndCancels) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "saves");
  WriteFile(folder / "saves/game.sdb", "");
  WriteFile(folder / "old.sdb", "");
  WriteFile(folder / "old_copy.sdb", "");
  WriteFile(folder / "old_notes.txt", "");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.Shows("Database to copy FROM [SQLite Database (*.sdb)]: "));

  // A folder, then a file inside it.
  terminal.Type("sa\t");
  ASSERT_TRUE(terminal.Shows("ves/"));
  terminal.Type("g\t");
  ASSERT_TRUE(terminal.Shows("ame.sdb"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "saves/game.sdb"));

  // An ambiguous beginning: Tab completes what all database files share, a
  // second Tab lists them (the text file does not match the filter).
  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("o\t");
  ASSERT_TRUE(terminal.Shows("ld"));
  terminal.Type("\t");
  ASSERT_TRUE(terminal.Shows("old.sdb  old_copy.sdb  \r\n"));

  // Clearing the line and pressing Enter cancels.
  terminal.Type("\x01\x0b\r");
  ASSERT_TRUE(terminal.Shows("-----"));
  ASSERT_TRUE(terminal.Shows("Something went wrong!"));
  ASSERT_TRUE(terminal.Shows("You didn't pick a file!"));
  ASSERT_TRUE(terminal.Shows("Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();
  EXPECT_FALSE(std::filesystem::exists(folder / "new.sdb"));
}

// Names beyond ASCII: typed, edited a character at a time and accepted.
TEST(Terminal, ReadsAndEditsANameBeyondAscii) {
  const TempFolder folder;
  WriteFile(folder / "x\u00FCy.sdb", "");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.Shows("Database to copy FROM [SQLite Database (*.sdb)]: "));
  // Two characters forward from the start of the line are "x" and "\u00FC"
  // (three bytes); deleting there removes the '!'.
  terminal.Type("x\u00FC!y.sdb");
  ASSERT_TRUE(terminal.Shows("x\u00FC!y.sdb"));
  terminal.Type("\x01\x06\x06\x04\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "x\u00FCy.sdb"));

  CancelAtTheToPrompt(terminal);
}

TEST(Terminal, CompletesAFolderBeyondAscii) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "\u00FCn\u00EF");
  WriteFile(folder / "\u00FCn\u00EF/game.sdb", "");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.Shows("Database to copy FROM [SQLite Database (*.sdb)]: "));
  terminal.Type("\u00FC\t");
  ASSERT_TRUE(terminal.Shows("n\u00EF/"));
  terminal.Type("\t");
  ASSERT_TRUE(terminal.Shows("game.sdb"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "\u00FCn\u00EF/game.sdb"));

  CancelAtTheToPrompt(terminal);
}

// A name in another character set (here Latin-1 "caf\xE9.sdb" in a UTF-8
// locale) is not valid in the locale: its bytes are kept, typed or completed.
TEST(Terminal, KeepsBytesThatAreNotValidInTheLocale) {
  const TempFolder folder;
  WriteFile(folder / "caf\xE9.sdb", "");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.Shows("Database to copy FROM [SQLite Database (*.sdb)]: "));
  terminal.Type("ca\t");
  ASSERT_TRUE(terminal.Shows(".sdb"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "caf\xE9.sdb"));

  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("caf\xE9.sdb\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "caf\xE9.sdb"));
  ASSERT_TRUE(terminal.Shows("Cannot copy a database to itself!"));
  ASSERT_TRUE(terminal.Shows("Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();
}

// On a terminal a name the chooser cannot use is asked for again. Up and
// Down walk through the answers given so far, rejected ones too; the FROM
// answer taken again at the TO prompt names the same file, which is refused.
// (Five prompts on one editor: under the sanitizers this also shows that the
// run leaves nothing behind.)
TEST(Terminal, AsksAgainAndRecallsEarlierAnswers) {
  const TempFolder folder;
  WriteFile(folder / "old.sdb", "");
  std::filesystem::create_directory(folder / "saves");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  const std::string from_prompt = "Database to copy FROM [SQLite Database (*.sdb)]: ";
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("missing.sdb\r");
  ASSERT_TRUE(terminal.Shows("File not found: " + folder / "missing.sdb"));
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("saves\r");
  ASSERT_TRUE(terminal.Shows("Not a file: " + folder / "saves"));
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("nowhere/x.sdb\r");
  ASSERT_TRUE(terminal.Shows("Folder not found: " + folder / "nowhere"));
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("old.sdb\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "old.sdb"));

  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("\x1b[A");
  ASSERT_TRUE(terminal.Shows("old.sdb"));
  terminal.Type("\x1b[A");
  ASSERT_TRUE(terminal.Shows("nowhere/x.sdb"));
  terminal.Type("\x1b[B");
  ASSERT_TRUE(terminal.Shows("old.sdb"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "old.sdb"));
  ASSERT_TRUE(terminal.Shows("Cannot copy a database to itself!"));
  ASSERT_TRUE(terminal.Shows("Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();
}

// A path pasted as a file manager gives it: in quotes, with a blank after it.
// One that names nothing is named as it was given.
TEST(Terminal, TakesAPastedPath) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "my saves");
  WriteFile(folder / "my saves/old game.sdb", "");

  Terminal terminal(folder.path());
  ASSERT_TRUE(terminal.started());
  const std::string from_prompt = "Database to copy FROM [SQLite Database (*.sdb)]: ";
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("'missing game.sdb'\r");
  ASSERT_TRUE(terminal.Shows("File not found: " + folder / "missing game.sdb"));
  ASSERT_TRUE(terminal.Shows(from_prompt));
  terminal.Type("'" + folder / "my saves/old game.sdb" + "' \r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "my saves/old game.sdb\r\n"));

  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("\"my saves/new game.sdb\"\r");
  ASSERT_TRUE(terminal.Shows("Selected file: " + folder / "my saves/new game.sdb\r\n"));
  // The empty FROM has no tables: the run ends there.
  ASSERT_TRUE(terminal.Shows("The database you selected to copy FROM has no tables!"));
  ASSERT_TRUE(terminal.Shows("Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();
  EXPECT_FALSE(std::filesystem::exists(folder / "my saves/new game.sdb"));
}

// Waits until the file `log` holds `text`.
testing::AssertionResult LogShows(const std::string& log, const std::string& text) {
  std::string content;
  size_t seen = 0;
  return e2e::WaitForText(text, content, seen, kDeadline, "the log holds", [&] {
    poll(nullptr, 0, 50);
    content = ReadFile(log);
    return true;
  });
}

// With stdout and stderr in a log, the prompt and Tab still work on the
// terminal, and the log holds the transcript as it would without a terminal.
TEST(Terminal, PromptsOnTheTerminalWhenTheOutputGoesToALog) {
  const TempFolder folder;
  std::filesystem::create_directory(folder / "saves");
  WriteFile(folder / "saves/game.sdb", "");
  const std::string log = folder / "log";

  Terminal terminal(folder.path(), log);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.Shows("Database to copy FROM [SQLite Database (*.sdb)]: "));
  terminal.Type("sa\t");
  ASSERT_TRUE(terminal.Shows("ves/"));
  terminal.Type("g\t");
  ASSERT_TRUE(terminal.Shows("ame.sdb"));
  terminal.Type("\r");
  ASSERT_TRUE(terminal.Shows("Database to copy TO [SQLite Database (*.sdb)]: "));
  terminal.Type("\r");
  ASSERT_TRUE(LogShows(log, "Press enter to end program . . ."));
  terminal.Type("\r");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.unmatched();

  EXPECT_EQ(
      e2e::Transcript(ReadFile(log), folder.path()),
      (e2e::Lines{
          "~ VARNOK Database Conversion/Upgrade Tool 1.0 ~",
          "Carries an old database into a new schema, row by row.",
          "",
          "[   ] Please select the SQLite database file to copy FROM:",
          "[DBG] Selected file: <dir>/saves/game.sdb",
          "",
          "[   ] Please select the SQLite database file to copy TO:  (doesn't have to exist)",
          "[WRN] Any information (accounts, characters etc.) in this database will be DELETED",
          "",
          "-----",
          "[ERR] Something went wrong!",
          "[ERR] You didn't pick a file!",
          "",
          "[   ] Press enter to end program . . .",
      }));
  // Only the prompt lines are on the terminal, none of the transcript.
  EXPECT_EQ(terminal.unmatched().find("[   ]"), std::string::npos) << terminal.unmatched();
}

}  // namespace
