// What an operator's terminal shows: the real program in a tmux pane, read
// back as the rendered screen, so that a line rewritten in place counts once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::SplitLines;
using test_support::TempFolder;

std::string QuoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs a shell command and returns what it printed.
std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, count);
  }
  pclose(pipe);
  return output;
}

// A tmux server of the test's own, with one pane that runs the program.
class Screen {
 public:
  Screen(const std::string& folder, const std::string& environment,
         const std::vector<std::string>& arguments)
      : socket_("varnok-screen-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    std::string command = "cd " + QuoteForShell(folder) + " && env " + environment + " " +
                          QuoteForShell(VARNOK_CONVERTER_BINARY);
    for (const std::string& argument : arguments) {
      command += " " + QuoteForShell(argument);
    }
    command += "; echo \"exit status $?\"; sleep 600";
    Tmux("new-session -d -x 160 -y 60 " + QuoteForShell(command));
  }
  ~Screen() { Tmux("kill-server"); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The screen once the program has ended (its exit status on the last line).
  std::vector<std::string> WhenDone(bool with_colours = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string screen;
    while (std::chrono::steady_clock::now() < deadline) {
      screen = Tmux(std::string("capture-pane -p") + (with_colours ? " -e" : ""));
      if (screen.find("exit status ") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return SplitLines(screen);
  }

 private:
  std::string Tmux(const std::string& arguments) const {
    return Capture("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
  }

  static inline int count_ = 0;
  std::string socket_;
};

bool TmuxAvailable() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

void PrepareThreeTables(const TempFolder& folder) {
  const std::string schema =
      "CREATE TABLE big (id INTEGER PRIMARY KEY, v);"
      "CREATE TABLE small (v); CREATE TABLE tiny (v);";
  MakeDatabase(folder / "old.sdb", schema + R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000)
      INSERT INTO big SELECT i, 'row ' || i FROM n;
    INSERT INTO small VALUES (1), (2), (3);
    INSERT INTO tiny VALUES (1);
  )sql");
  MakeDatabase(folder / "new.sdb", schema);
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& screen,
                                           const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : screen) {
    if (line.starts_with(start)) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(Screen, EachTableHasOneProgressLineAndTheCopyASummary) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  TempFolder folder;
  PrepareThreeTables(folder);
  Screen screen(folder.path(), "TERM=xterm", {"-y", "old.sdb", "new.sdb"});
  const std::vector<std::string> lines = screen.WhenDone();
  ASSERT_FALSE(LinesStartingWith(lines, "exit status 0").empty()) << testing::PrintToString(lines);
  EXPECT_TRUE(LinesStartingWith(lines, "[DBG]     Copying rows").empty())
      << testing::PrintToString(lines);
  const std::vector<std::string> finished = LinesStartingWith(lines, "[DBG]     Copied ");
  ASSERT_EQ(finished.size(), 3u) << testing::PrintToString(lines);
  EXPECT_TRUE(finished[0].starts_with("[DBG]     Copied 25000 rows in ")) << finished[0];
  EXPECT_TRUE(finished[1].starts_with("[DBG]     Copied 3 rows in ")) << finished[1];
  EXPECT_TRUE(finished[2].starts_with("[DBG]     Copied 1 rows in ")) << finished[2];
  ASSERT_EQ(LinesStartingWith(lines, "[DBG] Copied 3 tables, 25004 rows in ").size(), 1u)
      << testing::PrintToString(lines);
}

TEST(Screen, NoColorAndADumbTerminalTurnColoursOff) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  struct Case {
    const char* environment;
    bool coloured;
  };
  const Case cases[] = {
      {"TERM=xterm", true}, {"TERM=xterm NO_COLOR=1", false}, {"TERM=dumb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    TempFolder folder;
    PrepareThreeTables(folder);
    Screen screen(folder.path(), c.environment, {"-y", "old.sdb", "new.sdb"});
    const std::vector<std::string> lines = screen.WhenDone(true);
    std::string all;
    for (const std::string& line : lines) {
      all += line + "\n";
    }
    ASSERT_NE(all.find("exit status 0"), std::string::npos) << all;
    EXPECT_EQ(all.find("\033[") != std::string::npos, c.coloured) << all;
  }
}

}  // namespace
