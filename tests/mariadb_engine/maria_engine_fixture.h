// What the tests of MariaDB's side of the seam share: a fresh database of
// the throwaway server per test, an engine connected to it as the
// application's user, and a real SQLite file as FROM.

#ifndef VARNOK_TESTS_MARIADB_ENGINE_MARIA_ENGINE_FIXTURE_H_
#define VARNOK_TESTS_MARIADB_ENGINE_MARIA_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/maria_connection.h"
#include "mariadb_engine/mariadb_engine.h"
#include "tests/support/mariadb_server.h"
#include "tests/test_support.h"

class MariaEngineTest : public ::testing::Test {
 protected:
  MariaEngineTest()
      : database_(test_support::Maria().CreateDatabase()),
        uri_(test_support::Maria().UriFor(test_support::MariaServer::kAppUser,
                                          test_support::MariaServer::kAppPassword, database_)),
        connection_(std::make_unique<Database_MariaConnection>(uri_)),
        engine_(std::make_unique<MariaEngine>(*connection_)) {}

  // Runs SQL in TO as the application's user (on its own connection, so
  // that the engine's session stays as the engine made it).
  void InTo(const std::string& sql) const { Database_MariaConnection(uri_).Run(sql); }
  std::vector<std::string> Rows(const std::string& sql) const {
    return test_support::Maria().Rows(database_, sql);
  }
  std::string Value(const std::string& sql) const {
    return test_support::Maria().Value(database_, sql);
  }

  // Everything of TO that a run must leave as it was: its objects with
  // their definitions, every table's rows, and every AUTO_INCREMENT counter.
  std::vector<std::string> Dump() const {
    std::vector<std::string> dump = Rows(
        "SELECT TABLE_TYPE, TABLE_NAME, ENGINE, AUTO_INCREMENT FROM information_schema.TABLES "
        "WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME");
    for (const std::string& each : Rows(
             "SELECT CONCAT(TRIGGER_NAME, ' ', ACTION_STATEMENT) FROM information_schema.TRIGGERS "
             "WHERE TRIGGER_SCHEMA = DATABASE() UNION ALL SELECT CONCAT(ROUTINE_NAME, ' ', "
             "ROUTINE_DEFINITION) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = "
             "DATABASE() ORDER BY 1")) {
      dump.push_back(each);
    }
    for (const std::string& table :
         Rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
              "AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1")) {
      dump.push_back("SHOW CREATE TABLE " + table);
      for (const std::string& line : Rows("SHOW CREATE TABLE `" + table + "`")) {
        dump.push_back(line);
      }
      for (const std::string& row : Rows("SELECT * FROM `" + table + "` ORDER BY 1")) {
        dump.push_back(table + ": " + row);
      }
    }
    return dump;
  }

  std::string from_file() const { return folder_ / "from.sdb"; }
  void MakeFrom(const std::string& sql) const { test_support::MakeDatabase(from_file(), sql); }

  test_support::TempFolder folder_;
  std::string database_;
  std::string uri_;
  std::unique_ptr<Database_MariaConnection> connection_;
  std::unique_ptr<MariaEngine> engine_;
};

#endif  // VARNOK_TESTS_MARIADB_ENGINE_MARIA_ENGINE_FIXTURE_H_
