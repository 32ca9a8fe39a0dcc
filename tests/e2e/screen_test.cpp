// What an operator's terminal shows: the real program in a tmux pane, read
// back as the rendered screen, so that a line rewritten in place counts once.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::ReadFile;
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

// A tmux server of the test's own, with one window that runs the program.
class Screen {
 public:
  Screen(const std::string& folder, const std::string& environment,
         const std::vector<std::string>& arguments, int columns = 160)
      : socket_("varnok-screen-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        pid_file_(folder + "/.screen-pid") {
    // The program keeps the pid of the shell that writes it down, for Pid().
    std::string program = "echo $$ >" + QuoteForShell(pid_file_) + " && exec env " + environment +
                          " " + QuoteForShell(VARNOK_CONVERTER_BINARY);
    for (const std::string& argument : arguments) {
      program += " " + QuoteForShell(argument);
    }
    const std::string command = "cd " + QuoteForShell(folder) + " && sh -c " +
                                QuoteForShell(program) + "; echo \"exit status $?\"; sleep 600";
    Tmux("new-session -d -x " + std::to_string(columns) + " -y 60 " + QuoteForShell(command));
  }
  ~Screen() { Tmux("kill-server"); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The screen once the program has ended (its exit status on the last line).
  std::vector<std::string> WhenDone(bool with_colours = false) {
    return WhenShowing([](const std::vector<std::string>&) { return false; }, with_colours);
  }

  // The first screen on which `shows` holds, or the screen once the program
  // has ended.
  template <typename Shows>
  std::vector<std::string> WhenShowing(const Shows& shows, bool with_colours = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = SplitLines(Tmux(std::string("capture-pane -p") + (with_colours ? " -e" : "")));
      if (shows(lines) || Ended(lines)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
  }

  // The program's process, once it has started.
  pid_t Pid() const { return static_cast<pid_t>(std::atoi(ReadFile(pid_file_).c_str())); }

  // The operator makes the window `columns` wide.
  void Resize(int columns) { Tmux("resize-window -x " + std::to_string(columns) + " -y 60"); }

 private:
  static bool Ended(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("exit status ") != line.npos;
    });
  }

