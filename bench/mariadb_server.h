// The benchmark's own throwaway MariaDB server: its data made by
// mariadb-install-db in a fresh folder under the work folder, listening only
// on a Unix socket in that folder (no networking), run as the user 'nobody'
// when the benchmark runs as root, since the server will not run as root
// unless told to.
//
// The server runs with its compiled-in defaults (--no-defaults: the
// machine's own settings play no part), so with InnoDB's as shipped: a
// 128 MiB buffer pool, the log flushed at every commit, the doublewrite
// buffer on. Only what a server of its own needs is set (the socket, no TCP
// listener, its folders), and texts default to utf8mb4, as Debian's shipped
// configuration has them. root is trusted on the socket without a password.
//
// It is driven only through the server's programs (mariadb-install-db,
// mariadbd, the mariadb client) as child processes: the benchmark links
// nothing but SQLite, so that it shares no client code with the tool it
// measures.
//
// The server is killed when the object goes, however the case ends (its data
// is thrown away, so it need not stop cleanly), and the kernel kills it too
// should the benchmark die without unwinding. The folder of a server whose
// benchmark died is removed by the next server started in the same work
// folder.

#ifndef VARNOK_BENCH_MARIADB_SERVER_H_
#define VARNOK_BENCH_MARIADB_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class MariaServer {
 public:
  // Makes and starts the server; throws std::runtime_error with the
  // server's log when it cannot.
  explicit MariaServer(const std::string& work_dir);
  ~MariaServer();
  MariaServer(const MariaServer&) = delete;
  MariaServer& operator=(const MariaServer&) = delete;

  // The tool's URI of `database` as root, through the socket.
  std::string Uri(const std::string& database) const;
  // The mariadb client connected to `database` as root, reading no option
  // file, texts in utf8mb4, LOAD DATA LOCAL allowed, stopping at the first
  // error of a script on its standard input: the arguments of a child
  // process, to which a caller adds its own (-e, -B).
  std::vector<std::string> Client(const std::string& database) const;
  // Runs `sql` (one or more statements) in `database`; throws with the
  // client's output when it fails.
  void Run(const std::string& database, const std::string& sql) const;
  // The tab-separated rows of `sql` in `database` without column names,
  // without the final line feed.
  std::string Query(const std::string& database, const std::string& sql) const;

  const std::string& folder() const { return folder_; }
  std::string socket() const { return folder_ + "/sock"; }
  // The server's version, e.g. "10.11.6-MariaDB-0+deb12u1".
  std::string Version() const;

 private:
  void Start();
  void Stop() noexcept;
  std::string Log() const;
  std::string ClientLog() const { return folder_ + "/client.log"; }

  std::string client_;
  std::string folder_;
  pid_t server_ = -1;
  int lock_ = -1;
};

}  // namespace bench

#endif  // VARNOK_BENCH_MARIADB_SERVER_H_
