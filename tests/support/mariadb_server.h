// A throwaway MariaDB server for the tests that need a real one: its data
// made by mariadb-install-db in a fresh temporary folder, listening only on
// a Unix socket in that folder (no networking), and run as an unprivileged
// user when the tests run as root (CI is root).
//
// One server serves a whole test binary: the environment that
// mariadb_server.cpp registers starts it before the first test and stops it
// after the last. A server that cannot be found or started fails the run; no
// test is skipped for its sake.
//
// The server never outlives the test process: it is killed at once when the
// server object goes (its data is thrown away), and the kernel kills it too
// when the process that started it dies in any way, SIGKILL included. The
// folder of a server whose process was killed is removed by the next server
// that starts.
//
// Two users: "root", trusted on the socket without a password, and
// "varnok_app" (kAppPassword), which must give its password, for the tests
// of password handling; it has every right on each database CreateDatabase
// makes, and none beyond.

#ifndef VARNOK_TESTS_SUPPORT_MARIADB_SERVER_H_
#define VARNOK_TESTS_SUPPORT_MARIADB_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class MariaServer {
 public:
  static constexpr char kAppUser[] = "varnok_app";
  static constexpr char kAppPassword[] = "mx-Secret-4711";

  // Makes and starts the server; throws std::runtime_error, with the
  // server's log, when it cannot.
  MariaServer();
  ~MariaServer();
  MariaServer(const MariaServer&) = delete;
  MariaServer& operator=(const MariaServer&) = delete;

  // A URI for `database` as root (no password needed).
  std::string RootUri(const std::string& database = "mysql") const;
  // A URI for `database` as `user`, with `password` in the URI when it is
  // not empty.
  std::string UriFor(const std::string& user, const std::string& password,
                     const std::string& database) const;

  // A new, empty database (utf8mb4) with a name of its own, on which
  // kAppUser has every right.
  std::string CreateDatabase();
  // Runs `sql` (one statement or several) in `database` as root; throws
  // std::runtime_error with the server's message when it fails.
  void Execute(const std::string& database, const std::string& sql) const;
  // The rows of `sql` run in `database` as root, each row's values joined
  // by '|', NULL as "NULL".
  std::vector<std::string> Rows(const std::string& database, const std::string& sql) const;
  // The first value of the first row.
  std::string Value(const std::string& database, const std::string& sql) const;

  const std::string& folder() const { return folder_; }
  std::string socket() const { return folder_ + "/sock"; }
  pid_t server_pid() const { return server_; }

 private:
  void Start();
  void Stop() noexcept;
  std::string Log() const;

  std::string folder_;
  pid_t server_ = -1;
  // Held while the server lives, so that a later run can tell an abandoned
  // folder from one in use.
  int lock_ = -1;
  int databases_made_ = 0;
};

// The server of this test binary (started by the environment).
MariaServer& Maria();

}  // namespace test_support

#endif  // VARNOK_TESTS_SUPPORT_MARIADB_SERVER_H_
