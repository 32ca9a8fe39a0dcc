// The benchmark's own throwaway PostgreSQL server: a cluster made by initdb
// in a fresh folder under the work folder, listening only on a Unix socket in
// that folder (its name carries a port that was free), run as the user
// 'nobody' when the benchmark runs as root, since the server refuses root.
//
// The server runs with its defaults (fsync, synchronous commit, full page
// writes, shared_buffers, max_wal_size as shipped): only what a cluster of
// its own needs is set (no TCP listener, the socket's folder, the port), so
// that the times are those of a server as installed. initdb alone runs with
// --no-sync: how the empty cluster reaches the disk is not measured.
//
// It is driven only through the server's programs (initdb, postgres, psql)
// as child processes: the benchmark links nothing but SQLite, so that it
// shares no client code with the tool it measures.
//
// The server is stopped when the object goes, however the case ends (a fast
// shutdown, waited for), and it also gets SIGQUIT from the kernel should the
// benchmark die without unwinding. The folder of a cluster whose benchmark
// died is removed by the next server started in the same work folder.

#ifndef VARNOK_BENCH_POSTGRES_SERVER_H_
#define VARNOK_BENCH_POSTGRES_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class PostgresServer {
 public:
  // Makes and starts the cluster; throws std::runtime_error with the
  // server's log when it cannot.
  explicit PostgresServer(const std::string& work_dir);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A libpq URI of `database` for the superuser "postgres" (trusted on the
  // socket: no password).
  std::string Uri(const std::string& database) const;
  // psql connected to `database`, stopping at the first error, reading no
  // ~/.psqlrc: the arguments of a child process, to which a caller adds its
  // own (-c, -f -).
  std::vector<std::string> Psql(const std::string& database) const;
  // Runs `sql` (one or more statements) in `database`; throws with psql's
  // output when it fails.
  void Run(const std::string& database, const std::string& sql) const;
  // The unaligned, tuples-only output of `sql` in `database`, without the
  // final line feed.
  std::string Query(const std::string& database, const std::string& sql) const;

  const std::string& folder() const { return folder_; }
  // The server's version, e.g. "15.5".
  std::string Version() const;
  // Where the server's programs are.
  const std::string& bin() const { return bin_; }

 private:
  void Start();
  void Stop() noexcept;
  std::string Log() const;
  std::string PsqlLog() const { return folder_ + "/psql.log"; }

  std::string bin_;
  std::string folder_;
  int port_ = 0;
  pid_t server_ = -1;
  int lock_ = -1;
};

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_SERVER_H_
