/*
 * Finds the server's programs, starts a private cluster in a new folder and runs SQL in it through
 * psql child processes. The constructor makes the folder, takes its lock and starts the server,
 * returning once a first query has succeeded, so callers can use the object at once. Queries and
 * scripts share one psql argument list, built around a URI that names the folder as the socket's
 * place. Shutdown goes the other way: server, folder, lock.
 */
#include "bench/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bench/child_process.h"
#include "bench/server_process.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Used both to name the new folder and to find abandoned ones, so a changed prefix would leave
// folders made under the old one behind.
constexpr char kFolderPrefix[] = "pg-cluster-";
// The server adds "/.s.PGSQL.NNNNN" to the folder's name.
constexpr size_t kSocketSuffix = 16;

// VARNOK_PG_BINDIR, else the newest of Debian's versioned folders, else the
// folder on PATH that holds initdb.
std::string FindServerPrograms() {
  // A named folder is returned without looking inside it; a wrong one shows up when initdb is
  // started. An empty variable counts as unset.
  if (const char* named = std::getenv("VARNOK_PG_BINDIR"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string newest;
  long newest_version = -1;
  std::error_code ignored;
  // With the error code passed in, a missing folder gives an empty loop rather than an exception,
  // and the search goes on to PATH.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const fs::path bin = entry.path() / "bin";
    // Versions are compared as numbers: 9.6 reads as 9 and loses to 10, which comparing the names
    // as text would get wrong. A name with no leading digits reads as 0, which still beats the
    // starting -1, so it is taken if nothing numbered qualifies.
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
  // The port stays zero, which asks the kernel to pick a free one at bind(); getsockname() then
  // tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(probe);
  if (!found) {
    throw std::runtime_error("no free port was found");
  }
  return ntohs(address.sin_port);
}

}  // namespace

PostgresServer::PostgresServer(const std::string& work_dir) : bin_(FindServerPrograms()) {
  RemoveAbandonedServerFolders(work_dir, kFolderPrefix);
  // With a port of five digits the socket's part is 15 characters, so 16 leaves one over. The
  // length matters because the path of a Unix socket has a small fixed limit.
  folder_ = MakeServerFolder(work_dir, kFolderPrefix, kSocketSuffix);
  lock_ = LockServerFolder(folder_);
  try {
    Start();
  } catch (...) {
    // A constructor that throws gets no destructor call, so a half-started server, its folder and
    // its lock must be given up here.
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
  // initdb has to finish before the server can open the data folder. The C locale makes text sort
  // by byte value, whatever the machine's own locale is.
  if (!Succeeded(WaitForChild(
          SpawnServerProgram({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E",
                              "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                             log, user, SIGQUIT)))) {
    throw std::runtime_error("initdb failed:\n" + Log());
  }
  port_ = FreePort();
  server_ = SpawnServerProgram({bin_ + "/postgres", "-D", data, "-p", std::to_string(port_), "-c",
                                "listen_addresses=", "-c", "unix_socket_directories=" + folder_},
                               log, user, SIGQUIT);
  // The server accepts connections only some time after its process starts, so a trivial query is
  // repeated until it succeeds. The pauses alone come to about 1200 x 50 ms = 60 s, and the time
  // psql takes is added to that.
  for (int attempt = 0;; ++attempt) {
    std::vector<std::string> probe = Psql("postgres");
    probe.insert(probe.end(), {"-c", "SELECT 1"});
    if (RunChild(probe, "", PsqlLog()).status == 0) {
      return;
    }
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // waitpid() has already reaped the process, so its number is forgotten; otherwise Stop()
      // would signal and wait for a process that is gone.
      server_ = -1;
      throw std::runtime_error("the server stopped while starting:\n" + Log());
    }
    if (attempt > 1200) {
      throw std::runtime_error("the server did not start within a minute:\n" + Log());
    }
    PauseMilliseconds(50);
  }
}

// A fast shutdown: the server ends its sessions, writes its checkpoint and
// exits; waited for, so that the folder can go.
void PostgresServer::Stop() noexcept {
  // Each resource is reset or tested before use, so this also works after a start that failed
  // halfway. The lock is closed last and so is held for as long as the folder exists.
  if (server_ > 0) {
    kill(server_, SIGINT);
    WaitForChild(server_);
    server_ = -1;
  }
  std::error_code ignored;
  if (!folder_.empty()) {
    fs::remove_all(folder_, ignored);
  }
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
}

std::string PostgresServer::Log() const {
  return ReadWholeFile(folder_ + "/server.log");
}

std::string PostgresServer::Uri(const std::string& database) const {
  // The host part is left empty and given as a parameter instead: libpq takes a host that begins
  // with a slash as the folder of a Unix socket. The port selects the socket's name within it.
  return "postgresql://postgres@/" + database + "?host=" + folder_ +
         "&port=" + std::to_string(port_);
}

std::vector<std::string> PostgresServer::Psql(const std::string& database) const {
  return {bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", Uri(database)};
}

void PostgresServer::Run(const std::string& database, const std::string& sql) const {
  std::vector<std::string> argv = Psql(database);
  // The script goes in through standard input, so its length is not bound by the limit on a
  // command line's arguments.
  argv.insert(argv.end(), {"-f", "-"});
  if (RunChild(argv, sql, PsqlLog()).status != 0) {
    throw std::runtime_error("the benchmark's server refused a script:\n" +
                             ReadWholeFile(PsqlLog()) +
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
                             ReadWholeFile(PsqlLog()));
  }
  // Strips every line feed at the end, not just one, so rows of empty text at the end of a result
  // vanish too.
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

std::string PostgresServer::Version() const {
  return Query("postgres", "SHOW server_version");
}

}  // namespace bench
