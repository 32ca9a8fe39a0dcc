// The console decides once per process whether a stream is a terminal and
// whether the environment allows colour, so each case runs its lines in a
// forked child whose standard output and error are pipes, one shared pipe, or
// a pseudo-terminal, with the environment the case sets.

#include "console/console.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/child_output.h"

namespace {

constexpr std::chrono::seconds kDeadline{30};

// An environment variable for the child: a value, or unset when null.
struct Variable {
  const char* name;
  const char* value;
};

// A terminal that understands colour and no wish against it, whatever the
// environment the tests run in; then the case's own variables.
void SetEnvironment(const std::vector<Variable>& variables) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("NO_COLOR");
  for (const Variable& variable : variables) {
    if (variable.value == nullptr) {
      unsetenv(variable.name);
    } else {
      setenv(variable.name, variable.value, 1);
    }
  }
}

// Waits for the child and fails the test unless it exited normally.
void ExpectCleanExit(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

struct Redirected {
  std::string out;
  std::string err;
};

// Runs `lines` in a child with stdout and stderr sent to pipes (one pipe for
// both when `shared`, which keeps the order of their lines) and returns what
// each received.
Redirected RunRedirected(const std::function<void()>& lines, bool shared = false) {
  Redirected received;
  int out[2];
  int err[2];
  if (pipe(out) != 0 || (!shared && pipe(err) != 0)) {
    ADD_FAILURE() << "no pipe";
    return received;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    SetEnvironment({});
    dup2(out[1], STDOUT_FILENO);
    dup2(shared ? out[1] : err[1], STDERR_FILENO);
    lines();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  if (!shared) {
    close(err[1]);
  }
  // The lines are a few hundred bytes: both pipes hold them without a reader.
  EXPECT_TRUE(test_support::ReadUntilClosed(out[0], kDeadline, received.out));
  close(out[0]);
  if (!shared) {
    EXPECT_TRUE(test_support::ReadUntilClosed(err[0], kDeadline, received.err));
    close(err[0]);
  }
  if (child > 0) {
    ExpectCleanExit(child);
  }
  return received;
}

// Runs `lines` in a child whose stdout and stderr are one pseudo-terminal,
// with the given environment, and returns everything the terminal received.
// The terminal turns each "\n" into "\r\n". It tells a width of `columns`
// (0: none, as a terminal that does not know its size).
std::string RunOnTerminal(const std::function<void()>& lines,
                          const std::vector<Variable>& environment = {},
                          unsigned short columns = 0) {
  std::fflush(nullptr);
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    SetEnvironment(environment);
    lines();
    std::fflush(nullptr);
    _exit(0);
  }
  std::string received;
  if (child < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return received;
  }
  EXPECT_TRUE(test_support::ReadUntilClosed(master, kDeadline, received));
  close(master);
  ExpectCleanExit(child);
  return received;
}

TEST(ConsoleTest, RedirectedStreamsGetPlainPrefixedLines) {
  const Redirected received = RunRedirected([] {
    Console::Out("Database copy successful!");
    Console::Dbg("Selected file: %s", "/data/old.sdb");
    Console::Wrn("Any information in this database will be DELETED");
    Console::Err("Something went wrong! (%s)", "Database error");
  });
  EXPECT_EQ(received.out,
            "[   ] Database copy successful!\n"
            "[DBG] Selected file: /data/old.sdb\n");
  EXPECT_EQ(received.err,
            "[WRN] Any information in this database will be DELETED\n"
            "[ERR] Something went wrong! (Database error)\n");
}

TEST(ConsoleTest, FormatEdgeCases) {
  const Redirected received = RunRedirected([] {
    Console::Out("%s", "");             // the prefix alone
    Console::Out("ends in newline\n");  // one more newline is always added
    Console::Out("100%% done");         // "%%" is one "%"
    Console::Dbg("%s", "100% %s %n");   // outside text is never a format
    Console::Dbg("%i to %i...", 1, 1001);
  });
  EXPECT_EQ(received.out,
            "[   ] \n"
            "[   ] ends in newline\n\n"
            "[   ] 100% done\n"
            "[DBG] 100% %s %n\n"
            "[DBG] 1 to 1001...\n");
}

TEST(ConsoleTest, MixedStreamsKeepTheirOrderInOneFile) {
  const Redirected received = RunRedirected(
      [] {
        Console::PlainLine("~ banner ~");
        Console::Out("one");
        Console::Wrn("two");
        Console::PlainLine("");
        Console::Dbg("three");
        Console::Err("four");
        Console::Out("five");
      },
      /*shared=*/true);
  EXPECT_EQ(received.out,
            "~ banner ~\n"
            "[   ] one\n"
            "[WRN] two\n"
            "\n"
            "[DBG] three\n"
            "[ERR] four\n"
            "[   ] five\n");
}

TEST(ConsoleTest, TerminalLinesCarryTheirLevelColourAndReset) {
  const std::string received = RunOnTerminal([] {
    Console::Out("white");
    Console::Dbg("grey");
    Console::Wrn("yellow");
    Console::Err("red %d", 7);
  });
  EXPECT_EQ(received,
            "\033[97m[   ] white\r\n\033[0m"
            "\033[0m[DBG] grey\r\n\033[0m"
            "\033[93m[WRN] yellow\r\n\033[0m"
            "\033[91m[ERR] red 7\r\n\033[0m");
}

// Outside text with control characters (a hostile table name or value)
// reaches a terminal as visible text, not as sequences it obeys; a file or
// pipe still gets every byte.
TEST(ConsoleTest, ControlCharactersOfOutsideTextAreShownNotObeyedOnATerminal) {
  const std::string hostile =
      "a\033]52;c;cHduZWQ=\007b\rc\177\xc2\x9b"
      "2Jd\te\nf";
  const std::string received = RunOnTerminal([&] {
    Console::Styled[Console::STREAM_OUT] = false;
    Console::Styled[Console::STREAM_ERR] = false;
    Console::Out("%s", hostile.c_str());
    Console::Status("%s", hostile.c_str());
  });
  EXPECT_EQ(received,
            "[   ] a^[]52;c;cHduZWQ=^Gb^Mc^?^?2Jd\te\r\nf\r\n"
            "\r[DBG] a^[]52;c;cHduZWQ=^Gb^Mc^?^?2Jd\te^Jf\033[K");
  const Redirected redirected = RunRedirected([&] { Console::Wrn("%s", hostile.c_str()); });
  EXPECT_EQ(redirected.err, "[WRN] " + hostile + "\n");
}

TEST(ConsoleTest, StyleSwitchOffWritesNoEscapesOnATerminal) {
  const std::string received = RunOnTerminal([] {
    Console::Styled[Console::STREAM_OUT] = false;
    Console::Out("plain");
    Console::Wrn("styled");
  });
  EXPECT_EQ(received, "[   ] plain\r\n\033[93m[WRN] styled\r\n\033[0m");
}

// The user's wish about colour, read from the environment, on a terminal.
TEST(ConsoleTest, EnvironmentTurnsColourOff) {
  struct Case {
    const char* name;
    std::vector<Variable> environment;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {"NO_COLOR set", {{"NO_COLOR", "1"}}, false},
      {"NO_COLOR set to any text", {{"NO_COLOR", "no"}}, false},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true},
      {"TERM dumb", {{"TERM", "dumb"}}, false},
      {"TERM of another terminal", {{"TERM", "vt100"}}, true},
      {"TERM unset", {{"TERM", nullptr}}, true},
  };
  const std::string coloured = "\033[97m[   ] white\r\n\033[0m\033[91m[ERR] red\r\n\033[0m";
  const std::string plain = "[   ] white\r\n[ERR] red\r\n";
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const std::string received = RunOnTerminal(
        [] {
          Console::Out("white");
          Console::Err("red");
        },
        test_case.environment);
    EXPECT_EQ(received, test_case.coloured ? coloured : plain);
  }
}

