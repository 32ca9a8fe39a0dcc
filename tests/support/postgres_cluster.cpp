#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "database/exception.h"
#include "database/pg_connection.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

// Where the server's programs are: a folder named by VARNOK_PG_BINDIR, else
// the newest of Debian's versioned folders, else the PATH (where a source
// build or another distribution puts initdb).
std::string FindServerPrograms() {
  if (const char* named = std::getenv("VARNOK_PG_BINDIR"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string newest;
  int newest_version = -1;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const std::string version = entry.path().filename().string();
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb", ignored) || !fs::exists(bin / "postgres", ignored)) {
      continue;
    }
    char* end = nullptr;
    const long number = std::strtol(version.c_str(), &end, 10);
    if (end != version.c_str() && number > newest_version) {
      newest_version = static_cast<int>(number);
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
      "no PostgreSQL server programs (initdb, postgres) were found: install Debian's "
      "postgresql (scripts/setup.sh test) or name their folder in VARNOK_PG_BINDIR");
}

// A port that no one listens on now. The server listens only on its Unix
// socket, whose name carries the port, so this only keeps the name unique.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) {
    throw std::runtime_error("socket() failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(probe);
  if (!found) {
    throw std::runtime_error("no free port was found");
  }
  return ntohs(address.sin_port);
}

// The user the server runs as: ourselves, unless we are root, whom the server
// refuses; then "nobody".
struct ServerUser {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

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

// Starts `argv` as a child with the server's user, its output appended to
// `log`. With `tie_to_parent`, the child gets SIGQUIT when this process dies.
// Between fork and exec the child calls only async-signal-safe functions.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log,
            const ServerUser& user, bool tie_to_parent) {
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
  if (tie_to_parent && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) {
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

// The fixture reaches the server through the database layer's connection,
// the one module that speaks libpq: a fault in it shows in the fixture's own
// tests (postgres_cluster_test.cpp) as well.
std::unique_ptr<Database_PgConnection> Connect(const std::string& uri) {
  try {
    return std::make_unique<Database_PgConnection>(uri);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("cannot connect to the test cluster: " + error.message());
  }
}

// Runs `sql`, one statement or several, and discards what it returns.
void RunScript(const std::string& uri, const std::string& sql) {
  const std::unique_ptr<Database_PgConnection> connection = Connect(uri);
  try {
    connection->Run(sql);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("the test cluster refused '" + sql + "': " + error.message());
  }
}

// The rows of one statement.
Database_PgResult Query(const std::string& uri, const std::string& sql) {
  const std::unique_ptr<Database_PgConnection> connection = Connect(uri);
  try {
    return connection->Execute(sql);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("the test cluster refused '" + sql + "': " + error.message());
  }
}

// Whether the server takes connections yet.
bool Accepts(const std::string& uri) {
  try {
    Database_PgConnection connection(uri);
    return true;
  } catch (const Database_Exception&) {
    return false;
  }
}

constexpr char kFolderPrefix[] = "varnok-pg-";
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

// The folders of clusters whose test process was killed (its server went
// with it, by the parent-death signal, but the folder stays): those whose
// lock nobody holds. A folder without a lock file, or with a new one, is
// being made.
void RemoveAbandonedFolders() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
    const std::string folder = entry.path().string();
    if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0 ||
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

PostgresCluster::PostgresCluster() : bin_(FindServerPrograms()) {
  RemoveAbandonedFolders();
  // In /tmp, not TMPDIR: the socket's path must stay within the 107 bytes
  // that a Unix socket's name may have, and 'nobody' must be able to reach
  // the folder, which a private TMPDIR may not let it.
  std::string pattern = "/tmp/varnok-pg-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  folder_ = pattern;
  lock_ = LockFolder(folder_);
  try {
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

PostgresCluster::~PostgresCluster() {
  Stop();
}

void PostgresCluster::Start() {
  const ServerUser user = FindServerUser();
  if (user.switch_user && chown(folder_.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + folder_ + " to the user 'nobody'");
  }
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  // Authentication is decided by the pg_hba.conf written below; --no-sync
  // because a throwaway cluster need not survive a crash.
  const int made = WaitFor(Spawn({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust",
                                  "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                 log, user, true));
  if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    throw std::runtime_error("initdb failed:\n" + Log());
  }
  std::ofstream(data + "/pg_hba.conf", std::ios::trunc)
      << "local all " << kAppUser << " scram-sha-256\n"
      << "local all all trust\n";
  port_ = FreePort();
  Launch();
  Execute("postgres", std::string("CREATE ROLE ") + kAppUser + " LOGIN CREATEDB PASSWORD '" +
                          kAppPassword + "'");
}

void PostgresCluster::Launch() {
  const ServerUser user = FindServerUser();
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  server_ = Spawn(
      {bin_ + "/postgres", "-D", data, "-p", std::to_string(port_), "-c", "listen_addresses=", "-c",
       "unix_socket_directories=" + folder_, "-c", "fsync=off", "-c", "synchronous_commit=off",
       "-c", "full_page_writes=off", "-c", "shared_buffers=32MB", "-c", "max_connections=40"},
      log, user, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Accepts(SuperuserUri())) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the test server stopped while starting:\n" + Log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the test server did not start within 60 s:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PostgresCluster::StopServer(int signal) {
  if (server_ > 0) {
    kill(server_, signal);
    WaitFor(server_);
    server_ = -1;
  }
}

void PostgresCluster::StartServer() {
  if (server_ <= 0) {
    Launch();
  }
}

void PostgresCluster::Stop() noexcept {
  if (server_ > 0) {
    kill(server_, SIGQUIT);
    WaitFor(server_);
    server_ = -1;
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
}

std::string PostgresCluster::Log() const {
  return ReadAll(folder_ + "/server.log");
}

std::string PostgresCluster::SuperuserUri(const std::string& database) const {
  return UriFor("postgres", "", database);
}

std::string PostgresCluster::UriFor(const std::string& user, const std::string& password,
                                    const std::string& database) const {
  std::string uri = "postgresql://" + user;
  if (!password.empty()) {
    uri += ":" + password;
  }
  return uri + "@/" + database + "?host=" + folder_ + "&port=" + std::to_string(port_);
}

std::string PostgresCluster::CreateDatabase() {
  const std::string name = "test_" + std::to_string(++databases_made_);
  Execute("postgres", "CREATE DATABASE " + name + " OWNER " + kAppUser);
  // The application's schema belongs to the application's role.
  Execute(name, std::string("ALTER SCHEMA public OWNER TO ") + kAppUser);
  return name;
}

void PostgresCluster::Execute(const std::string& database, const std::string& sql) const {
  RunScript(SuperuserUri(database), sql);
}

std::vector<std::string> PostgresCluster::Rows(const std::string& database,
                                               const std::string& sql) const {
  const Database_PgResult result = Query(SuperuserUri(database), sql);
  std::vector<std::string> rows;
  for (int row = 0; row < result.Rows(); ++row) {
    std::string joined;
    for (int column = 0; column < result.Columns(); ++column) {
      joined += column == 0 ? "" : "|";
      joined += result.IsNull(row, column) ? "NULL" : std::string(result.Text(row, column));
    }
    rows.push_back(std::move(joined));
  }
  return rows;
}

std::string PostgresCluster::Value(const std::string& database, const std::string& sql) const {
  const std::vector<std::string> rows = Rows(database, sql);
  if (rows.empty()) {
    throw std::runtime_error("no row from '" + sql + "'");
  }
  return rows.front().substr(0, rows.front().find('|'));
}

namespace {

PostgresCluster* the_cluster = nullptr;

// Starts the cluster before the first test and stops it after the last. A
// cluster that cannot start is a fatal failure of the run, never a skip.
class ClusterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      cluster_ = std::make_unique<PostgresCluster>();
      the_cluster = cluster_.get();
    } catch (const std::exception& error) {
      GTEST_FAIL() << "The PostgreSQL test cluster could not start: " << error.what();
    }
  }
  void TearDown() override {
    the_cluster = nullptr;
    cluster_.reset();
  }

 private:
  std::unique_ptr<PostgresCluster> cluster_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

}  // namespace

PostgresCluster& Cluster() {
  if (the_cluster == nullptr) {
    throw std::runtime_error("the PostgreSQL test cluster is not running");
  }
  return *the_cluster;
}

}  // namespace test_support
