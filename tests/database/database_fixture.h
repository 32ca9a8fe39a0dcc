// A fresh temporary folder per test, for real SQLite files, and the small
// helpers the database tests share: a hot journal made for real, and the
// state of a folder (every file's bytes) to compare before and after.

#ifndef VARNOK_TESTS_DATABASE_DATABASE_FIXTURE_H_
#define VARNOK_TESTS_DATABASE_DATABASE_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "database/database.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

class DatabaseFixture : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_ / name; }

  void Open(Database& database, const std::string& name = "test.db") const {
    database.Connect(Database::SQLite, Path(name), 0, "", "", "");
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::vector<std::string> TableNames(Database& database) {
    std::vector<std::string> names;
    for (Database_Row& row :
         database.RawQuery("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      names.push_back(row["name"].GetString());
    }
    return names;
  }

  // The one cell of a one-row, one-column query, as text.
  static std::string Scalar(Database& database, const std::string& sql) {
    Database_Result rows = database.RawQuery(sql);
    if (rows.size() != 1 || rows[0].size() != 1) {
      ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
      return "<no single cell>";
    }
    return rows[0].begin()->second.GetString();
  }

  // A database whose last transaction was cut short by SIGKILL after its
  // pages had spilled into the main file: its -journal is hot.
  void MakeHotJournal(const std::string& name) const {
    test_support::MakeDatabase(Path(name), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    const pid_t child = fork();
    if (child == 0) {
      try {
        auto writer = test_support::OpenDatabase(Path(name));
        writer->RawQuery(
            "PRAGMA cache_size = 2; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO t SELECT randomblob(100) FROM n");
        kill(getpid(), SIGKILL);
      } catch (...) {
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed inside its transaction";
    ASSERT_TRUE(std::filesystem::exists(Path(name + "-journal")));
  }

  test_support::TempFolder folder_;
};

// Every file of a folder with its bytes.
using FolderState = std::map<std::string, std::string>;

inline FolderState StateOf(const std::string& folder) {
  FolderState state;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    state[entry.path().filename().string()] = test_support::ReadFile(entry.path().string());
  }
  return state;
}

// What differs between two states of a folder, by name and size; empty when
// nothing does (the bytes themselves would flood a failure report).
inline std::string Changes(const FolderState& before, const FolderState& after) {
  std::string changes;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      changes += " removed " + name;
    } else if (now->second != bytes) {
      changes += " changed " + name + " (" + std::to_string(bytes.size()) + " -> " +
                 std::to_string(now->second.size()) + " bytes)";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) {
      changes += " created " + name;
    }
  }
  return changes;
}

// The message of the exception of type E that `action` throws, or a marker
// text when it throws nothing; any other exception fails the test.
template <typename E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    if constexpr (std::is_base_of_v<Database_Exception, E>) {
      return e.message();
    } else {
      return e.what();
    }
  }
  return "<nothing thrown>";
}

#endif  // VARNOK_TESTS_DATABASE_DATABASE_FIXTURE_H_