// The first use decides: a variable set later in the run changes nothing.
TEST(ConsoleTest, ColourDecisionIsKeptForTheRun) {
  const std::string received = RunOnTerminal([] {
    Console::Out("one");
    setenv("NO_COLOR", "1", 1);
    Console::Out("two");
  });
  EXPECT_EQ(received, "\033[97m[   ] one\r\n\033[0m\033[97m[   ] two\r\n\033[0m");
}

// IsTerminal answers for each stream apart, and colour settings do not sway it.
TEST(ConsoleTest, IsTerminalPerStream) {
  const auto report = [] {
    Console::Err("out %d err %d", Console::IsTerminal(Console::STREAM_OUT),
                 Console::IsTerminal(Console::STREAM_ERR));
  };
  EXPECT_EQ(RunOnTerminal(report), "\033[91m[ERR] out 1 err 1\r\n\033[0m");
  EXPECT_EQ(RunOnTerminal(report, {{"NO_COLOR", "1"}}), "[ERR] out 1 err 1\r\n");
  EXPECT_EQ(RunOnTerminal(report, {{"TERM", "dumb"}}), "[ERR] out 1 err 1\r\n");
  EXPECT_EQ(RunRedirected(report).err, "[ERR] out 0 err 0\n");
  // Standard output sent away, standard error still the terminal.
  const std::string on_terminal = RunOnTerminal([&report] {
    std::freopen("/dev/null", "w", stdout);
    report();
  });
  EXPECT_EQ(on_terminal, "\033[91m[ERR] out 0 err 1\r\n\033[0m");
}