  std::string Tmux(const std::string& arguments) const {
    return Capture("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
  }

  static inline int count_ = 0;
  std::string socket_;
  std::string pid_file_;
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
  EXPECT_TRUE(finished[2].starts_with("[DBG]     Copied 1 row in ")) << finished[2];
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

// ---------------------------------------------------------------- narrow windows

// A copy slow enough to be watched: a trigger of TO makes each row cost some
// work. The tests wait for what the screen shows; nothing is timed.
void PrepareSlowCopy(const TempFolder& folder) {
  MakeDatabase(folder / "old.sdb", R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
      INSERT INTO big SELECT i, 'row ' || i FROM n;
  )sql");
  MakeDatabase(folder / "new.sdb", R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v);
    CREATE TRIGGER slow AFTER INSERT ON big
      BEGIN SELECT length(replace(hex(zeroblob(60000)), '0', '1')); END;
  )sql");
}

// Every form the copy's status line takes: "Copying rows" with the parts that
// fit, or the short label with those that fit after it.
const std::regex kStatusForm(
    R"(\[DBG\]     (Copying rows|Rows): \d+ of 4000( \(\d+%\)(, \d+ rows/s(, \d+ s left)?)?)?)");

std::vector<std::string> StatusRows(const std::vector<std::string>& screen) {
  std::vector<std::string> rows;
  for (const std::string& line : screen) {
    if (line.find("Copying rows") != std::string::npos || line.find("Rows:") != std::string::npos ||
        line.find("rows/s") != std::string::npos || line.find(" left") != std::string::npos) {
      rows.push_back(line);
    }
  }
  return rows;
}

// A status line shows rows copied (and so a rate): the line at its longest.
bool CopiedABatch(const std::vector<std::string>& screen) {
  const std::vector<std::string> rows = StatusRows(screen);
  return !rows.empty() && rows[0].find(": 0 of") == std::string::npos;
}

// The status line is one whole form that ends before the last column.
testing::AssertionResult FitsOneRow(const std::vector<std::string>& screen, size_t columns) {
  const std::vector<std::string> rows = StatusRows(screen);
  if (rows.size() != 1 || rows[0].size() >= columns || !std::regex_match(rows[0], kStatusForm)) {
    return testing::AssertionFailure() << testing::PrintToString(screen);
  }
  return testing::AssertionSuccess();
}

// After the copy: no row of a status line is left, and each line that stays
// is whole within the width.
void ExpectCleanEnd(const std::vector<std::string>& screen, size_t columns,
                    const std::string& table_line, const std::string& summary_line) {
  const std::string shown = testing::PrintToString(screen);
  ASSERT_FALSE(LinesStartingWith(screen, "exit status 0").empty()) << shown;
  EXPECT_TRUE(StatusRows(screen).empty()) << shown;
  const std::vector<std::string> table = LinesStartingWith(screen, "[DBG]     Copied ");
  ASSERT_EQ(table.size(), 1u) << shown;
  EXPECT_TRUE(std::regex_match(table[0], std::regex(table_line))) << table[0];
  EXPECT_LT(table[0].size(), columns) << table[0];
  const std::vector<std::string> summary = LinesStartingWith(screen, "[DBG] Copied ");
  ASSERT_EQ(summary.size(), 1u) << shown;
  EXPECT_TRUE(std::regex_match(summary[0], std::regex(summary_line))) << summary[0];
  EXPECT_LT(summary[0].size(), columns) << summary[0];
}

// The line gives up its least important parts first, and the lines that stay
// keep what fits.
TEST(Screen, TheStatusLineFitsANarrowWindow) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  struct Case {
    size_t columns;
    const char* while_copying;  // the form the status line takes mid-table
    const char* table_line;
    const char* summary_line;
  };
  const Case cases[] = {
      {100, R"(\[DBG\]     Copying rows: \d+ of 4000 \(\d+%\), \d+ rows/s, \d+ s left)",
       R"(\[DBG\]     Copied 4000 rows in \d+\.\d s)",
       R"(\[DBG\] Copied 1 table, 4000 rows in \d+\.\d s)"},
      {40, R"(\[DBG\]     Copying rows: \d+ of 4000)",
       R"(\[DBG\]     Copied 4000 rows in \d+\.\d s)", R"(\[DBG\] Copied 1 table, 4000 rows)"},
      {30, R"(\[DBG\]     Rows: \d+ of 4000)", R"(\[DBG\]     Copied 4000 rows)",
       R"(\[DBG\] Copied 4000 rows)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    TempFolder folder;
    PrepareSlowCopy(folder);
    Screen screen(folder.path(), "TERM=xterm", {"-y", "old.sdb", "new.sdb"},
                  static_cast<int>(c.columns));
    const std::vector<std::string> copying = screen.WhenShowing(CopiedABatch);
    EXPECT_TRUE(FitsOneRow(copying, c.columns));
    const std::vector<std::string> status = StatusRows(copying);
    if (!status.empty()) {
      EXPECT_TRUE(std::regex_match(status[0], std::regex(c.while_copying))) << status[0];
    }
    ExpectCleanEnd(screen.WhenDone(), c.columns, c.table_line, c.summary_line);
  }
}

// The window narrows in the middle of a table (the program stopped meanwhile,
// so that the copy cannot end first): the line that the terminal wrapped is
// cleared and the next ones fit the new width.
TEST(Screen, TheStatusLineFollowsAResizedWindow) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  TempFolder folder;
  PrepareSlowCopy(folder);
  Screen screen(folder.path(), "TERM=xterm", {"-y", "old.sdb", "new.sdb"}, 100);
  const std::vector<std::string> wide =
      screen.WhenShowing([](const std::vector<std::string>& lines) {
        const std::vector<std::string> rows = StatusRows(lines);
        return !rows.empty() && rows[0].ends_with(" s left");
      });
  ASSERT_TRUE(FitsOneRow(wide, 100));
  ASSERT_GT(StatusRows(wide)[0].size(), 40u);

  const pid_t program = screen.Pid();
  ASSERT_GT(program, 0);
  kill(program, SIGSTOP);
  screen.Resize(40);
  kill(program, SIGCONT);
  const std::vector<std::string> narrow =
      screen.WhenShowing([](const std::vector<std::string>& lines) {
        const std::vector<std::string> rows = StatusRows(lines);
        return rows.size() == 1 && rows[0].size() < 40;
      });
  EXPECT_TRUE(FitsOneRow(narrow, 40));
  ExpectCleanEnd(screen.WhenDone(), 40, R"(\[DBG\]     Copied 4000 rows in \d+\.\d s)",
                 R"(\[DBG\] Copied 1 table, 4000 rows)");
}

