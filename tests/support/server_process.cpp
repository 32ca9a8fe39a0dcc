#include "tests/support/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace test_support {

namespace {

namespace fs = std::filesystem;

constexpr char kLockFile[] = "/in-use";

// Takes the folder's lock, which the kernel gives back when this process
// ends however it ends; -1 when another living process holds it.
int LockFolder(const std::string& folder) {
  const int lock = open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// The folders of servers whose test process was killed (the server went
// with it, by the parent-death signal, but the folder stays): those whose
// lock nobody holds. A folder without a lock file, or with a new one, is
// being made.
void RemoveAbandonedFolders(const std::string& prefix) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
    const std::string folder = entry.path().string();
    if (entry.path().filename().string().rfind(prefix, 0) != 0 ||
        !fs::exists(folder + kLockFile, ignored)) {
      continue;
    }
    // A lock file made a moment ago may not be locked yet by its maker.
    const auto made = fs::last_write_time(folder + kLockFile, ignored);
    if (ignored || fs::file_time_type::clock::now() - made < std::chrono::seconds(10)) {
      continue;
    }
    const int lock = LockFolder(folder);
    if (lock >= 0) {
      fs::remove_all(folder, ignored);
      close(lock);
    }
  }
}

}  // namespace

ServerUser FindServerUser() {
  ServerUser user;
  if (geteuid() != 0) {
    return user;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    throw std::runtime_error("running as root, and there is no user 'nobody' to run the server");
  }
  user.switch_user = true;
  user.uid = nobody->pw_uid;
  user.gid = nobody->pw_gid;
  return user;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log,
            const ServerUser& user, std::optional<int> death_signal) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork() failed");
  }
  if (child > 0) {
    return child;
  }
  const int out = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
    _exit(126);
  }
  // The server must not hold this process's other files (a pipe's write end
  // would keep its reader from ever seeing the end).
  close_range(3, ~0U, 0);
  if (user.switch_user &&
      (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
    _exit(126);
  }
  // Set after the user switch, which clears it.
  if (death_signal && (prctl(PR_SET_PDEATHSIG, *death_signal) != 0 || getppid() != parent)) {
    _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string NewServerFolder(const std::string& prefix, int& lock) {
  RemoveAbandonedFolders(prefix);
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  lock = LockFolder(pattern);
  return pattern;
}

}  // namespace test_support
