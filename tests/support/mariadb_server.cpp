#include "tests/support/mariadb_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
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
#include "database/maria_connection.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

// A program of the server: in the folder VARNOK_MARIADB_BINDIR names, else
// on the PATH, else in /usr/sbin and /usr/bin (Debian puts the server into
// /usr/sbin, which a plain user's PATH lacks).
std::string FindProgram(const std::string& name) {
  std::vector<std::string> folders;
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
  for (const std::string& folder : folders) {
    if (fs::exists(fs::path(folder) / name, ignored)) {
      return (fs::path(folder) / name).string();
    }
  }
  throw std::runtime_error("the MariaDB server program '" + name +
                           "' was not found: install Debian's mariadb-server "
                           "(scripts/setup.sh test) or name its folder in VARNOK_MARIADB_BINDIR");
}

// The user the server runs as: ourselves, unless we are root, whom the server
// will not run as without being told to; then "nobody".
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

// Starts `arguments` as a child with the server's user, its output appended
// to `log`; the child is killed when this process dies. Between fork and
// exec the child calls only async-signal-safe functions.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log,
            const ServerUser& user) {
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
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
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
// the one module that speaks the client library: a fault in it shows in the
// fixture's own tests (mariadb_server_test.cpp) as well.
std::unique_ptr<Database_MariaConnection> Connect(const std::string& uri) {
  try {
    return std::make_unique<Database_MariaConnection>(uri);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("cannot connect to the test server: " + error.message());
  }
}

bool Accepts(const std::string& uri) {
  try {
    Database_MariaConnection connection(uri);
    return true;
  } catch (const Database_Exception&) {
    return false;
  }
}

constexpr char kFolderPrefix[] = "varnok-maria-";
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

// The folders of servers whose test process was killed: those whose lock
// nobody holds. A folder without a lock file, or with a new one, is being
// made.
void RemoveAbandonedFolders() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
    const std::string folder = entry.path().string();
    if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0 ||
        !fs::exists(folder + kLockFile, ignored)) {
      continue;
    }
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

MariaServer::MariaServer() {
  RemoveAbandonedFolders();
  // In /tmp, not TMPDIR: the socket's path must stay within the 107 bytes
  // that a Unix socket's name may have, and 'nobody' must reach the folder.
  std::string pattern = std::string("/tmp/") + kFolderPrefix + "XXXXXX";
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

MariaServer::~MariaServer() {
  Stop();
}

void MariaServer::Start() {
  const ServerUser user = FindServerUser();
  if (user.switch_user && chown(folder_.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + folder_ + " to the user 'nobody'");
  }
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  // --no-defaults everywhere: the machine's own server settings play no
  // part. root gets no password (normal authentication, no unix_socket
  // plugin), so that the test process reaches it whoever runs it.
  const int made = WaitFor(Spawn({FindProgram("mariadb-install-db"), "--no-defaults",
                                  "--datadir=" + data, "--tmpdir=" + folder_,
                                  "--auth-root-authentication-method=normal",
                                  "--skip-test-db", "--skip-name-resolve"},
                                 log, user));
  if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    throw std::runtime_error("mariadb-install-db failed:\n" + Log());
  }
  // A throwaway server need not survive a crash: nothing is flushed to disk
  // at each commit. Texts are utf8mb4 unless a table says otherwise, as an
  // application's server is set up today.
  server_ = Spawn({FindProgram("mariadbd"), "--no-defaults", "--datadir=" + data,
                   "--socket=" + socket(), "--skip-networking", "--skip-name-resolve",
                   "--pid-file=" + folder_ + "/server.pid", "--log-error=" + log,
                   "--tmpdir=" + folder_, "--innodb-buffer-pool-size=32M",
                   "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
                   "--skip-log-bin", "--character-set-server=utf8mb4",
                   "--collation-server=utf8mb4_general_ci", "--max-connections=60"},
                  log, user);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Accepts(RootUri())) {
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
  Execute("mysql", std::string("CREATE USER '") + kAppUser + "'@'localhost' IDENTIFIED BY '" +
                       kAppPassword + "'");
}

void MariaServer::Stop() noexcept {
  if (server_ > 0) {
    kill(server_, SIGKILL);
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

std::string MariaServer::Log() const {
  return ReadAll(folder_ + "/server.log");
}

std::string MariaServer::RootUri(const std::string& database) const {
  return UriFor("root", "", database);
}

std::string MariaServer::UriFor(const std::string& user, const std::string& password,
                                const std::string& database) const {
  std::string uri = "mariadb://" + user;
  if (!password.empty()) {
    uri += ":" + password;
  }
  return uri + "@localhost/" + database + "?socket=" + socket();
}

std::string MariaServer::CreateDatabase() {
  const std::string name = "test_" + std::to_string(++databases_made_);
  Execute("mysql", "CREATE DATABASE " + name + "; GRANT ALL ON " + name + ".* TO '" + kAppUser +
                       "'@'localhost'");
  return name;
}

void MariaServer::Execute(const std::string& database, const std::string& sql) const {
  const std::unique_ptr<Database_MariaConnection> connection = Connect(RootUri(database));
  try {
    connection->Run(sql);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("the test server refused '" + sql + "': " + error.message());
  }
}

std::vector<std::string> MariaServer::Rows(const std::string& database,
                                           const std::string& sql) const {
  const std::unique_ptr<Database_MariaConnection> connection = Connect(RootUri(database));
  Database_MariaResult result;
  try {
    result = connection->Execute(sql);
  } catch (const Database_Exception& error) {
    throw std::runtime_error("the test server refused '" + sql + "': " + error.message());
  }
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

std::string MariaServer::Value(const std::string& database, const std::string& sql) const {
  const std::vector<std::string> rows = Rows(database, sql);
  if (rows.empty()) {
    throw std::runtime_error("no row from '" + sql + "'");
  }
  return rows.front().substr(0, rows.front().find('|'));
}

namespace {

MariaServer* the_server = nullptr;

// Starts the server before the first test and stops it after the last. A
// server that cannot start is a fatal failure of the run, never a skip.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      server_ = std::make_unique<MariaServer>();
      the_server = server_.get();
    } catch (const std::exception& error) {
      GTEST_FAIL() << "The MariaDB test server could not start: " << error.what();
    }
  }
  void TearDown() override {
    the_server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<MariaServer> server_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

MariaServer& Maria() {
  if (the_server == nullptr) {
    throw std::runtime_error("the MariaDB test server is not running");
  }
  return *the_server;
}

}  // namespace test_support
