// What a scenario leaves on disk, compared whole: every entry of a folder
// with its bytes, a file with the bytes it had, and everything a database
// holds.

#ifndef VARNOK_TESTS_E2E_FILES_H_
#define VARNOK_TESTS_E2E_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace e2e {

// Every entry below `folder`, by its path relative to it: a file with its
// bytes, a symbolic link with where it points (it is not followed), a folder
// with nothing. Names in `left_out` (relative paths) are not listed.
using FolderState = std::map<std::string, std::string>;

inline FolderState StateOf(const std::string& folder, const std::set<std::string>& left_out = {}) {
  namespace fs = std::filesystem;
  FolderState state;
  for (auto entry = fs::recursive_directory_iterator(folder);
       entry != fs::recursive_directory_iterator(); ++entry) {
    // Lexically, so that a link inside the folder does not stand for its target.
    const std::string name = entry->path().lexically_relative(folder).string();
    if (left_out.contains(name)) {
      continue;
    }
    if (entry->is_symlink()) {
      state[name] = "symbolic link to " + fs::read_symlink(entry->path()).string();
    } else if (entry->is_directory()) {
      state[name + "/"] = "";
    } else {
      state[name] = test_support::ReadFile(entry->path().string());
    }
  }
  return state;
}

// Says which entries came, went or changed, without printing their bytes:
// most are databases.
inline testing::AssertionResult SameState(const FolderState& before, const FolderState& after) {
  std::vector<std::string> differences;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      differences.push_back(name + " is gone");
    } else if (found->second != bytes) {
      differences.push_back(name + " changed (now " + std::to_string(found->second.size()) +
                            " bytes, before " + std::to_string(bytes.size()) + ")");
    }
  }
  for (const auto& entry : after) {
    if (!before.contains(entry.first)) {
      differences.push_back(entry.first + " is new");
    }
  }
  if (differences.empty()) {
    return testing::AssertionSuccess();
  }
  auto failure = testing::AssertionFailure() << "the folder changed:";
  for (const std::string& difference : differences) {
    failure << "\n  " << difference;
  }
  return failure;
}

// Everything a database holds: its schema as SQLite keeps it (root pages
// included) and every row of every table.
inline std::vector<std::string> Contents(const std::string& file) {
  using test_support::Rows;
  std::vector<std::string> contents = Rows(file, "SELECT * FROM sqlite_master ORDER BY name");
  for (const std::string& table : Rows(file,
                                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "ORDER BY name")) {
    const std::string name = table.substr(1, table.size() - 2);
    const std::vector<std::string> rows =
        Rows(file, "SELECT * FROM " + Database::QuoteIdentifier(name));
    contents.push_back(table + ":");
    contents.insert(contents.end(), rows.begin(), rows.end());
  }
  return contents;
}

// The names in `folder` that begin with `prefix`.
inline std::vector<std::string> NamesStartingWith(const std::string& folder,
                                                  const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_FILES_H_
