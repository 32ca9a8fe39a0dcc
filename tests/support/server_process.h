// What the throwaway servers of the tests (postgres_cluster.h,
// mariadb_server.h) share: a folder of their own in /tmp, found again and
// removed when a killed test process left it; the server's programs run as
// an unprivileged user when the tests run as root; and the rows of a result
// as the fixtures compare them.

#ifndef VARNOK_TESTS_SUPPORT_SERVER_PROCESS_H_
#define VARNOK_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// The user the server runs as: ourselves, unless we are root, whom the
// servers refuse or will not run as without being told to; then "nobody".
struct ServerUser {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};
ServerUser FindServerUser();

// Starts `arguments` as a child with `user`, its standard input empty and
// its output appended to `log`. With a `death_signal`, the child gets it
// when this process dies. Between fork and exec the child calls only
// async-signal-safe functions, and holds none of this process's other files.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log,
            const ServerUser& user, std::optional<int> death_signal);

// waitpid's status of `child`, -1 when it cannot be waited for.
int WaitFor(pid_t child);

std::string ReadAll(const std::string& file);

// A new folder "/tmp/<prefix>XXXXXX" (in /tmp, not TMPDIR: a Unix socket's
// path must stay within 107 bytes, and "nobody" must reach the folder),
// locked for as long as this process lives; first, the folders of that
// prefix that a killed test process left are removed. `lock` receives the
// lock's descriptor.
std::string NewServerFolder(const std::string& prefix, int& lock);

// A result's rows, each its columns joined by '|', NULL as "NULL".
template <typename Result>
std::vector<std::string> JoinedRows(const Result& result) {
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

// The first column of the first of `rows` (JoinedRows) that `sql` gave.
inline std::string FirstValue(const std::vector<std::string>& rows, const std::string& sql) {
  if (rows.empty()) {
    throw std::runtime_error("no row from '" + sql + "'");
  }
  return rows.front().substr(0, rows.front().find('|'));
}

}  // namespace test_support

#endif  // VARNOK_TESTS_SUPPORT_SERVER_PROCESS_H_
