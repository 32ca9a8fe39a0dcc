// The real varnok-convert binary as a child process of a test: its stdin a
// pipe filled with a scripted dialogue, its output either in files or in a
// pipe that the test watches while the program runs, optionally as an
// unprivileged user or with a limit on the size of the files it writes.
//
// Every wait has a generous deadline, so a program that hangs or never prints
// what is expected fails the test instead of blocking it; how long anything
// takes is never checked.

#ifndef VARNOK_TESTS_E2E_PROGRAM_H_
#define VARNOK_TESTS_E2E_PROGRAM_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/child_output.h"
#include "tests/test_support.h"

namespace e2e {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The transcript's last lines after a failure and after a success, up to the
// blank line that ends them. With -y that blank line is the run's last (a dry
// run adds its own line after it); a run without -y then asks to end:
// AskedToEnd(ending).
// A detail of several lines ('\n' between them) is an error line each.
inline Lines FailureEnding(const std::string& headline, const std::string& detail) {
  Lines lines = {"", "-----", "[ERR] " + headline};
  std::size_t start = 0;
  for (std::size_t end; (end = detail.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back("[ERR] " + detail.substr(start, end - start));
  }
  lines.push_back("[ERR] " + detail.substr(start));
  lines.push_back("");
  return lines;
}
inline const Lines kSuccessEnding = {
    "[   ] Database copy successful!",
    "",
};

// The closing wait's line, which only a run without -y prints.
inline const std::string kClosingPrompt = "[   ] Press enter to end program . . .";

// `ending` as a run without -y ends it: waiting for enter after it.
inline Lines AskedToEnd(Lines ending) {
  ending.push_back(kClosingPrompt);
  return ending;
}

// `text` split into lines, with every occurrence of `folder` replaced by
// "<dir>", so that transcripts read the same in any folder.
inline Lines Transcript(const std::string& text, const std::string& folder) {
  std::string replaced = text;
  for (size_t at = 0; (at = replaced.find(folder, at)) != std::string::npos;) {
    replaced.replace(at, folder.size(), "<dir>");
  }
  return test_support::SplitLines(replaced);
}

// The account the program runs as when a test must see file modes enforced
// while it runs as root (root ignores them).
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

using test_support::ReadAvailable;
using test_support::WaitForText;

inline bool RunningAsRoot() {
  return geteuid() == 0;
}

struct Launch {
  std::string folder{};                  // the program's current folder
  std::string input{};                   // everything it reads from stdin
  std::vector<std::string> arguments{};  // after the program's name
  // NAME=VALUE entries added to (or replacing in) the test's environment.
  std::vector<std::string> environment{};
  // Closes stdin before the program starts, so that any read of it fails.
  bool closed_input = false;
  // Keeps stdin open after `input`, so that a read waits as at a keyboard
  // instead of finding the end of the input; Program::Type() adds more and
  // Program::CloseInput() ends it.
  bool open_input = false;
  // Signals the program inherits as ignored, as from nohup or a shell that
  // starts it in the background.
  std::vector<int> ignored_signals{};
  // Files for stdout and stderr (one name for both keeps their order). When
  // empty, both streams go, in order, to a pipe read through Program.
  std::string out_file{};
  std::string err_file{};
  // As root, drop to the unprivileged account before the program starts.
  bool unprivileged = false;
  // RLIMIT_FSIZE for the program. A write beyond it fails as on a full disk,
  // or, with `die_at_file_size_limit`, kills the program (SIGXFSZ) in the
  // middle of that write.
  rlim_t file_size_limit = RLIM_INFINITY;
  bool die_at_file_size_limit = false;
};

class Program {
 public:
  static constexpr std::chrono::seconds kDeadline{60};

  explicit Program(const Launch& launch) {
    // The program may stop reading early; what it leaves unread does not matter.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2] = {-1, -1};
    if (pipe(input) != 0 || (launch.out_file.empty() && pipe(output) != 0)) {
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      StartChild(launch, input, output);
    }
    close(input[0]);
    if (output[1] >= 0) {
      close(output[1]);
      output_fd_ = output[0];
    }
    // A scripted dialogue is a few lines: it fits in the pipe at once.
    for (size_t written = 0; child_ > 0 && written < launch.input.size();) {
      const ssize_t count =
          write(input[1], launch.input.data() + written, launch.input.size() - written);
      if (count <= 0) {
        break;
      }
      written += static_cast<size_t>(count);
    }
    if (launch.open_input && child_ > 0) {
      // Programs started later must not hold it open.
      fcntl(input[1], F_SETFD, FD_CLOEXEC);
      input_fd_ = input[1];
    } else {
      close(input[1]);
    }
  }

  ~Program() {
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (output_fd_ >= 0) {
      close(output_fd_);
    }
    if (exit_fd_ >= 0) {
      close(exit_fd_);
    }
    CloseInput();
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return child_ > 0; }
  pid_t pid() const { return child_; }

  // Everything the program printed so far (piped output only).
  const std::string& output() const { return output_; }

  // Reads until `text` appears after what earlier calls matched; the output
  // up to the match counts as matched.
  testing::AssertionResult Shows(const std::string& text) {
    return WaitForText(text, output_, seen_, kDeadline, "it showed", [this] { return ReadSome(); });
  }

  // With `open_input`: writes `text` to the program's stdin, as if typed.
  void Type(const std::string& text) {
    for (size_t written = 0; input_fd_ >= 0 && written < text.size();) {
      const ssize_t count = write(input_fd_, text.data() + written, text.size() - written);
      if (count <= 0) {
        break;
      }
      written += static_cast<size_t>(count);
    }
  }

  // With `open_input`: ends the program's input, as Ctrl-D at a keyboard.
  void CloseInput() {
    if (input_fd_ >= 0) {
      close(input_fd_);
      input_fd_ = -1;
    }
  }

  void Signal(int signal_number) const {
    if (child_ > 0 && !ended_) {
      kill(child_, signal_number);
    }
  }

  // Waits for the program to end, reading all it prints; kills it at the deadline.
  testing::AssertionResult Ends() {
    if (child_ <= 0) {
      return testing::AssertionFailure() << "the program never started";
    }
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!ended_) {
      const pid_t reaped = waitpid(child_, &wait_status_, WNOHANG);
      if (reaped == child_) {
        ended_ = true;
        break;
      }
      if (reaped < 0 && errno != EINTR) {
        return testing::AssertionFailure() << "lost the program: " << std::strerror(errno);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child_, SIGKILL);
        waitpid(child_, &wait_status_, 0);
        ended_ = true;
        return testing::AssertionFailure() << "did not end; it showed:\n" << output_;
      }
      if (!ReadSome()) {
        WaitForExit();
      }
    }
    while (ReadSome()) {
    }
    return testing::AssertionSuccess();
  }

