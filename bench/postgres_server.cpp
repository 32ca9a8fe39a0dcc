/*
 * Runs a PostgreSQL cluster as child processes and talks to it through psql. The constructor
 * clears leftovers of dead runs, makes and locks a folder, and calls Start(), which runs initdb,
 * spawns postgres and polls until a query succeeds. Stop() ends the server, removes the folder and
 * lets go of the lock, in that order; it serves both the destructor and a start that failed
 * halfway. The folder and the port are the shared state: Uri() is built from them, Psql() from
 * Uri(), and Run() and Query() from Psql(), so none of these is usable before Start() has chosen
 * the port.
 */
#include "bench/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bench/child_process.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Both the pattern for a new folder and the search for abandoned ones use this prefix, so the two
// cannot drift apart.
constexpr char kFolderPrefix[] = "pg-cluster-";
constexpr char kLockFile[] = "/in-use";
// A Unix socket's name has room for 107 bytes; the server adds
// "/.s.PGSQL.NNNNN" to the folder's name.
constexpr size_t kLongestSocketFolder = 107 - 16;

// VARNOK_PG_BINDIR, else the newest of Debian's versioned folders, else the
// folder on PATH that holds initdb.
std::string FindServerPrograms() {
  // An empty variable counts as unset. A named folder is returned without checking that it holds
  // the programs.
  if (const char* named = std::getenv("VARNOK_PG_BINDIR"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string newest;
  // Versions are compared as numbers, so 15 beats 9, which a comparison of text would get the
  // wrong way round. A name without leading digits reads as 0, still above this start value.
  long newest_version = -1;
  std::error_code ignored;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception, and the search goes on to PATH.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const fs::path bin = entry.path() / "bin";
    const long version = std::strtol(entry.path().filename().c_str(), nullptr, 10);
    if (version > newest_version && fs::exists(bin / "initdb", ignored) &&
        fs::exists(bin / "postgres", ignored) && fs::exists(bin / "psql", ignored)) {
      newest_version = version;
      newest = bin.string();
    }
  }
  if (!newest.empty()) {
    return newest;
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (!folder.empty() && fs::exists(fs::path(folder) / "initdb", ignored)) {
        return folder;
      }
    }
  }
  throw std::runtime_error(
      "no PostgreSQL server programs (initdb, postgres, psql) were found: install Debian's "
      "postgresql (scripts/setup.sh bench) or name their folder in VARNOK_PG_BINDIR");
}

// A port nobody listens on now; it only makes the socket's name unique.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    throw std::runtime_error("socket() failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, which asks the kernel to choose one; getsockname then
  // writes the chosen port back into the same structure.
  const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(probe);
  if (!found) {
    throw std::runtime_error("no free port was found");
  }
  return ntohs(address.sin_port);
}

// Ourselves, or 'nobody' when we are root.
struct ServerUser {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The ids are copied out at once because getpwnam returns storage that a later call may overwrite.
ServerUser FindServerUser() {
  ServerUser user;
  if (geteuid() != 0) {
    return user;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    throw std::runtime_error("running as root, and there is no user 'nobody' to run the server");
  }
  user = {true, nobody->pw_uid, nobody->pw_gid};
  return user;
}

// Starts one of the server's programs as the server's user, its output
// appended to `log`; it gets SIGQUIT (the server's immediate stop) should
// this process die first. Only async-signal-safe calls after the fork.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log,
            const ServerUser& user) {
  // The pointers borrow from `arguments`, and the vector is filled before the fork because
  // allocating memory is not async-signal-safe.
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
  // Opened before the switch of user, so with the caller's rights. Appending lets initdb and the
  // server share one log without overwriting each other.
  const int out = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
    _exit(126);
  }
  // Descriptors 0 to 2 are in place by now; what the benchmark had open above them must not stay
  // open in the server.
  close_range(3, ~0U, 0);
  if (user.switch_user &&
      (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
    // The order of the calls matters: once setuid has given up root, the process may no longer
    // change its groups.
    _exit(126);
  }
  // After the switch of user, which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent) {
    // If the parent died between the fork and the prctl call, the signal would never be sent; a
    // changed parent id reveals that case.
    _exit(126);
  }
  execv(argv[0], argv.data());
  // Reached only when execv failed, since on success it does not return.
  _exit(127);
}

// Returns the raw wait status, not an exit code, or -1 when waiting failed. A signal that
// interrupts the wait only restarts it.
int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

// WaitFor's -1 has to be ruled out before the macros look at the status; a child ended by a signal
// counts as failed too.
bool Succeeded(int status) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as an empty string, so building an error message never fails
// for want of a log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Held while a cluster lives: the kernel lets go of it however its
// benchmark ends, which tells an abandoned folder from one in use.
int LockFolder(const std::string& folder) {
  const int lock = open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Non-blocking, so a folder in use gives -1 at once instead of waiting for its benchmark to end.
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// A folder's lock file appears a moment before its maker takes the lock.
void RemoveAbandonedFolders(const std::string& work_dir) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work_dir, ignored)) {
    const std::string folder = entry.path().string();
    if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0 ||
        !fs::exists(folder + kLockFile, ignored)) {
      continue;
    }
    const auto made = fs::last_write_time(folder + kLockFile, ignored);
    // Younger than ten seconds may mean that the maker has not locked it yet; a time that cannot
    // be read also leaves the folder alone.
    if (ignored || fs::file_time_type::clock::now() - made < std::chrono::seconds(10)) {
      continue;
    }
    // The lock is held until the removal is over, which keeps two benchmarks from clearing the
    // same folder together.
    if (const int lock = LockFolder(folder); lock >= 0) {
      fs::remove_all(folder, ignored);
      close(lock);
    }
  }
}

