// A throwaway PostgreSQL cluster for the tests that need a real server: made
// with initdb in a fresh temporary folder, listening only on a Unix socket in
// that folder (on a port that was free), and run as an unprivileged user when
// the tests run as root (the server refuses to run as root, and CI is root).
//
// One cluster serves a whole test binary: the environment that
// postgres_cluster.cpp registers starts it before the first test and stops it
// after the last. A server that cannot be found or started fails the run; no
// test is skipped for its sake.
//
// The cluster never outlives the test process: it is stopped at once
// (SIGQUIT, the server's immediate shutdown) when the cluster object goes, and
// the server also receives SIGQUIT from the kernel when the process that
// started it dies in any way, SIGKILL included. The folder of a cluster whose
// process was killed is removed by the next cluster that starts.
//
// Two roles: the superuser "postgres", trusted without a password, and
// "varnok_app" (kAppPassword), which must give its password
// (scram-sha-256), for the tests of password handling.

#ifndef VARNOK_TESTS_SUPPORT_POSTGRES_CLUSTER_H_
#define VARNOK_TESTS_SUPPORT_POSTGRES_CLUSTER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class PostgresCluster {
 public:
  static constexpr char kAppUser[] = "varnok_app";
  static constexpr char kAppPassword[] = "pw-Secret-4711";

  // Makes and starts the cluster; throws std::runtime_error, with the
  // server's log, when it cannot.
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A libpq URI for `database` as the superuser (no password needed).
  std::string SuperuserUri(const std::string& database = "postgres") const;
  // A libpq URI for `database` as `user`, with `password` in the URI when it
  // is not empty.
  std::string UriFor(const std::string& user, const std::string& password,
                     const std::string& database) const;

  // A new, empty database with a name of its own, owned by kAppUser.
  std::string CreateDatabase();
  // Runs `sql` in `database` as the superuser; throws std::runtime_error with
  // the server's message when it fails.
  void Execute(const std::string& database, const std::string& sql) const;
  // The rows of `sql` run in `database` as the superuser, each row's values
  // joined by '|', NULL as "NULL".
  std::vector<std::string> Rows(const std::string& database, const std::string& sql) const;
  // The first value of the first row.
  std::string Value(const std::string& database, const std::string& sql) const;

  // Stops the server as `signal` asks (SIGTERM: smart, SIGINT: fast,
  // SIGQUIT: immediate shutdown) and waits until it has ended; its data,
  // socket folder and port stay for StartServer.
  void StopServer(int signal);
  // Starts the stopped server again on the same data, socket and port;
  // returns when it takes connections. Throws std::runtime_error, with the
  // server's log, when it cannot.
  void StartServer();

  const std::string& folder() const { return folder_; }
  // The folder of the server's programs, its client tools (pg_dump) beside
  // them.
  const std::string& programs() const { return bin_; }
  int port() const { return port_; }
  pid_t server_pid() const { return server_; }

 private:
  void Start();
  void Stop() noexcept;
  // Starts the server on the cluster's data and waits until it takes
  // connections.
  void Launch();
  std::string Log() const;

  std::string bin_;
  std::string folder_;
  int port_ = 0;
  pid_t server_ = -1;
  // Held while the cluster lives, so that a later run can tell an abandoned
  // folder from one in use.
  int lock_ = -1;
  int databases_made_ = 0;
};

// The cluster of this test binary (started by the environment).
PostgresCluster& Cluster();

}  // namespace test_support

#endif  // VARNOK_TESTS_SUPPORT_POSTGRES_CLUSTER_H_