// Narrowed to 20 columns mid-copy: the line gives up words, then the total,
// never a digit of a number; the lines that stay keep their counts whole.
TEST(Screen, TheStatusLineKeepsItsNumbersWholeDownToTwentyColumns) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  TempFolder folder;
  PrepareSlowCopy(folder);
  Screen screen(folder.path(), "TERM=xterm", {"-y", "old.sdb", "new.sdb"}, 100);
  const std::vector<std::string> wide = screen.WhenShowing(CopiedABatch);
  ASSERT_TRUE(FitsOneRow(wide, 100));

  const pid_t program = screen.Pid();
  ASSERT_GT(program, 0);
  kill(program, SIGSTOP);
  screen.Resize(20);
  kill(program, SIGCONT);
  // 13 columns of text after the prefix: the count and the total alone.
  const std::regex narrow_form(R"(\[DBG\] (\d+) of 4000)");
  const std::vector<std::string> narrow =
      screen.WhenShowing([&narrow_form](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&narrow_form](const std::string& line) {
          return std::regex_match(line, narrow_form);
        });
      });
  const std::string shown = testing::PrintToString(narrow);
  std::vector<std::string> status;
  for (const std::string& line : narrow) {
    EXPECT_LE(line.size(), 20u) << shown;
    if (std::regex_match(line, narrow_form)) {
      status.push_back(line);
    }
    // Nothing is left of the wide line the terminal wrapped.
    EXPECT_EQ(line.find("rows/s"), std::string::npos) << shown;
    EXPECT_EQ(line.find(" left"), std::string::npos) << shown;
  }
  ASSERT_EQ(status.size(), 1u) << shown;
  // The status line never reaches the last column.
  EXPECT_LT(status[0].size(), 20u) << shown;
  std::smatch count;
  ASSERT_TRUE(std::regex_match(status[0], count, narrow_form));
  EXPECT_LE(std::stoi(count[1]), 4000);

  // Narrower still, the count stands alone, whole: no total cut after it.
  kill(program, SIGSTOP);
  screen.Resize(12);
  kill(program, SIGCONT);
  const std::regex count_alone(R"(\[DBG\] (\d+))");
  const std::vector<std::string> narrower =
      screen.WhenShowing([&count_alone](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&count_alone](const std::string& line) {
          return std::regex_match(line, count_alone);
        });
      });
  std::smatch alone;
  const auto found = std::find_if(narrower.begin(), narrower.end(), [&](const std::string& line) {
    return std::regex_match(line, alone, count_alone);
  });
  ASSERT_NE(found, narrower.end()) << testing::PrintToString(narrower);
  EXPECT_LE(std::stoi(alone[1]), 4000);
  EXPECT_GE(std::stoi(alone[1]), std::stoi(count[1]));
  screen.Resize(20);

  const std::vector<std::string> done = screen.WhenDone();
  const std::string final_screen = testing::PrintToString(done);
  ASSERT_FALSE(LinesStartingWith(done, "exit status 0").empty()) << final_screen;
  // The table's line and the summary: "4000 rows" (or "4000" alone, when
  // the copy ended at 12 columns), whole.
  EXPECT_EQ(std::count_if(done.begin(), done.end(),
                          [](const std::string& line) {
                            return std::regex_match(line, std::regex(R"(\[DBG\] 4000( rows)?)"));
                          }),
            2)
      << final_screen;
  for (const std::string& line : done) {
    EXPECT_LE(line.size(), 20u) << final_screen;
  }
}

// ---------------------------------------------------------------- wrapped lines

// A folder whose name is long enough to make the dialogue's lines wrap, and
// a TO that lacks columns and tables of FROM, so that warnings name them.
void PrepareLongLines(const TempFolder& folder) {
  MakeDatabase(folder / "old.sdb",
               "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name, email, last_login_address);"
               "CREATE TABLE characters_of_last_season (id);"
               "INSERT INTO accounts VALUES (1, 'mira', 'm@example.org', '10.0.0.1');");
  MakeDatabase(folder / "new.sdb", "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name);");
}

