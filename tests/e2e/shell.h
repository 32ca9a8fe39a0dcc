// A bash script run as a child process of a test, in a folder of the test:
// for what the tool is used with rather than what it is (its shell
// completion, the package made of it, the Makefile).

#ifndef VARNOK_TESTS_E2E_SHELL_H_
#define VARNOK_TESTS_E2E_SHELL_H_

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/test_support.h"

namespace e2e {

struct ShellRun {
  int status = -1;  // the script's exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// `text` in single quotes for the shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs `script` with bash (no start-up files) in `folder`, standard input
// empty, and returns what it printed on each stream.
inline ShellRun RunShell(const std::string& script, const test_support::TempFolder& folder) {
  const std::string file = folder / ".script.sh";
  const std::string out = folder / ".script.out";
  const std::string err = folder / ".script.err";
  test_support::WriteFile(file, script);
  const std::string command = "cd " + ShellQuoted(folder.path()) +
                              " && bash --norc --noprofile " + ShellQuoted(file) + " >" +
                              ShellQuoted(out) + " 2>" + ShellQuoted(err) + " </dev/null";
  const int status = std::system(command.c_str());
  ShellRun run;
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = test_support::ReadFile(out);
  run.err = test_support::ReadFile(err);
  return run;
}

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_SHELL_H_
