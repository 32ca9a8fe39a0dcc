// The real program in a real terminal (a pty): the prompt line, Tab
// completion and a cancel, typed as an operator would type them.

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

#include "tests/test_support.h"
#include "tests/e2e/program.h"

namespace {

using test_support::TempFolder;
using test_support::WriteFile;

// The program on the child side of a pty. Reads wait at most a generous
// deadline, so a program that never prints what is expected fails the test
// instead of hanging it; how long anything takes is never checked.
class Terminal {
 public:
  explicit Terminal(const std::string& folder) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      setenv("TERM", "vt100", 1);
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
    return e2e::WaitForText(text, output_, seen_, std::chrono::seconds(30), "the terminal shows",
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

}  // namespace