// Every row of the screen before the program's end: no row is wider than
// the window, no word is broken between rows, and each continuation row is
// indented under the text of its line.
void ExpectWrappedAtWords(const std::vector<std::string>& screen, size_t columns,
                          const std::string& whole_transcript) {
  const std::string shown = testing::PrintToString(screen);
  bool continues = false;
  size_t indent = 0;
  for (size_t row = 0; row < screen.size(); ++row) {
    const std::string& line = screen[row];
    if (line.starts_with("exit status")) {
      break;
    }
    EXPECT_LE(line.size(), columns) << shown;
    const bool prefixed = line.starts_with("[") && line.size() >= 6 && line[5] == ' ';
    if (prefixed) {
      indent = 6 + std::min(line.find_first_not_of(' ', 6), line.size()) - 6;
    } else if (continues && !line.empty()) {
      EXPECT_TRUE(line.starts_with(std::string(indent, ' ')) && line[indent] != ' ')
          << "row " << row << " is not under its text: " << shown;
    }
    continues = prefixed || (continues && !line.empty());
  }
  // Joined again, the rows give back the transcript's words in order (the
  // copy's lines aside: a log has a line per batch, a terminal a status line).
  std::string joined;
  for (const std::string& line : screen) {
    if (line.starts_with("exit status")) {
      break;
    }
    if (line.starts_with("[DBG]     Copied ") || line.starts_with("[DBG] Copied ")) {
      continue;
    }
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
      continue;
    }
    joined += (joined.empty() ? "" : " ") + line.substr(start);
  }
  std::string logged;
  for (const std::string& line : SplitLines(whole_transcript)) {
    if (!line.starts_with("[DBG]     Copying rows ")) {
      logged += line + "\n";
    }
  }
  std::string expected;
  std::string word;
  for (const char c : logged + " ") {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty()) {
        expected += (expected.empty() ? "" : " ") + word;
      }
      word.clear();
    } else {
      word += c;
    }
  }
  std::string joined_words;
  word.clear();
  for (const char c : joined + " ") {
    if (c == ' ') {
      if (!word.empty()) {
        joined_words += (joined_words.empty() ? "" : " ") + word;
      }
      word.clear();
    } else {
      word += c;
    }
  }
  EXPECT_EQ(joined_words, expected) << shown;
}

// At 40 and 60 columns the warnings and the information break at their
// words; the same run into a file keeps every line whole.
TEST(Screen, LongLinesBreakAtWordsUnderTheirText) {
  ASSERT_TRUE(TmuxAvailable()) << "tmux is missing: scripts/setup.sh test installs it";
  for (const size_t columns : {40u, 60u}) {
    SCOPED_TRACE(columns);
    TempFolder folder;
    PrepareLongLines(folder);
    // The same run with its output in a file: the lines as a log has them.
    const std::string log = folder / ".log";
    const std::string logged_command = "cd " + QuoteForShell(folder.path()) + " && " +
                                       QuoteForShell(VARNOK_CONVERTER_BINARY) +
                                       " -y old.sdb new.sdb >" + QuoteForShell(log) + " 2>&1";
    ASSERT_EQ(std::system(logged_command.c_str()), 0);
    const std::string transcript = ReadFile(log);
    std::filesystem::remove(log);
    ASSERT_NE(transcript.find("[WRN] The following columns do not exist in the new table"),
              std::string::npos)
        << transcript;
    std::filesystem::remove(folder / "new.sdb");
    MakeDatabase(folder / "new.sdb", "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name);");

    Screen screen(folder.path(), "TERM=xterm", {"-y", "old.sdb", "new.sdb"},
                  static_cast<int>(columns));
    const std::vector<std::string> lines = screen.WhenDone();
    ASSERT_FALSE(LinesStartingWith(lines, "exit status 0").empty())
        << testing::PrintToString(lines);
    // Some line was long enough to break.
    size_t longest = 0;
    for (const std::string& line : SplitLines(transcript)) {
      longest = std::max(longest, line.size());
    }
    ASSERT_GT(longest, columns) << transcript;
    ExpectWrappedAtWords(lines, columns, transcript);
  }
}

}  // namespace
