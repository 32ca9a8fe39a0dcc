// The copy's status lines on a terminal of a given width: each shows one of
// its forms whole, and a number is never cut, however narrow the window.
// CopyProgress runs in a forked child on a pseudo-terminal of that width.

#include "front/progress.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/child_output.h"

namespace {

// The texts of the status lines a copy of one table of `rows` rows and the
// summary show on a terminal `columns` wide, in the order shown.
std::vector<std::string> StatusTexts(unsigned short columns, long long rows) {
  std::fflush(nullptr);
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    setenv("TERM", "xterm", 1);
    setenv("NO_COLOR", "1", 1);
    {
      CopyProgress progress;
      progress.StartTable(rows);
      progress.FinishBatch(rows);
      progress.FinishTable();
      progress.FinishCopy();
    }
    std::fflush(nullptr);
    _exit(0);
  }
  std::vector<std::string> texts;
  if (child < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return texts;
  }
  std::string received;
  EXPECT_TRUE(test_support::ReadUntilClosed(master, std::chrono::seconds(30), received));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Each status line: a carriage return, maybe a move up, the prefix, the
  // text and an erase.
  const std::regex line("\r(?:\033\\[\\d+A)?\\[DBG\\] ([^\033\r]*)\033\\[[KJ]");
  for (std::sregex_iterator it(received.begin(), received.end(), line), end; it != end; ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

// The batch's line may or may not show (a few times a second at most):
// what shows is compared without it.
std::vector<std::string> WithoutBatch(std::vector<std::string> texts, const std::string& batch) {
  if (texts.size() == 4 && texts[1] == batch) {
    texts.erase(texts.begin() + 1);
  }
  return texts;
}

TEST(CopyProgress, NarrowWindowsDropWordsNeverDigits) {
  struct Case {
    unsigned short columns;
    std::string batch;  // the form of the batch's line, when it shows
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      // 13 columns of text: the count and total, then counts with their nouns.
      {20, "3384425", {"0 of 3384425", "3384425 rows", "3384425 rows"}},
      // 5 columns: the count alone, the percent; then nothing rather than a
      // count cut short.
      {12, "100%", {"0", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(WithoutBatch(StatusTexts(c.columns, 3384425), c.batch), c.shown);
  }
}

TEST(CopyProgress, OneRowIsARow) {
  const std::vector<std::string> texts = WithoutBatch(StatusTexts(40, 1), "1 of 1 (100%)");
  ASSERT_EQ(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(    Copied 1 row in \d+\.\d s)"))) << texts[1];
  EXPECT_TRUE(std::regex_match(texts[2], std::regex(R"(Copied 1 table, 1 row in \d+\.\d s)")))
      << texts[2];
}

}  // namespace
