#include "tests/support/mariadb_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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
#include "tests/support/server_process.h"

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

}  // namespace

MariaServer::MariaServer() {
  folder_ = NewServerFolder(kFolderPrefix, lock_);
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
                                 log, user, SIGKILL));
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
                  log, user, SIGKILL);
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
  try {
    return JoinedRows(connection->Execute(sql));
  } catch (const Database_Exception& error) {
    throw std::runtime_error("the test server refused '" + sql + "': " + error.message());
  }
}

std::string MariaServer::Value(const std::string& database, const std::string& sql) const {
  return FirstValue(Rows(database, sql), sql);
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