// Quiet leaves standard output to the questions that wait for an answer.
TEST(ConsoleTest, QuietKeepsOnlyQuestionsWarningsAndErrors) {
  const Redirected received = RunRedirected(
      [] {
        Console::Dbg("before");
        Console::SetQuiet(true);
        Console::Dbg("hidden %d", 1);
        Console::Out("result");
        Console::PlainLine("plain");
        Console::Ask(false, "answered %d", 2);
        Console::Ask(true, "asked %d", 3);
        Console::Wrn("warning");
        Console::Err("error");
        Console::SetQuiet(false);
        Console::Dbg("after");
        Console::Ask(false, "answered aloud");
        Console::PlainLine("plain aloud");
      },
      /*shared=*/true);
  EXPECT_EQ(received.out,
            "[DBG] before\n"
            "[   ] asked 3\n"
            "[WRN] warning\n"
            "[ERR] error\n"
            "[DBG] after\n"
            "[   ] answered aloud\n"
            "plain aloud\n");
}

TEST(ConsoleTest, StatusRewritesOneLineInPlace) {
  const std::string received = RunOnTerminal([] {
    Console::Status("Copying rows: %d of %d", 1000, 2500);
    Console::Status("Copying rows: %d of %d", 2000, 2500);
    Console::Status("%s", "Done");  // shorter: the erase clears the rest
    Console::EndStatus();
    Console::EndStatus();  // no status showing: nothing
    Console::Out("next");
  });
  EXPECT_EQ(received,
            "\r\033[0m[DBG] Copying rows: 1000 of 2500\033[K\033[0m"
            "\r\033[0m[DBG] Copying rows: 2000 of 2500\033[K\033[0m"
            "\r\033[0m[DBG] Done\033[K\033[0m"
            "\r\n"
            "\033[97m[   ] next\r\n\033[0m");
}

// A dumb terminal would print ESC[K as text: blanks cover the longer text.
TEST(ConsoleTest, StatusOnADumbTerminalErasesWithBlanks) {
  const std::string received = RunOnTerminal(
      [] {
        Console::Status("Copying %d rows", 1000);
        Console::Status("Done");
        Console::Status("Done again");
        Console::EndStatus();
        Console::Status("Next");  // a new line: nothing to cover
        Console::EndStatus();
      },
      {{"TERM", "dumb"}});
  EXPECT_EQ(received,
            "\r[DBG] Copying 1000 rows"
            "\r[DBG] Done" +
                std::string(13, ' ') +
                "\r[DBG] Done again\r\n"
                "\r[DBG] Next\r\n");
}

