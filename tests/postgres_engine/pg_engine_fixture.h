// What the tests of PostgreSQL's side of the seam share: a fresh database of
// the throwaway cluster per test, an engine connected to it as the
// application's role, and a real SQLite file as FROM.

#ifndef VARNOK_TESTS_POSTGRES_ENGINE_PG_ENGINE_FIXTURE_H_
#define VARNOK_TESTS_POSTGRES_ENGINE_PG_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/pg_connection.h"
#include "postgres_engine/postgres_engine.h"
#include "tests/support/postgres_cluster.h"
#include "tests/test_support.h"

class PgEngineTest : public ::testing::Test {
 protected:
  PgEngineTest()
      : database_(test_support::Cluster().CreateDatabase()),
        uri_(test_support::Cluster().UriFor(test_support::PostgresCluster::kAppUser,
                                            test_support::PostgresCluster::kAppPassword,
                                            database_)),
        connection_(std::make_unique<Database_PgConnection>(uri_)),
        engine_(std::make_unique<PostgresEngine>(*connection_)) {}

  // Runs SQL in TO as the application's role (the owner of its tables).
  void InTo(const std::string& sql) { connection_->Run(sql); }
  std::vector<std::string> Rows(const std::string& sql) const {
    return test_support::Cluster().Rows(database_, sql);
  }
  std::string Value(const std::string& sql) const {
    return test_support::Cluster().Value(database_, sql);
  }

  std::string from_file() const { return folder_ / "from.sdb"; }
  void MakeFrom(const std::string& sql) const { test_support::MakeDatabase(from_file(), sql); }

  test_support::TempFolder folder_;
  std::string database_;
  std::string uri_;
  std::unique_ptr<Database_PgConnection> connection_;
  std::unique_ptr<PostgresEngine> engine_;
};

#endif  // VARNOK_TESTS_POSTGRES_ENGINE_PG_ENGINE_FIXTURE_H_