  // After Ends(): the exit status, or -1 when the program did not exit by itself.
  int exit_status() const {
    return ended_ && WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
  }
  // After Ends(): the signal that ended the program, or 0.
  int end_signal() const {
    return ended_ && WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
  }

 private:
  [[noreturn]] static void StartChild(const Launch& launch, const int input[2],
                                      const int output[2]) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    int out = output[1];
    int err = output[1];
    if (output[0] >= 0) {
      close(output[0]);
    } else {
      out = open(launch.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      err = launch.err_file == launch.out_file
                ? out
                : open(launch.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (out < 0 || err < 0) {
      _exit(127);
    }
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (launch.unprivileged && RunningAsRoot() &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGroup) != 0 ||
         setuid(kUnprivilegedUser) != 0)) {
      _exit(126);
    }
    if (launch.file_size_limit != RLIM_INFINITY) {
      std::signal(SIGXFSZ, launch.die_at_file_size_limit ? SIG_DFL : SIG_IGN);
      const rlimit limit{launch.file_size_limit, launch.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(126);
      }
    }
    if (chdir(launch.folder.c_str()) != 0) {
      _exit(127);
    }
    for (const std::string& entry : launch.environment) {
      putenv(const_cast<char*>(entry.c_str()));
    }
    if (launch.closed_input) {
      close(STDIN_FILENO);
    }
    for (const int signal_number : launch.ignored_signals) {
      std::signal(signal_number, SIG_IGN);
    }
    std::vector<char*> argv = {const_cast<char*>(VARNOK_CONVERTER_BINARY)};
    for (const std::string& argument : launch.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(VARNOK_CONVERTER_BINARY, argv.data());
    _exit(127);
  }

  // Without output to watch: a short wait that ends early when the program does.
  void WaitForExit() {
    if (exit_fd_ < 0) {
      exit_fd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
    }
    if (exit_fd_ >= 0) {
      pollfd exited{exit_fd_, POLLIN, 0};
      poll(&exited, 1, 100);
    } else {
      poll(nullptr, 0, 10);
    }
  }

  // Reads what is there within a short wait; false once the pipe is closed.
  bool ReadSome() {
    if (output_fd_ < 0) {
      return false;
    }
    if (!ReadAvailable(output_fd_, 50, output_)) {
      close(output_fd_);
      output_fd_ = -1;
      return false;
    }
    return true;
  }

  pid_t child_ = -1;
  int output_fd_ = -1;
  int input_fd_ = -1;
  int exit_fd_ = -1;
  bool ended_ = false;
  int wait_status_ = 0;
  std::string output_;
  size_t seen_ = 0;
};

// Whether the unprivileged account can run the program from `folder`; when it
// cannot, `why` says what stands in the way. Not being root is no obstacle:
// the program then simply runs as the test's own user.
inline bool UnprivilegedRunPossible(const std::string& folder, std::string* why) {
  if (!RunningAsRoot()) {
    return true;
  }
  const pid_t probe = fork();
  if (probe == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGroup) != 0 ||
        setuid(kUnprivilegedUser) != 0) {
      _exit(1);
    }
    _exit(access(VARNOK_CONVERTER_BINARY, X_OK) == 0 && access(folder.c_str(), R_OK | X_OK) == 0
              ? 0
              : 2);
  }
  int status = 0;
  if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status)) {
    *why = "cannot start a probe process";
    return false;
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return true;
    case 1:
      *why = "cannot switch to uid/gid 65534";
      return false;
    default:
      *why = "uid 65534 cannot reach the program or the test folder";
      return false;
  }
}

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_PROGRAM_H_