// A line of any kind never lands in the middle of a status line.
TEST(ConsoleTest, EveryLineEndsAShowingStatusFirst) {
  const std::string received = RunOnTerminal(
      [] {
        Console::Status("a");
        Console::Out("out");
        Console::Status("b");
        Console::Dbg("dbg");
        Console::Status("c");
        Console::Wrn("wrn");
        Console::Status("d");
        Console::Err("err");
        Console::Status("e");
        Console::PlainLine("plain");
        Console::Out("no status before this one");
      },
      {{"NO_COLOR", "1"}});
  EXPECT_EQ(received,
            "\r[DBG] a\033[K\r\n[   ] out\r\n"
            "\r[DBG] b\033[K\r\n[DBG] dbg\r\n"
            "\r[DBG] c\033[K\r\n[WRN] wrn\r\n"
            "\r[DBG] d\033[K\r\n[ERR] err\r\n"
            "\r[DBG] e\033[K\r\nplain\r\n"
            "[   ] no status before this one\r\n");
}

TEST(ConsoleTest, StatusWritesNothingOffATerminalOrWhenQuiet) {
  const auto lines = [] {
    Console::Status("progress %d", 1);
    Console::EndStatus();
    Console::Out("line");
    Console::SetQuiet(true);
    Console::Status("progress %d", 2);
    Console::EndStatus();
    Console::Ask(true, "quiet line");
  };
  EXPECT_EQ(RunRedirected(lines).out, "[   ] line\n[   ] quiet line\n");
  // Standard output a file, standard error the terminal: still nothing.
  const std::string terminal_err = RunOnTerminal([&lines] {
    std::freopen("/dev/null", "w", stdout);
    lines();
  });
  EXPECT_EQ(terminal_err, "");
  const std::string quiet_on_terminal = RunOnTerminal([] {
    Console::SetQuiet(true);
    Console::Status("progress");
    Console::EndStatus();
    Console::Ask(true, "line");
  });
  EXPECT_EQ(quiet_on_terminal, "\033[97m[   ] line\r\n\033[0m");
}

// From the child: the window changes to `columns`, as when the operator
// resizes it; the kernel tells the program with SIGWINCH before this returns.
void ResizeOwnTerminal(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
}

// A status line never reaches the last column, so it never wraps; after the
// window narrows, the line it wrapped onto two rows is cleared from its first.
TEST(ConsoleTest, StatusFitsTheTerminalWidthAndFollowsItsChanges) {
  std::vector<size_t> widths;
  const std::string received = RunOnTerminal(
      [&widths] {
        widths.push_back(Console::StatusTextWidth());
        Console::Status("%s", "Copying rows: 1000 of 2500 (40%)");
        ResizeOwnTerminal(20);
        widths.push_back(Console::StatusTextWidth());
        Console::Status("%s", "Done");
        Console::Status("%s", "Done again");
        ResizeOwnTerminal(80);
        widths.push_back(Console::StatusTextWidth());
        Console::Status("%s", "Copying rows: 2000 of 2500 (80%)");
        ResizeOwnTerminal(7);
        widths.push_back(Console::StatusTextWidth());
        Console::Status("%s", "Copying");
        Console::EndStatus();
        // The width seen by the child is its own: report it on the terminal.
        Console::Out("%zu %zu %zu %zu", widths[0], widths[1], widths[2], widths[3]);
      },
      {{"NO_COLOR", "1"}}, 30);
  EXPECT_EQ(received,
            // 29 of 30 columns.
            "\r[DBG] Copying rows: 1000 of 2\033[K"
            // 29 columns make two rows of 20.
            "\r\033[1A[DBG] Done\033[J"
            "\r[DBG] Done again\033[K"
            "\r[DBG] Copying rows: 2000 of 2500 (80%)\033[K"
            // 38 columns make six rows of 7; even the prefix is cut.
            "\r\033[5A[DBG] \033[J"
            "\r\n"
            "[   ] 23 13 73 0\r\n");
}

// Without the escape sequences, the blanks that cover the previous text stay
// within the width too.
TEST(ConsoleTest, StatusOnADumbTerminalStaysWithinTheWidth) {
  const std::string received = RunOnTerminal(
      [] {
        Console::Status("%s", "Copying rows: 1000 of 2500 (40%)");
        ResizeOwnTerminal(15);
        Console::Status("%s", "Done");
        Console::EndStatus();
      },
      {{"TERM", "dumb"}}, 30);
  EXPECT_EQ(received, "\r[DBG] Copying rows: 1000 of 2\r[DBG] Done    \r\n");
}