// Must stay below 1000: nanosleep rejects a nanosecond field of a full second or more. 50 becomes
// 50,000,000.
void Pause(long milliseconds) {
  const timespec pause{0, milliseconds * 1'000'000};
  nanosleep(&pause, nullptr);
}

}  // namespace

PostgresServer::PostgresServer(const std::string& work_dir) : bin_(FindServerPrograms()) {
  RemoveAbandonedFolders(work_dir);
  std::string pattern = work_dir + "/" + kFolderPrefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so the length is already final. The limit is 91 bytes and
  // the added part takes 18, which leaves 73 for the work folder.
  if (pattern.size() > kLongestSocketFolder) {
    throw std::runtime_error("the work folder " + work_dir +
                             " is too long a path for the server's Unix socket; pass a shorter "
                             "--work-dir");
  }
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder in " + work_dir);
  }
  folder_ = pattern;
  lock_ = LockFolder(folder_);
  try {
    Start();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the cleanup has to
    // happen here.
    Stop();
    throw;
  }
}

PostgresServer::~PostgresServer() {
  Stop();
}

void PostgresServer::Start() {
  const ServerUser user = FindServerUser();
  // 'nobody' must reach the folder, and read the files that the server's
  // own COPY loads from the work folder.
  if (user.switch_user && chown(folder_.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + folder_ + " to the user 'nobody'");
  }
  chmod(folder_.c_str(), 0755);
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  if (!Succeeded(WaitFor(Spawn({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E",
                                "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                               log, user)))) {
    throw std::runtime_error("initdb failed:\n" + Log());
  }
  port_ = FreePort();
  server_ = Spawn({bin_ + "/postgres", "-D", data, "-p", std::to_string(port_), "-c",
                   "listen_addresses=", "-c", "unix_socket_directories=" + folder_},
                  log, user);
  // The socket appears some time after the spawn, so readiness is found by asking. With 50 ms
  // between attempts, 1200 of them make about a minute, plus the time psql itself takes.
  for (int attempt = 0;; ++attempt) {
    std::vector<std::string> probe = Psql("postgres");
    probe.insert(probe.end(), {"-c", "SELECT 1"});
    if (RunChild(probe, "", PsqlLog()).status == 0) {
      return;
    }
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // waitpid has reaped the child, so its id may be given to another process; clearing it keeps
      // Stop() from signalling that one.
      server_ = -1;
      throw std::runtime_error("the server stopped while starting:\n" + Log());
    }
    if (attempt > 1200) {
      throw std::runtime_error("the server did not start within a minute:\n" + Log());
    }
    Pause(50);
  }
}

// A fast shutdown: the server ends its sessions, writes its checkpoint and
// exits; waited for, so that the folder can go.
void PostgresServer::Stop() noexcept {
  // The test also guards kill(), for which -1 would mean every process the caller may signal.
  if (server_ > 0) {
    kill(server_, SIGINT);
    WaitFor(server_);
    server_ = -1;
  }
  std::error_code ignored;
  if (!folder_.empty()) {
    fs::remove_all(folder_, ignored);
  }
  // Released last: while the folder still exists, the lock shows other benchmarks that it is
  // taken.
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
}

std::string PostgresServer::Log() const {
  return ReadAll(folder_ + "/server.log");
}

std::string PostgresServer::Uri(const std::string& database) const {
  // The part before the slash names no host; the `host` parameter gives the socket's folder
  // instead, and the port selects the socket's name within it.
  return "postgresql://postgres@/" + database + "?host=" + folder_ +
         "&port=" + std::to_string(port_);
}

std::vector<std::string> PostgresServer::Psql(const std::string& database) const {
  return {bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", Uri(database)};
}

void PostgresServer::Run(const std::string& database, const std::string& sql) const {
  std::vector<std::string> argv = Psql(database);
  // The script travels through standard input, so its length is not bound by the limit on a
  // process's arguments.
  argv.insert(argv.end(), {"-f", "-"});
  if (RunChild(argv, sql, PsqlLog()).status != 0) {
    throw std::runtime_error("the benchmark's server refused a script:\n" + ReadAll(PsqlLog()) +
                             "\nThe script began: " + sql.substr(0, 400));
  }
}

std::string PostgresServer::Query(const std::string& database, const std::string& sql) const {
  std::vector<std::string> argv = Psql(database);
  argv.insert(argv.end(), {"-At", "-c", sql});
  std::string text;
  try {
    text = ChildOutputText(argv, PsqlLog());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the benchmark's server refused '" + sql + "':\n" +
                             ReadAll(PsqlLog()));
  }
  // Every trailing line feed goes, not just one, so empty rows at the end of a result are not
  // preserved.
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

std::string PostgresServer::Version() const {
  return Query("postgres", "SHOW server_version");
}

}  // namespace bench
