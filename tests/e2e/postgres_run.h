// The fixture of the end-to-end tests into PostgreSQL: a fresh database of
// the throwaway cluster for each test, a temporary folder for FROM's files
// and scripts, and a run of the real binary whose transcript (stdout and
// stderr in order) is kept for the test's checks, which also make sure that
// no transcript ever shows the password.

#ifndef VARNOK_TESTS_E2E_POSTGRES_RUN_H_
#define VARNOK_TESTS_E2E_POSTGRES_RUN_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/program.h"
#include "tests/support/postgres_cluster.h"
#include "tests/test_support.h"

namespace e2e {

class PostgresRunFixture : public ::testing::Test {
 protected:
  PostgresRunFixture() : database_(test_support::Cluster().CreateDatabase()) {}

  std::string Uri(const std::string& password = test_support::PostgresCluster::kAppPassword) const {
    return test_support::Cluster().UriFor(test_support::PostgresCluster::kAppUser, password,
                                          database_);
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
    EXPECT_EQ(output_.find(test_support::PostgresCluster::kAppPassword), std::string::npos)
        << output_;
    return program.exit_status();
  }
  bool Shows(const std::string& text) const { return output_.find(text) != std::string::npos; }

  Lines Rows(const std::string& sql) const { return test_support::Cluster().Rows(database_, sql); }
  // Catalog and data of `schema`, to compare before and after a run that
  // must change nothing.
  Lines Dump(const std::string& schema = "public") const {
    Lines dump = Rows(
        "SELECT c.relname || ' ' || c.relkind::text FROM pg_class c JOIN pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = '" +
        schema + "' ORDER BY 1");
    for (const std::string& table :
         Rows("SELECT tablename FROM pg_tables WHERE schemaname = '" + schema + "' ORDER BY 1")) {
      for (const std::string& row :
           Rows("SELECT t::text FROM \"" + schema + "\".\"" + table + "\" t ORDER BY 1")) {
        dump.push_back(table + ": " + row);
      }
    }
    for (const std::string& sequence :
         Rows("SELECT sequencename || ' ' || coalesce(last_value::text, '-') FROM pg_sequences "
              "WHERE schemaname = '" +
              schema + "' ORDER BY 1")) {
      dump.push_back(sequence);
    }
    return dump;
  }

  test_support::TempFolder folder_;
  std::string database_;
  std::string output_;
};

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_POSTGRES_RUN_H_
