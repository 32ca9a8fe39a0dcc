// Builds a database file from an SQL script, for the examples:
//   make_example_database SCRIPT DATABASE
// The database file is made anew; if the script fails, no file is left behind.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "database/database.h"

namespace {

void Build(const std::string& script, const std::string& database_file) {
  std::filesystem::remove(database_file);
  Database database;
  database.Connect(Database::SQLite, database_file, 0, "", "", "");
  database.ExecuteFile(script);
}

int Fail(const std::string& database_file, const char* reason) {
  std::error_code ignored;
  std::filesystem::remove(database_file, ignored);
  std::fprintf(stderr, "make_example_database: %s\n", reason);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_example_database SCRIPT DATABASE\n");
    return 2;
  }
  const std::string database_file = argv[2];
  try {
    Build(argv[1], database_file);
  } catch (const Database_Exception& error) {
    return Fail(database_file, error.message().c_str());
  } catch (const std::exception& error) {
    return Fail(database_file, error.what());
  }
  return 0;
}
