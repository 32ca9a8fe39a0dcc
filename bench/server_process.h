// What the benchmark's throwaway servers (postgres_server.h,
// mariadb_server.h) share: the user a server runs as, starting its programs
// as that user, and the folders of servers whose benchmark died.

#ifndef VARNOK_BENCH_SERVER_PROCESS_H_
#define VARNOK_BENCH_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Ourselves, or 'nobody' when we are root: neither server runs as root.
struct ServerUser {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Throws std::runtime_error when we are root and there is no 'nobody'.
ServerUser FindServerUser();

// Starts one of a server's programs as `user`, its standard input
// /dev/null and its output appended to `log`, holding none of this
// process's other files; it gets `death_signal` should this process die
// first.
pid_t SpawnServerProgram(const std::vector<std::string>& arguments, const std::string& log,
                         const ServerUser& user, int death_signal);

// Waits for the child; its wait status, or -1.
int WaitForChild(pid_t child);
bool Succeeded(int wait_status);

std::string ReadWholeFile(const std::string& path);

// Takes the lock of a server's folder, held while its server lives: the
// kernel lets go of it however its benchmark ends, which tells an abandoned
// folder from one in use. -1 when another living process holds it.
int LockServerFolder(const std::string& folder);

// Removes the folders in `work_dir` whose names begin with `prefix` and
// whose lock nobody holds.
void RemoveAbandonedServerFolders(const std::string& work_dir, const std::string& prefix);

// Makes a new folder `work_dir`/`prefix`XXXXXX for a server whose socket
// file name adds `socket_suffix` bytes to the folder's; throws when that
// would pass a Unix socket's 107 bytes.
std::string MakeServerFolder(const std::string& work_dir, const std::string& prefix,
                             size_t socket_suffix);

void PauseMilliseconds(long milliseconds);

}  // namespace bench

#endif  // VARNOK_BENCH_SERVER_PROCESS_H_
