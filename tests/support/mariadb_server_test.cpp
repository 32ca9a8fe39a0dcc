// The throwaway MariaDB server keeps its promises: it runs as an
// unprivileged user, listens on nothing but its socket, lets the
// application's user in only with its password and only into its own
// databases, and does not outlive its object or a test process that is
// killed.

#include "tests/support/mariadb_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "database/exception.h"
#include "database/maria_connection.h"

namespace {

using test_support::Maria;
using test_support::MariaServer;

// A process that has exited (a zombie waiting for a parent that is not us
// counts as gone).
bool IsGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string ignored;
  std::string state;
  if (!(stat >> ignored >> ignored >> state)) {
    return true;
  }
  return state == "Z" || state == "X";
}

uid_t OwnerOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
  }
  throw std::runtime_error("no Uid line");
}

void WaitUntilGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!IsGone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(MariaServerTest, ServesOnlyItsSocketAsAnUnprivilegedUser) {
  MariaServer& server = Maria();
  EXPECT_EQ(server.Value("mysql", "SELECT @@skip_networking"), "1");
  EXPECT_EQ(server.Value("mysql", "SELECT @@socket"), server.socket());
  EXPECT_TRUE(std::filesystem::exists(server.socket()));
  EXPECT_NE(OwnerOf(server.server_pid()), 0u);
  // The machine's own settings play no part.
  EXPECT_EQ(server.Value("mysql", "SELECT @@datadir"), server.folder() + "/data/");
}

TEST(MariaServerTest, TheApplicationsUserNeedsItsPasswordAndReachesOnlyItsDatabases) {
  MariaServer& server = Maria();
  const std::string mine = server.CreateDatabase();
  const std::string other = server.CreateDatabase();
  EXPECT_NE(mine, other);
  EXPECT_EQ(server.Value(mine, "SELECT count(*) FROM information_schema.tables "
                               "WHERE table_schema = DATABASE()"),
            "0");
  Database_MariaConnection app(server.UriFor(MariaServer::kAppUser, MariaServer::kAppPassword, mine));
  app.Run("CREATE TABLE t (x int); INSERT INTO t VALUES (1)");
  EXPECT_EQ(server.Value(mine, "SELECT x FROM t"), "1");
  EXPECT_THROW(Database_MariaConnection(server.UriFor(MariaServer::kAppUser, "wrong", mine)),
               Database_OpenFailed);
  EXPECT_THROW(Database_MariaConnection(server.UriFor(MariaServer::kAppUser, "", mine)),
               Database_OpenFailed);
  // Granted on its own databases only: "mysql" is another's.
  EXPECT_THROW(app.Execute("SELECT count(*) FROM mysql.user"), Database_QueryFailed);
}

TEST(MariaServerTest, StopsWithItsObjectAndTakesItsFolderAlong) {
  pid_t pid = -1;
  std::string folder;
  {
    MariaServer own;
    pid = own.server_pid();
    folder = own.folder();
    EXPECT_EQ(own.Value("mysql", "SELECT 1 + 1"), "2");
  }
  WaitUntilGone(pid);
  EXPECT_TRUE(IsGone(pid));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(MariaServerTest, DiesWithAKilledTestProcess) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    try {
      MariaServer own;
      const std::string message = std::to_string(own.server_pid()) + " " + own.folder() + "\n";
      if (write(report[1], message.data(), message.size()) < 0) {
        _exit(2);
      }
      pause();
    } catch (...) {
    }
    _exit(1);
  }
  close(report[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; message.find('\n') == std::string::npos &&
                    (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
    message.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(message.empty()) << "the child's server did not start";
  const pid_t server = static_cast<pid_t>(std::stol(message));
  const std::string folder =
      message.substr(message.find(' ') + 1, message.find('\n') - message.find(' ') - 1);
  WaitUntilGone(server);
  EXPECT_TRUE(IsGone(server)) << "the server of a killed test process is still running";
  // The next server removes the folder that the killed one left (once it is
  // no longer new), and not the folder of a server in use.
  EXPECT_TRUE(std::filesystem::exists(folder));
  std::filesystem::last_write_time(
      folder + "/in-use", std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  MariaServer next;
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(Maria().folder()));
}

}  // namespace
