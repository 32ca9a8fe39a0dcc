/*
 * Starts programs with fork and execvp, their standard streams redirected to pipes, a log file or
 * /dev/null, and turns the way they end into one status number. RunChild does this in a single
 * call: it feeds the input, waits and takes the child's resource usage. ChildOutput spreads it
 * over an object's life: the constructor starts the child, ReadLine drains its output, and Finish
 * or the destructor reaps it. In both, the parent closes its copy of the child's pipe end soon
 * after the fork, since end of file and EPIPE depend on that.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Owns one descriptor, -1 meaning none, so that a throw from Fail closes whatever is already open.
// Not copyable: two owners would close the same number twice.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor to another owner (a FILE).
  void Release() { fd_ = -1; }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

int WaitStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      // The encoding of a plain exit with 127, which StatusOf turns back into 127.
      return 127 << 8;
    }
  }
  return status;
}

// Runs in the forked child: only descriptor juggling before the exec.
[[noreturn]] void BecomeChild(int input_fd, int log_fd, char* const* argv) {
  // An ignored signal stays ignored across exec, so without this the program would inherit
  // RunChild's SIG_IGN.
  signal(SIGPIPE, SIG_DFL);
  if (dup2(input_fd, STDIN_FILENO) < 0 || dup2(log_fd, STDOUT_FILENO) < 0 ||
      dup2(log_fd, STDERR_FILENO) < 0) {
    // _exit leaves alone the stdio buffers and exit handlers copied from the parent.
    _exit(127);
  }
  execvp(argv[0], argv);
  _exit(127);
}

// A child that stops reading early must not take the benchmark down with it.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // EPIPE: the child has gone; its status tells what happened
    }
    // A write may take only a part: after 65536 of 100000 bytes, the next turn sends the remaining
    // 34464.
    done += static_cast<size_t>(written);
  }
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input,
                      const std::string& log_path) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);

  FileDescriptor log(open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (log.get() < 0) {
    Fail("cannot open " + log_path);
  }
  int pipe_ends[2];
  // Close-on-exec matters here: a child that kept the write end open would never see the end of
  // its own input.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    Fail("pipe");
  }
  FileDescriptor read_end(pipe_ends[0]);
  FileDescriptor write_end(pipe_ends[1]);
  // Holds for the whole process and outlasts this call; it turns a write to a child that has gone
  // into an EPIPE error instead of a fatal signal.
  signal(SIGPIPE, SIG_IGN);

  ChildOutcome outcome;
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    Fail("fork");
  }
  if (child == 0) {
    BecomeChild(read_end.get(), log.get(), arguments.data());
  }
  // While the parent held a read end too, writing to a child that has exited could block on a full
  // pipe instead of failing.
  read_end.Close();
  WriteAll(write_end.get(), input);
  // Must come before the wait: a child that reads to end of file would not exit until this end is
  // closed.
  write_end.Close();

  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      Fail("wait4");
    }
  }
  outcome.seconds = Now() - start;
  outcome.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  outcome.peak_rss_kib = usage.ru_maxrss;  // Linux reports kibibytes
  outcome.status = StatusOf(status);
  return outcome;
}

ChildOutput::ChildOutput(const std::vector<std::string>& argv, const std::string& log_path) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  FileDescriptor log(open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  FileDescriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (log.get() < 0 || nothing.get() < 0) {
    Fail("cannot open " + log_path + " or /dev/null");
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    Fail("pipe");
  }
  FileDescriptor read_end(pipe_ends[0]);
  FileDescriptor write_end(pipe_ends[1]);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    Fail("fork");
  }
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (dup2(nothing.get(), STDIN_FILENO) < 0 || dup2(write_end.get(), STDOUT_FILENO) < 0 ||
        dup2(log.get(), STDERR_FILENO) < 0) {
      _exit(127);
    }
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  // With this copy left open, ReadLine would wait forever after the child's exit, as the pipe
  // would still have a writer.
  write_end.Close();
  output_ = fdopen(read_end.get(), "r");
  if (output_ == nullptr) {
    // A constructor that throws gets no destructor call, so the child is killed and reaped here.
    kill(pid_, SIGKILL);
    WaitStatus(pid_);
    Fail("fdopen");
  }
  // The FILE owns the descriptor from here on; Finish closes it through fclose.
  read_end.Release();
}

ChildOutput::~ChildOutput() {
  // Finish sets pid_ to -1, so a child already reaped, whose id may have passed to another
  // process, is not signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
  }
  Finish();
}

// An empty line returns true with `line` empty, and a last line without a line feed still counts:
// "a\n\nb" gives "a", "" and "b", then false.
bool ChildOutput::ReadLine(std::string& line) {
  line.clear();
  if (output_ == nullptr) {
    return false;
  }
  int c = 0;
  while ((c = getc_unlocked(output_)) != EOF) {
    if (c == '\n') {
      return true;
    }
    line += static_cast<char>(c);
  }
  return !line.empty();
}

// Closes the pipe before waiting, so a child still writing gets SIGPIPE instead of blocking on a
// full pipe; stopping early can therefore give 128 + 13 = 141. A second call finds nothing to wait
// for and returns 0.
int ChildOutput::Finish() {
  if (output_ != nullptr) {
    std::fclose(output_);
    output_ = nullptr;
  }
  int status = 0;
  if (pid_ > 0) {
    status = StatusOf(WaitStatus(pid_));
    pid_ = -1;
  }
  return status;
}

// Reads to the end before Finish, so the child is not cut off. Each line gets a line feed back,
// even a last one that had none: "a\nb" returns as "a\nb\n".
std::string ChildOutputText(const std::vector<std::string>& argv, const std::string& log_path) {
  ChildOutput child(argv, log_path);
  std::string text;
  std::string line;
  while (child.ReadLine(line)) {
    text += line;
    text += '\n';
  }
  if (const int status = child.Finish(); status != 0) {
    throw std::runtime_error(argv[0] + " exited with status " + std::to_string(status) + "; see " +
                             log_path);
  }
  return text;
}

}  // namespace bench
