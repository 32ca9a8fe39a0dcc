/*
 * Starts server programs as child processes, under another user if need be, and manages the
 * folders they live in. A child's raw wait status passes from WaitForChild to Succeeded. A folder
 * counts as in use while some process holds the flock on the file inside it, and the cleanup takes
 * that same lock before it deletes anything.
 */
#include "bench/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr char kLockFile[] = "/in-use";
// The most bytes a Unix socket's name may have.
constexpr size_t kLongestSocketPath = 107;

}  // namespace

ServerUser FindServerUser() {
  ServerUser user;
  if (geteuid() != 0) {
    return user;
  }
  // getpwnam's record may be overwritten by a later call, so the ids are copied out at once.
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    throw std::runtime_error("running as root, and there is no user 'nobody' to run the server");
  }
  user = {true, nobody->pw_uid, nobody->pw_gid};
  return user;
}

// Only async-signal-safe calls after the fork.
pid_t SpawnServerProgram(const std::vector<std::string>& arguments, const std::string& log,
                         const ServerUser& user, int death_signal) {
  // Built before the fork, since allocating is not async-signal-safe. The pointers lead into
  // `arguments`, whose first entry must be the program's path: execv does not search PATH.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork() failed");
  }
  if (child > 0) {
    return child;
  }
  // Opened before the switch of user, so the log needs to be writable by the caller only.
  const int out = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
    _exit(126);
  }
  // Also drops an inherited folder lock, which the server would otherwise keep held after this
  // process dies.
  close_range(3, ~0U, 0);
  // setuid comes last: once root is given up, the groups can no longer be changed.
  if (user.switch_user &&
      (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
    _exit(126);
  }
  // After the switch of user, which clears it.
  if (prctl(PR_SET_PDEATHSIG, death_signal) != 0 || getppid() != parent) {
    _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

int WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

bool Succeeded(int wait_status) {
  // The first test turns away WaitForChild's -1; death by a signal is no success either.
  return wait_status >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// A file that cannot be opened reads as empty text.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int LockServerFolder(const std::string& folder) {
  // The caller must keep the descriptor open, as closing it lets go of the lock. A failed open
  // gives -1 too.
  const int lock = open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// A folder's lock file appears a moment before its maker takes the lock.
void RemoveAbandonedServerFolders(const std::string& work_dir, const std::string& prefix) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work_dir, ignored)) {
    const std::string folder = entry.path().string();
    if (entry.path().filename().string().rfind(prefix, 0) != 0 ||
        !fs::exists(folder + kLockFile, ignored)) {
      continue;
    }
    const auto made = fs::last_write_time(folder + kLockFile, ignored);
    // A lock file made 3 seconds ago is passed over, as its maker may not hold the lock yet.
    if (ignored || fs::file_time_type::clock::now() - made < std::chrono::seconds(10)) {
      continue;
    }
    if (const int lock = LockServerFolder(folder); lock >= 0) {
      fs::remove_all(folder, ignored);
      close(lock);
    }
  }
}

std::string MakeServerFolder(const std::string& work_dir, const std::string& prefix,
                             size_t socket_suffix) {
  std::string pattern = work_dir;
  pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  // mkdtemp replaces the X's in place, so the length is already final: a 16-byte pattern allows a
  // suffix of 91 bytes, not 92.
  if (pattern.size() + socket_suffix > kLongestSocketPath) {
    throw std::runtime_error("the work folder " + work_dir +
                             " is too long a path for the server's Unix socket; pass a shorter "
                             "--work-dir");
  }
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder in " + work_dir);
  }
  return pattern;
}

void PauseMilliseconds(long milliseconds) {
  // It all goes into the nanoseconds field, which must stay below one second, so the argument must
  // be under 1000. A signal can end the pause early.
  const timespec pause{0, milliseconds * 1'000'000};
  nanosleep(&pause, nullptr);
}

}  // namespace bench
