#include "front/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// What a child process that installed the handlers does after `act`; the
// child's standard input is a pipe that the test keeps open and never
// writes, as a terminal that nobody types into. Returns the child's exit
// status, or -1 when it had not ended after ten seconds (it was then killed).
template <typename Act>
int RunChild(const Act& act) {
  int input[2];
  if (pipe(input) != 0) {
    return -2;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    Interruption::Install();
    _exit(act());
  }
  close(input[0]);
  int status = 0;
  for (int waited = 0; waited < 1000; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) {
      close(input[1]);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(input[1]);
  return -1;
}

// A signal that asks the run to stop, arriving before a question's read has
// begun (so that it cannot cut the read short), leaves no answer to wait for:
// the read ends at once, as at the end of the input.
TEST(Interruption, ARunAskedToStopReadsNoMoreAnswers) {
  const int status = RunChild([] {
    Interruption::Watch().BeginStopping();
    raise(SIGINT);
    if (!Interruption::Requested()) {
      return 2;
    }
    char line[16];
    return std::fgets(line, sizeof line, stdin) == nullptr && std::feof(stdin) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

// Before the run may be stopped, a signal ends the program as it would, after
// the undos it was handed.
TEST(Interruption, ASignalBeforeStoppingRunsTheUndosAndEnds) {
  struct Marker final : SignalUndo {
    void Undo() const noexcept override { _exit(7); }
  };
  const int status = RunChild([] {
    static const Marker marker;
    Interruption::Watch().UndoOnSignal(marker);
    raise(SIGINT);
    return 0;
  });
  EXPECT_EQ(status, 7);
}

}  // namespace
