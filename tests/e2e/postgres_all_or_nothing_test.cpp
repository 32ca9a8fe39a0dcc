// All or nothing into PostgreSQL: a refused row in the third of five tables
// leaves TO's catalog and data as they were, for a TO with tables and rows of
// its own and for one without tables that the run installed into.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/postgres_run.h"
#include "tests/e2e/program.h"
#include "tests/support/postgres_cluster.h"
#include "tests/test_support.h"

namespace {

using e2e::Lines;
using test_support::Cluster;
using test_support::PostgresCluster;

using PostgresAllOrNothing = e2e::PostgresRunFixture;

constexpr char kFiveTables[] = R"sql(
  CREATE TABLE a1 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a2 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a3 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a4 (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE a5 (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
    INSERT INTO a3 SELECT i, 'v' || i FROM n;
  INSERT INTO a1 VALUES (1, 'one'), (2, 'two');
  INSERT INTO a2 SELECT id, v FROM a3 WHERE id <= 1200;
  INSERT INTO a4 VALUES (9, 'nine');
  INSERT INTO a5 (v) VALUES ('x'), ('y');
  UPDATE sqlite_sequence SET seq = 40 WHERE name = 'a5';
)sql";

constexpr char kNewSchema[] = R"sql(
  CREATE TABLE a1 (id integer PRIMARY KEY, v text);
  CREATE TABLE a2 (id integer PRIMARY KEY, v text NOT NULL);
  CREATE TABLE a3 (id integer PRIMARY KEY, v text CHECK (v <> 'v2222'));
  CREATE INDEX a3_v ON a3 (v);
  CREATE TABLE a4 (id integer PRIMARY KEY, v text);
  CREATE TABLE a5 (id serial PRIMARY KEY, v text);
  CREATE TABLE kinds (id integer PRIMARY KEY, name text);
  INSERT INTO kinds VALUES (1, 'warrior'), (2, 'mage');
)sql";

TEST_F(PostgresAllOrNothing, ARefusedRowInTheThirdOfFiveTablesLeavesToAsItWas) {
  for (const bool installs : {false, true}) {
    SCOPED_TRACE(installs ? "a TO without tables that the run installs into" : "an existing TO");
    database_ = Cluster().CreateDatabase();
    test_support::WriteFile(folder_ / "install.sql", kNewSchema);
    if (!installs) {
      Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" +
                                       kNewSchema +
                                       "INSERT INTO a3 VALUES (1, 'of its own');"
                                       "INSERT INTO a5 (v) VALUES ('its own'), ('and more');");
    }
    std::filesystem::remove(folder_ / "old.sdb");
    test_support::MakeDatabase(folder_ / "old.sdb", kFiveTables);
    const Lines before = Dump();

    const int status = Run({.arguments = {"--yes", "old.sdb", Uri(), "install.sql"}});
    EXPECT_EQ(status, 1) << output_;
    EXPECT_TRUE(Shows("[ERR] The TO database '" + Shown() +
                      "' refused 1 row of the FROM database, so nothing was converted. The TO "
                      "database holds what it held before the run.\n"
                      "[ERR] Table 'a3': 1 row refused by the CHECK constraint 'a3_v_check' "
                      "(rowid 2222).\n"
                      "[ERR] These are all the refused rows.\n"))
        << output_;
    // The copy went on past the refused row, through the tables after it.
    EXPECT_TRUE(Shows("[DBG]   Copying table: a5...")) << output_;
    EXPECT_EQ(Dump(), before);
    // Every sequence the run would have moved is where it was.
    EXPECT_EQ(Rows("SELECT sequencename, last_value FROM pg_sequences ORDER BY 1"),
              installs ? Lines{} : Lines{"a5_id_seq|2"});
  }
}

}  // namespace
