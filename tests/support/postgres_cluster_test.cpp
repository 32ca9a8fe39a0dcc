// The throwaway cluster keeps its promises: it runs as an unprivileged user,
// listens on nothing but its socket, and does not outlive a test process that
// is killed.

#include "tests/support/postgres_cluster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using test_support::Cluster;
using test_support::PostgresCluster;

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

TEST(PostgresClusterTest, ServesOnlyItsSocketAsAnUnprivilegedUser) {
  PostgresCluster& cluster = Cluster();
  EXPECT_EQ(cluster.Value("postgres", "SHOW listen_addresses"), "");
  EXPECT_EQ(cluster.Value("postgres", "SHOW unix_socket_directories"), cluster.folder());
  EXPECT_TRUE(
      std::filesystem::exists(cluster.folder() + "/.s.PGSQL." + std::to_string(cluster.port())));
  EXPECT_NE(OwnerOf(cluster.server_pid()), 0u);
}

TEST(PostgresClusterTest, EachDatabaseIsNewAndBelongsToTheApplicationRole) {
  PostgresCluster& cluster = Cluster();
  const std::string first = cluster.CreateDatabase();
  const std::string second = cluster.CreateDatabase();
  EXPECT_NE(first, second);
  EXPECT_EQ(cluster.Value(first, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            "0");
  EXPECT_EQ(cluster.Value(first,
                          "SELECT nspowner::regrole FROM pg_namespace "
                          "WHERE nspname = 'public'"),
            PostgresCluster::kAppUser);
}

TEST(PostgresClusterTest, DiesWithAKilledTestProcess) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    try {
      PostgresCluster own;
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
  // Up to the line's end: the child's server may hold the pipe open.
  for (ssize_t got; message.find('\n') == std::string::npos &&
                    (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
    message.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(message.empty()) << "the child's cluster did not start";
  const pid_t server = static_cast<pid_t>(std::stol(message));
  const std::string folder =
      message.substr(message.find(' ') + 1, message.find('\n') - message.find(' ') - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!IsGone(server) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(IsGone(server)) << "the server of a killed test process is still running";
  // The next cluster removes the folder that the killed one left (once it is
  // no longer new).
  EXPECT_TRUE(std::filesystem::exists(folder));
  std::filesystem::last_write_time(
      folder + "/in-use", std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  PostgresCluster next;
  EXPECT_FALSE(std::filesystem::exists(folder));
  // ...and not the folder of a cluster in use.
  EXPECT_TRUE(std::filesystem::exists(Cluster().folder()));
}

}  // namespace
