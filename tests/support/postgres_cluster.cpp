/*
 * Runs a private PostgreSQL server for the tests and gives them SQL access to it. The constructor
 * finds the programs, obtains a locked folder and calls Start, which runs initdb, writes the
 * access rules, picks a port and launches the server. From then on each SQL helper builds a URI
 * from the folder and port and opens a connection of its own. StopServer and StartServer restart
 * the server on the same data, while Stop also removes the folder. A GoogleTest environment owns
 * the shared instance, and Cluster() hands it out between SetUp and TearDown.
 */
#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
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
#include "tests/support/server_process.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

// Where the server's programs are: a folder named by VARNOK_PG_BINDIR, else
// the newest of Debian's versioned folders, else the PATH (where a source
// build or another distribution puts initdb).
std::string FindServerPrograms() {
  // An empty variable counts as unset; a folder named here is returned without a look inside it.
  if (const char* named = std::getenv("VARNOK_PG_BINDIR"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string newest;
  int newest_version = -1;
  std::error_code ignored;
  // With the error_code overload a missing folder gives an empty loop instead of an exception, so
  // the search goes on to the PATH.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const std::string version = entry.path().filename().string();
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb", ignored) || !fs::exists(bin / "postgres", ignored)) {
      continue;
    }
    char* end = nullptr;
    const long number = std::strtol(version.c_str(), &end, 10);
    // Versions compare as numbers: "16" beats "9", which text order would reverse. A name without
    // leading digits leaves `end` at its start and is passed over.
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
  // Port 0 lets the kernel choose a free port at bind; getsockname then reads back which one it
  // took.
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
  // Any connection error reads as "not yet", even one that waiting cannot cure, so the caller
  // needs its own time limit.
  try {
    Database_PgConnection connection(uri);
    return true;
  } catch (const Database_Exception&) {
    return false;
  }
}

constexpr char kFolderPrefix[] = "varnok-pg-";

}  // namespace

// The programs are looked up before the folder exists, so a failed search leaves nothing to
// remove.
PostgresCluster::PostgresCluster() : bin_(FindServerPrograms()) {
  folder_ = NewServerFolder(kFolderPrefix, lock_);
  try {
    Start();
  } catch (...) {
    // A constructor that throws never reaches the destructor, so a half-made cluster is cleaned up
    // here. Start has already copied the log into its exception by then, before the folder goes.
    Stop();
    throw;
  }
}

PostgresCluster::~PostgresCluster() {
  Stop();
}

void PostgresCluster::Start() {
  const ServerUser user = FindServerUser();
  // initdb and the server run as this other user and must be able to create files in the folder.
  if (user.switch_user && chown(folder_.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + folder_ + " to the user 'nobody'");
  }
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  // Authentication is decided by the pg_hba.conf written below; --no-sync
  // because a throwaway cluster need not survive a crash.
  const int made = WaitFor(Spawn({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust",
                                  "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                 log, user, SIGQUIT));
  if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    throw std::runtime_error("initdb failed:\n" + Log());
  }
  // PostgreSQL uses the first line that matches, so the kAppUser line must stay above the trust
  // line, or that role would get in without a password. The temporary stream closes at the end of
  // the statement, which puts the rules on disk before Launch.
  std::ofstream(data + "/pg_hba.conf", std::ios::trunc)
      << "local all " << kAppUser << " scram-sha-256\n"
      << "local all all trust\n";
  // Chosen here and not in Launch, so a restart keeps the port and URIs handed out earlier stay
  // valid.
  port_ = FreePort();
  Launch();
  Execute("postgres", std::string("CREATE ROLE ") + kAppUser + " LOGIN CREATEDB PASSWORD '" +
                          kAppPassword + "'");
}

void PostgresCluster::Launch() {
  const ServerUser user = FindServerUser();
  const std::string data = folder_ + "/data";
  const std::string log = folder_ + "/server.log";
  // The empty listen_addresses turns TCP off. With synchronous_commit=off a commit returns before
  // its log is flushed, so the latest commits can be missing after an immediate shutdown and
  // restart.
  server_ = Spawn(
      {bin_ + "/postgres", "-D", data, "-p", std::to_string(port_), "-c", "listen_addresses=", "-c",
       "unix_socket_directories=" + folder_, "-c", "fsync=off", "-c", "synchronous_commit=off",
       "-c", "full_page_writes=off", "-c", "shared_buffers=32MB", "-c", "max_connections=40"},
      log, user, SIGQUIT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Accepts(SuperuserUri())) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // waitpid has reaped the process, so its pid may be reused; clearing it keeps Stop from
      // signalling a stranger.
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
    // A smart shutdown (SIGTERM) waits for open sessions, so a connection the calling test still
    // holds keeps the server from ending.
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
  // The order matters: the server ends before its folder is deleted, and the lock is released
  // last, so the folder counts as in use until it is gone. The guards let this run after a Start
  // that failed at any step.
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
  // The counter rises before use, so the names run test_1, test_2 and so on within one cluster.
  const std::string name = "test_" + std::to_string(++databases_made_);
  // Two calls are needed because a schema lives inside its database: the second one connects to
  // the database the first has made.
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
  return JoinedRows(Query(SuperuserUri(database), sql));
}

std::string PostgresCluster::Value(const std::string& database, const std::string& sql) const {
  return FirstValue(Rows(database, sql), sql);
}

namespace {

// Does not own the cluster; null before SetUp has succeeded and again from TearDown on.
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
    // Cleared before the cluster is destroyed, so Cluster() throws instead of returning a dangling
    // reference.
    the_cluster = nullptr;
    cluster_.reset();
  }

 private:
  std::unique_ptr<PostgresCluster> cluster_;
};

// Registered during static initialisation, before RUN_ALL_TESTS; GoogleTest takes ownership of the
// object, so nothing here deletes it.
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
