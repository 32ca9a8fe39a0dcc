/*
 * Runs a throwaway MariaDB server in a folder of its own and talks to it through the mariadb
 * client over a Unix socket. The constructor creates the folder, and Start fills a data directory,
 * launches the server and waits until it answers a query. Run and Query then start one client
 * process per call, so session settings do not carry over from one call to the next. Stop undoes
 * it all and may be called at any stage.
 */
#include "bench/mariadb_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr char kFolderPrefix[] = "maria-server-";
// The socket's name in its folder: "/sock".
constexpr size_t kSocketSuffix = 5;

// A program of the server: in the folder VARNOK_MARIADB_BINDIR names, else
// on the PATH, else in /usr/sbin and /usr/bin (Debian puts the server into
// /usr/sbin, which a plain user's PATH lacks).
std::string FindProgram(const std::string& name) {
  std::vector<std::string> folders;
  // A variable that is set but empty counts as not set.
  if (const char* named = std::getenv("VARNOK_MARIADB_BINDIR"); named != nullptr && *named) {
    folders.emplace_back(named);
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream listed(path);
    for (std::string folder; std::getline(listed, folder, ':');) {
      if (!folder.empty()) {
        folders.push_back(folder);
      }
    }
  }
  folders.emplace_back("/usr/sbin");
  folders.emplace_back("/usr/bin");
  std::error_code ignored;
  // The first match wins, and each program is searched for on its own, so a named folder that
  // lacks one of them falls through to the next. The error code keeps an unreadable folder from
  // throwing; it counts as not having the program.
  for (const std::string& folder : folders) {
    if (fs::exists(fs::path(folder) / name, ignored)) {
      return (fs::path(folder) / name).string();
    }
  }
  throw std::runtime_error(
      "the MariaDB program '" + name +
      "' was not found: install Debian's mariadb-server and mariadb-client "
      "(scripts/setup.sh bench) or name their folder in VARNOK_MARIADB_BINDIR");
}

}  // namespace

// The client is looked up before the body runs, so a missing installation is reported before a
// folder is made.
MariaServer::MariaServer(const std::string& work_dir) : client_(FindProgram("mariadb")) {
  RemoveAbandonedServerFolders(work_dir, kFolderPrefix);
  folder_ = MakeServerFolder(work_dir, kFolderPrefix, kSocketSuffix);
  lock_ = LockServerFolder(folder_);
  try {
    Start();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the process and the
    // folder are cleaned up here.
    Stop();
    throw;
  }
}

MariaServer::~MariaServer() {
  Stop();
}

void MariaServer::Start() {
  const ServerUser user = FindServerUser();
  if (user.switch_user && chown(folder_.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + folder_ + " to the user 'nobody'");
  }
  chmod(folder_.c_str(), 0755);
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  // root without a password (normal authentication, not the unix_socket
  // plugin), so that the benchmark reaches it whoever runs it.
  if (!Succeeded(WaitForChild(SpawnServerProgram(
          {FindProgram("mariadb-install-db"), "--no-defaults", "--datadir=" + data,
           "--tmpdir=" + folder_, "--auth-root-authentication-method=normal", "--skip-test-db",
           "--skip-name-resolve"},
          log, user, SIGKILL)))) {
    throw std::runtime_error("mariadb-install-db failed:\n" + Log());
  }
  // Without networking there is no port to collide with another server on the machine, and with
  // --no-defaults the machine's configuration files do not change what is measured.
  server_ = SpawnServerProgram(
      {FindProgram("mariadbd"), "--no-defaults", "--datadir=" + data, "--socket=" + socket(),
       "--skip-networking", "--skip-name-resolve", "--pid-file=" + folder_ + "/server.pid",
       "--log-error=" + log, "--tmpdir=" + folder_, "--character-set-server=utf8mb4",
       "--collation-server=utf8mb4_general_ci"},
      log, user, SIGKILL);
  for (int attempt = 0;; ++attempt) {
    std::vector<std::string> probe = Client("mysql");
    probe.insert(probe.end(), {"-e", "SELECT 1"});
    // A real query is the test, because a started process or an existing socket file does not yet
    // mean that the server answers.
    if (RunChild(probe, "", ClientLog()).status == 0) {
      return;
    }
    int status = 0;
    // With WNOHANG this gives 0 while the server runs. Once it gives the process id, the child has
    // been reaped and the id may be reused, so it is forgotten here and Stop will not kill it.
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the server stopped while starting:\n" + Log());
    }
    // 1201 pauses of 50 ms make about 60 seconds, plus the time the probes take. The log goes into
    // the message because Stop deletes it with the folder.
    if (attempt > 1200) {
      throw std::runtime_error("the server did not start within a minute:\n" + Log());
    }
    PauseMilliseconds(50);
  }
}

// Killed: its data is thrown away with the folder.
void MariaServer::Stop() noexcept {
  // The process is reaped before its folder is removed, so it can no longer write there. The
  // fields are reset, which makes a second call harmless.
  if (server_ > 0) {
    kill(server_, SIGKILL);
    WaitForChild(server_);
    server_ = -1;
  }
  std::error_code ignored;
  if (!folder_.empty()) {
    fs::remove_all(folder_, ignored);
  }
  // Closed last, so the folder stays locked until it has been removed.
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
}

std::string MariaServer::Log() const {
  return ReadWholeFile(folder_ + "/server.log");
}

std::string MariaServer::Uri(const std::string& database) const {
  return "mariadb://root@localhost/" + database + "?socket=" + socket();
}

// The named database must exist, or the connection fails. LOAD DATA LOCAL needs --local-infile,
// and --no-defaults has to be the first option to take effect.
std::vector<std::string> MariaServer::Client(const std::string& database) const {
  return {client_,
          "--no-defaults",
          "--socket=" + socket(),
          "--user=root",
          "--default-character-set=utf8mb4",
          "--local-infile=1",
          "--database=" + database};
}

// The script goes through standard input, where the client stops at the first error; statements
// before it have already taken effect.
void MariaServer::Run(const std::string& database, const std::string& sql) const {
  if (RunChild(Client(database), sql, ClientLog()).status != 0) {
    throw std::runtime_error("the benchmark's server refused a script:\n" +
                             ReadWholeFile(ClientLog()) +
                             "\nThe script began: " + sql.substr(0, 400));
  }
}

std::string MariaServer::Query(const std::string& database, const std::string& sql) const {
  std::vector<std::string> argv = Client(database);
  argv.insert(argv.end(), {"--batch", "--skip-column-names", "-e", sql});
  std::string text;
  try {
    text = ChildOutputText(argv, ClientLog());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the benchmark's server refused '" + sql + "':\n" +
                             ReadWholeFile(ClientLog()));
  }
  // Batch output ends each row with a line feed. Without this, comparing a result with a plain
  // text such as 0 would fail. Line feeds inside a value are printed escaped, so none of those are
  // cut.
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

std::string MariaServer::Version() const {
  return Query("mysql", "SELECT VERSION()");
}

}  // namespace bench
