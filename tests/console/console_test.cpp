// The console decides once per process whether a stream is a terminal, so each
// case runs its lines in a forked child whose standard output and error are
// files, a shared file, or a pseudo-terminal.

#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/temp_folder.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Runs `lines` in a child with stdout and stderr sent to the given files
  // (the same path for both gives one shared file) and waits for it.
  void RunRedirected(const std::string& out_path, const std::string& err_path,
                     const std::function<void()>& lines) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int err =
          out_path == err_path ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      lines();
      std::fflush(nullptr);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Runs `lines` in a child whose stdout and stderr are one pseudo-terminal
  // and returns everything the terminal received.
  std::string RunOnTerminal(const std::function<void()>& lines) {
    std::fflush(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      lines();
      std::fflush(nullptr);
      _exit(0);
    }
    EXPECT_GE(child, 0);
    std::string received;
    char buffer[4096];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) {
        break;  // the child never closed the terminal: the checks below fail
      }
      const ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      received.append(buffer, static_cast<size_t>(count));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    return received;
  }

  test_support::TempFolder folder_;
};

TEST_F(ConsoleTest, RedirectedStreamsGetPlainPrefixedLines) {
  const std::string out = folder_ / "out", err = folder_ / "err";
  RunRedirected(out, err, [] {
    Console::Out("Database copy successful!");
    Console::Dbg("Selected file: %s", "/data/old.sdb");
    Console::Wrn("Any information in this database will be DELETED");
    Console::Err("Something went wrong! (%s)", "Database error");
  });
  EXPECT_EQ(ReadFile(out),
            "[   ] Database copy successful!\n"
            "[DBG] Selected file: /data/old.sdb\n");
  EXPECT_EQ(ReadFile(err),
            "[WRN] Any information in this database will be DELETED\n"
            "[ERR] Something went wrong! (Database error)\n");
}

TEST_F(ConsoleTest, FormatEdgeCases) {
  const std::string out = folder_ / "out";
  RunRedirected(out, out, [] {
    Console::Out("%s", "");             // the prefix alone
    Console::Out("ends in newline\n");  // one more newline is always added
    Console::Out("100%% done");         // "%%" is one "%"
    Console::Dbg("%s", "100% %s %n");   // outside text is never a format
    Console::Dbg("%i to %i...", 1, 1001);
  });
  EXPECT_EQ(ReadFile(out),
            "[   ] \n"
            "[   ] ends in newline\n\n"
            "[   ] 100% done\n"
            "[DBG] 100% %s %n\n"
            "[DBG] 1 to 1001...\n");
}

TEST_F(ConsoleTest, MixedStreamsKeepTheirOrderInOneFile) {
  const std::string shared = folder_ / "log";
  RunRedirected(shared, shared, [] {
    Console::PlainLine("~ banner ~");
    Console::Out("one");
    Console::Wrn("two");
    Console::PlainLine("");
    Console::Dbg("three");
    Console::Err("four");
    Console::Out("five");
  });
  EXPECT_EQ(ReadFile(shared),
            "~ banner ~\n"
            "[   ] one\n"
            "[WRN] two\n"
            "\n"
            "[DBG] three\n"
            "[ERR] four\n"
            "[   ] five\n");
}

TEST_F(ConsoleTest, TerminalLinesCarryTheirLevelColourAndReset) {
  const std::string received = RunOnTerminal([] {
    Console::Out("white");
    Console::Dbg("grey");
    Console::Wrn("yellow");
    Console::Err("red %d", 7);
  });
  // The terminal turns each "\n" into "\r\n".
  EXPECT_EQ(received,
            "\033[97m[   ] white\r\n\033[0m"
            "\033[0m[DBG] grey\r\n\033[0m"
            "\033[93m[WRN] yellow\r\n\033[0m"
            "\033[91m[ERR] red 7\r\n\033[0m");
}

TEST_F(ConsoleTest, StyleSwitchOffWritesNoEscapesOnATerminal) {
  const std::string received = RunOnTerminal([] {
    Console::Styled[Console::STREAM_OUT] = false;
    Console::Out("plain");
    Console::Wrn("styled");
  });
  EXPECT_EQ(received, "[   ] plain\r\n\033[93m[WRN] styled\r\n\033[0m");
}

}  // namespace
