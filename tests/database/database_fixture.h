// A fresh temporary folder per test, for real SQLite files, and the small
// helpers the database tests share.

#ifndef VARNOK_TESTS_DATABASE_DATABASE_FIXTURE_H_
#define VARNOK_TESTS_DATABASE_DATABASE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "database/database.h"
#include "tests/temp_folder.h"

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

  test_support::TempFolder folder_;
};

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
