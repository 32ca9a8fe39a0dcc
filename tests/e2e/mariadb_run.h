// The fixture of the end-to-end tests into MariaDB: a fresh database of the
// throwaway server for each test, a temporary folder for FROM's files and
// scripts, and a run of the real binary whose transcript (stdout and stderr
// in order) is kept for the test's checks, which also make sure that no
// transcript ever shows the password.

#ifndef VARNOK_TESTS_E2E_MARIADB_RUN_H_
#define VARNOK_TESTS_E2E_MARIADB_RUN_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/e2e/program.h"
#include "tests/support/mariadb_server.h"
#include "tests/test_support.h"

namespace e2e {

class MariaRunFixture : public ::testing::Test {
 protected:
  MariaRunFixture() : database_(test_support::Maria().CreateDatabase()) {}

  std::string Uri(const std::string& password = test_support::MariaServer::kAppPassword) const {
    return test_support::Maria().UriFor(test_support::MariaServer::kAppUser, password, database_);
  }
  // The URI as every line of the program shows it.
  std::string Shown() const { return Uri(""); }

  // Runs the program; its transcript, stdout and stderr in order.
  int Run(Launch launch) {
    launch.folder = folder_.path();
    const std::string log = folder_ / "run.log";
    std::filesystem::remove(log);
    launch.out_file = log;
    launch.err_file = log;
    Program program(launch);
    EXPECT_TRUE(program.Ends());
    output_ = test_support::ReadFile(log);
    ExpectNoPassword(output_);
    return program.exit_status();
  }
  static void ExpectNoPassword(const std::string& transcript) {
    EXPECT_EQ(transcript.find(test_support::MariaServer::kAppPassword), std::string::npos)
        << transcript;
  }
  bool Shows(const std::string& text) const { return output_.find(text) != std::string::npos; }
  // The transcript's lines, this test's folder shown as "<dir>".
  Lines Transcript() const { return e2e::Transcript(output_, folder_.path()); }

  // `sql` (one statement or several) run in the test's database as root.
  void Execute(const std::string& sql) const { test_support::Maria().Execute(database_, sql); }
  Lines Rows(const std::string& sql) const { return test_support::Maria().Rows(database_, sql); }
  std::string Value(const std::string& sql) const {
    return test_support::Maria().Value(database_, sql);
  }
  Lines Tables() const {
    return Rows(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
        "ORDER BY 1");
  }

  // Catalog and data of the test's database, to compare before and after a
  // run that must change nothing: every table's definition as the server
  // gives it (its AUTO_INCREMENT counter included), every view, trigger and
  // routine, and every table's rows, sorted.
  Lines Dump() const {
    Lines dump = Rows(
        "SELECT concat(table_type, ' ', table_name, ' ', coalesce(engine, '-'), ' ', "
        "coalesce(auto_increment, '-')) FROM information_schema.tables "
        "WHERE table_schema = DATABASE() ORDER BY table_name");
    for (const std::string& trigger :
         Rows("SELECT concat('TRIGGER ', trigger_name, ' ', action_statement) FROM "
              "information_schema.triggers WHERE trigger_schema = DATABASE() ORDER BY 1")) {
      dump.push_back(trigger);
    }
    for (const std::string& routine :
         Rows("SELECT concat(routine_type, ' ', routine_name) FROM information_schema.routines "
              "WHERE routine_schema = DATABASE() ORDER BY 1")) {
      dump.push_back(routine);
    }
    for (const std::string& table :
         Rows("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
              "AND table_type = 'BASE TABLE' ORDER BY 1")) {
      const std::string quoted = "`" + table + "`";
      // SHOW CREATE TABLE gives the columns, keys, engine and counter.
      dump.push_back(Rows("SHOW CREATE TABLE " + quoted).at(0));
      Lines rows = Rows("SELECT * FROM " + quoted);
      std::sort(rows.begin(), rows.end());
      for (const std::string& row : rows) {
        dump.push_back(table + ": " + row);
      }
    }
    return dump;
  }

  test_support::TempFolder folder_;
  std::string database_;
  std::string output_;
};

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_MARIADB_RUN_H_
