#include "sqlite_engine/target_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::ReadFile;
using test_support::TempFolder;
using test_support::WriteFile;

// A copy held by a live run stays; the copy of a run that ended without
// removing it goes, journals included.
TEST(TargetFile, RemovesOnlyTheCopiesOfDeadDryRuns) {
  TempFolder folder;
  const std::string to = folder / "new.sdb";
  WriteFile(to, "keep");
  DryRunFile live(to);
  ASSERT_TRUE(std::filesystem::exists(live.path()));

  // A dry run in another process that dies without cleaning up.
  std::string dead_path;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    DryRunFile dead(to);
    const std::string path = dead.path();
    WriteFile(path + "-journal", "j");
    (void)!write(pipe_ends[1], path.data(), path.size());
    _exit(0);  // no destructor: the copy is left behind
  }
  close(pipe_ends[1]);
  char buffer[4096];
  const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(got, 0);
  dead_path.assign(buffer, static_cast<size_t>(got));
  ASSERT_TRUE(std::filesystem::exists(dead_path));
  WriteFile(folder / ".new.sdb.dry-run-abc", "unrelated");
  WriteFile(folder / ".other.sdb.dry-run-ABCDEF", "another database's");

  EXPECT_EQ(RemoveStaleDryRunCopies(to), std::vector<std::string>{dead_path});
  EXPECT_FALSE(std::filesystem::exists(dead_path));
  EXPECT_FALSE(std::filesystem::exists(dead_path + "-journal"));
  EXPECT_TRUE(std::filesystem::exists(live.path()));
  EXPECT_TRUE(std::filesystem::exists(folder / ".new.sdb.dry-run-abc"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".other.sdb.dry-run-ABCDEF"));
  EXPECT_EQ(ReadFile(to), "keep");
}

TEST(TargetFile, ASnapshotPutsATargetBackByteForByte) {
  TempFolder folder;
  const std::string to = folder / "new.sdb";
  for (const std::string& before : {std::string(), std::string("page one\0two", 12)}) {
    SCOPED_TRACE(before.size());
    WriteFile(to, before);
    TargetSnapshot snapshot(to);
    WriteFile(to, "installed tables, much longer than before");
    WriteFile(to + "-journal", "left over");
    EXPECT_TRUE(snapshot.Restore());
    EXPECT_EQ(ReadFile(to), before);
    EXPECT_FALSE(std::filesystem::exists(to + "-journal"));
  }
  // A database in WAL mode is not restored from its main file alone.
  WriteFile(to + "-wal", "log");
  TargetSnapshot with_log(to);
  EXPECT_FALSE(with_log.Restore());
}

}  // namespace