// A terminal that tells no width gets the whole text, as a pipe would.
TEST(ConsoleTest, StatusOfUnknownWidthIsNotCut) {
  const std::string text(300, 'x');
  const std::string received = RunOnTerminal(
      [&text] {
        Console::Out("%d", Console::StatusTextWidth() == SIZE_MAX);
        Console::Status("%s", text.c_str());
        Console::EndStatus();
      },
      {{"NO_COLOR", "1"}});
  EXPECT_EQ(received, "[   ] 1\r\n\r[DBG] " + text + "\033[K\r\n");
}

}  // namespace

namespace {

// Quiet twice: the warnings wait, in order, for an error or a question that
// waits; lines of the other levels are not held.
TEST(ConsoleTest, HeldWarningsComeOutBeforeAnErrorOrAQuestion) {
  struct Case {
    const char* name;
    std::function<void()> lines;
    const char* expected;
  };
  const Case cases[] = {
      {"an error",
       [] {
         Console::HoldWarnings();
         Console::Wrn("first %d", 1);
         Console::Dbg("step");
         Console::Wrn("%s", "second");
         Console::Err("failed");
         Console::Wrn("after the error");
       },
       "[DBG] step\n[WRN] first 1\n[WRN] second\n[ERR] failed\n[WRN] after the error\n"},
      {"a question that waits",
       [] {
         Console::HoldWarnings();
         Console::Wrn("held");
         Console::Ask(false, "answered");
         Console::Ask(true, "asked");
         Console::Wrn("shown at once");
       },
       "[   ] answered\n[WRN] held\n[   ] asked\n[WRN] shown at once\n"},
      {"shown on request",
       [] {
         Console::HoldWarnings();
         Console::Wrn("held");
         Console::ShowHeldWarnings();
         Console::ShowHeldWarnings();
         Console::Wrn("shown at once");
       },
       "[WRN] held\n[WRN] shown at once\n"},
      {"a run that succeeds",
       [] {
         Console::HoldWarnings();
         Console::Wrn("never shown");
         Console::Out("done");
       },
       "[   ] done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunRedirected(c.lines, /*shared=*/true).out, c.expected);
  }
}

// On a terminal a line longer than the window breaks at its words, each row
// indented under the text, at the width of the stream's own terminal; a pipe
// gets the same line whole.
TEST(ConsoleTest, LinesBreakAtWordsOnATerminalOnly) {
  const auto lines = [] {
    Console::Wrn("The following columns do not exist in the new table 'accounts'");
    Console::Out("%s", "short");
  };
  EXPECT_EQ(RunOnTerminal(lines, {{"NO_COLOR", "1"}}, 30),
            "[WRN] The following columns do\r\n"
            "      not exist in the new\r\n"
            "      table 'accounts'\r\n"
            "[   ] short\r\n");
  // A terminal of unknown width, and a pipe, get the line whole.
  EXPECT_EQ(RunOnTerminal(lines, {{"NO_COLOR", "1"}}),
            "[WRN] The following columns do not exist in the new table 'accounts'\r\n"
            "[   ] short\r\n");
  const Redirected piped = RunRedirected(lines);
  EXPECT_EQ(piped.err, "[WRN] The following columns do not exist in the new table 'accounts'\n");
  // Standard output a file, standard error the terminal: the warning is
  // broken at standard error's width.
  EXPECT_EQ(RunOnTerminal(
                [&lines] {
                  std::freopen("/dev/null", "w", stdout);
                  lines();
                },
                {{"NO_COLOR", "1"}}, 30),
            "[WRN] The following columns do\r\n"
            "      not exist in the new\r\n"
            "      table 'accounts'\r\n");
  // The colour spans the rows.
  EXPECT_EQ(RunOnTerminal([] { Console::Err("%s", "one two three four five six"); }, {}, 20),
            "\033[91m[ERR] one two three\r\n      four five six\r\n\033[0m");
}

}  // namespace
