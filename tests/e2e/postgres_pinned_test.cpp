// Into PostgreSQL, at the edges an operator could meet: REALs at and just
// inside the ends of bigint's range, the next id an application gets after
// a conversion whose largest id is 1, and a foreign-key review that finds
// exactly one orphan row.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/postgres_run.h"
#include "tests/e2e/program.h"
#include "tests/support/postgres_cluster.h"
#include "tests/test_support.h"

namespace {

using e2e::Lines;
using test_support::Cluster;
using test_support::PostgresCluster;

std::string AsApp(const std::string& sql) {
  return std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + sql;
}

// 1500 rows of `good`, but `bad` at rowid 1234: the first batch (rows 1 to
// 1000) is written before the refusal.
std::string ValuesWithOneAt1234(const std::string& good, const std::string& bad) {
  return "CREATE TABLE r (id INTEGER PRIMARY KEY, v);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
         "INSERT INTO r SELECT i, CASE i WHEN 1234 THEN " +
         bad + " ELSE " + good + " END FROM n;";
}

class PostgresPinned : public e2e::PostgresRunFixture {};

// ---------------------------------------------------------------- REALs at bigint's ends

// -2^63 and the largest double below 2^63 are integers that bigint holds:
// they arrive exactly.
TEST_F(PostgresPinned, IntegralRealsJustInsideBigintsRangeArriveExactly) {
  test_support::WriteFile(folder_ / "install.sql",
                          "CREATE TABLE r (id bigint PRIMARY KEY, v bigint);");
  test_support::MakeDatabase(folder_ / "edges.sdb",
                             "CREATE TABLE r (id INTEGER PRIMARY KEY, v REAL);"
                             "INSERT INTO r VALUES (1, -9223372036854775808.0), "
                             "(2, 9223372036854774784.0), (3, -9223372036854774784.0);");
  ASSERT_EQ(test_support::Rows(folder_ / "edges.sdb", "SELECT DISTINCT typeof(v) FROM r"),
            Lines{"'real'"});
  const int status = Run({.arguments = {"--yes", "edges.sdb", Uri(), "install.sql"}});
  ASSERT_EQ(status, 0) << output_;
  EXPECT_EQ(Rows("SELECT id, v FROM r ORDER BY id"),
            (Lines{"1|-9223372036854775808", "2|9223372036854774784", "3|-9223372036854774784"}));
}

// 2^63 is one above bigint's largest value: as a REAL it is refused by
// every integer column, never wrapped to -2^63; so is the REAL below -2^63,
// and -2^63 itself where the column is narrower. The review of values finds
// each before the question, so TO keeps its own row.
TEST_F(PostgresPinned, TheRealTwoToTheSixtyThreeIsRefusedByEveryIntegerColumn) {
  const struct {
    const char* type;
    const char* bad;
    const char* shown;
  } cases[] = {
      {"bigint", "9223372036854775808.0", "9223372036854775808"},
      {"integer", "9223372036854775808.0", "9223372036854775808"},
      {"smallint", "9223372036854775808.0", "9223372036854775808"},
      // The next REAL below -2^63.
      {"bigint", "-9223372036854777856.0", "-9223372036854777856"},
      {"integer", "-9223372036854775808.0", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bad) + " into " + c.type);
    database_ = Cluster().CreateDatabase();
    Cluster().Execute(database_, AsApp(std::string("CREATE TABLE r (id bigint PRIMARY KEY, v ") +
                                       c.type + "); INSERT INTO r VALUES (99999, 7);"));
    std::filesystem::remove(folder_ / "bad.sdb");
    test_support::MakeDatabase(folder_ / "bad.sdb", ValuesWithOneAt1234("1.0", c.bad));
    ASSERT_EQ(test_support::Rows(folder_ / "bad.sdb", "SELECT typeof(v) FROM r WHERE id = 1234"),
              Lines{"'real'"});

    const int status = Run({.arguments = {"--yes", "bad.sdb", Uri()}});
    EXPECT_EQ(status, 1) << output_;
    EXPECT_TRUE(Shows("[WRN] Column 'v' of table 'r' (" + std::string(c.type) +
                      "): 1 value of the old table 'r' is outside the range of the column's type; "
                      "the first is " +
                      c.shown + "\n"))
        << output_;
    EXPECT_TRUE(Shows("[ERR] The conversion cannot succeed (see the warnings above); nothing was "
                      "deleted.\n"))
        << output_;
    // TO as it was: its own row, and nothing of the conversion.
    EXPECT_EQ(Rows("SELECT count(*), min(id), max(id), min(v), max(v) FROM r"),
              Lines{"1|99999|99999|7|7"});
  }
}

// ---------------------------------------------------------------- the next id

// Tables of each kind of generated id, filled from FROM rows whose largest
// id is 1; two of them from AUTOINCREMENT tables whose counter says 7 (ids 2
// to 7 were handed out and their rows deleted).
constexpr char kIdsFromSql[] = R"sql(
  CREATE TABLE plain_identity (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE plain_serial (id INTEGER PRIMARY KEY, v TEXT);
  CREATE TABLE counted_identity (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
  CREATE TABLE counted_serial (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
  INSERT INTO plain_identity VALUES (1, 'one');
  INSERT INTO plain_serial VALUES (1, 'one');
  INSERT INTO counted_identity VALUES (1, 'one'), (7, 'seven');
  INSERT INTO counted_serial VALUES (1, 'one'), (7, 'seven');
  DELETE FROM counted_identity WHERE id = 7;
  DELETE FROM counted_serial WHERE id = 7;
)sql";

constexpr char kIdsToSql[] = R"sql(
  CREATE TABLE plain_identity (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, v text);
  CREATE TABLE plain_serial (id serial PRIMARY KEY, v text);
  CREATE TABLE counted_identity (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, v text);
  CREATE TABLE counted_serial (id bigserial PRIMARY KEY, v text);
)sql";

// The id the application's next INSERT without one gets, per table, or
// why the INSERT failed (an id handed out again).
Lines NextIds(const std::string& database) {
  Lines ids;
  for (const char* table :
       {"plain_identity", "plain_serial", "counted_identity", "counted_serial"}) {
    std::string id;
    try {
      id = Cluster().Value(
          database, std::string("INSERT INTO ") + table + " (v) VALUES ('next') RETURNING id");
    } catch (const std::runtime_error& error) {
      id = error.what();
    }
    ids.push_back(std::string(table) + " " + id);
  }
  return ids;
}

const Lines kNextIds = {"plain_identity 2", "plain_serial 2", "counted_identity 8",
                        "counted_serial 8"};

TEST_F(PostgresPinned, TheNextIdFollowsALargestIdOfOneAndFromsCounter) {
  test_support::MakeDatabase(folder_ / "ids.sdb", kIdsFromSql);
  ASSERT_EQ(test_support::Rows(folder_ / "ids.sdb",
                               "SELECT name, seq FROM sqlite_sequence "
                               "ORDER BY name"),
            (Lines{"'counted_identity', 7", "'counted_serial', 7"}));
  {
    SCOPED_TRACE("sequences the install script made, never used");
    test_support::WriteFile(folder_ / "install.sql", kIdsToSql);
    EXPECT_EQ(Run({.arguments = {"--yes", "ids.sdb", Uri(), "install.sql"}}), 0) << output_;
    EXPECT_EQ(NextIds(database_), kNextIds);
  }
  {
    SCOPED_TRACE("sequences that handed out the id 1 before the run");
    database_ = Cluster().CreateDatabase();
    Cluster().Execute(database_, AsApp(std::string(kIdsToSql) +
                                       "INSERT INTO plain_identity (v) VALUES ('own');"
                                       "INSERT INTO plain_serial (v) VALUES ('own');"
                                       "INSERT INTO counted_identity (v) VALUES ('own');"
                                       "INSERT INTO counted_serial (v) VALUES ('own');"));
    EXPECT_EQ(Run({.arguments = {"--yes", "ids.sdb", Uri()}}), 0) << output_;
    EXPECT_EQ(Rows("SELECT v FROM plain_identity"), Lines{"one"});
    EXPECT_EQ(NextIds(database_), kNextIds);
  }
}

// ---------------------------------------------------------------- exactly one orphan

constexpr char kKeyedToSql[] = R"sql(
  CREATE TABLE accounts (id bigint PRIMARY KEY, name text);
  CREATE TABLE characters (id bigint PRIMARY KEY, account bigint NOT NULL REFERENCES accounts,
                           name text);
  INSERT INTO accounts VALUES (100, 'stays');
  INSERT INTO characters VALUES (100, 100, 'stays too');
)sql";

// One character whose account does not exist, wherever it stands: the
// review names it, with a count of 1, and the run stops before the
// operator is asked and before anything is deleted.
TEST_F(PostgresPinned, AForeignKeyReviewNamesTheOneOrphanRow) {
  const struct {
    const char* name;
    const char* from_sql;
  } cases[] = {
      {"the child's only row",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE characters (id INTEGER PRIMARY KEY, account INTEGER, name TEXT);"
       "INSERT INTO accounts VALUES (1, 'ada'), (2, 'brian');"
       "INSERT INTO characters VALUES (1, 7, 'lost');"},
      {"the first of many rows",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE characters (id INTEGER PRIMARY KEY, account INTEGER, name TEXT);"
       "INSERT INTO accounts VALUES (1, 'ada'), (2, 'brian');"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
       "INSERT INTO characters SELECT i, CASE i WHEN 1 THEN 7 ELSE 1 + i % 2 END, 'c' || i "
       "FROM n;"},
      {"the last of many rows",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE characters (id INTEGER PRIMARY KEY, account INTEGER, name TEXT);"
       "INSERT INTO accounts VALUES (1, 'ada'), (2, 'brian');"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
       "INSERT INTO characters SELECT i, CASE i WHEN 1500 THEN 7 ELSE 1 + i % 2 END, 'c' || i "
       "FROM n;"},
      {"a parent table without rows",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE characters (id INTEGER PRIMARY KEY, account INTEGER, name TEXT);"
       "INSERT INTO characters VALUES (1, 7, 'lost');"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_ = Cluster().CreateDatabase();
    Cluster().Execute(database_, AsApp(kKeyedToSql));
    const Lines before = Dump();
    std::filesystem::remove(folder_ / "orphan.sdb");
    test_support::MakeDatabase(folder_ / "orphan.sdb", c.from_sql);

    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"orphan.sdb", Uri()}}), 1) << output_;
    EXPECT_TRUE(
        Shows("[WRN] The foreign key 'characters_account_fkey' of table 'characters' would "
              "refuse 1 rows of the old table 'characters': their (account) match no row of "
              "'accounts' (the first: (7))\n"))
        << output_;
    EXPECT_TRUE(
        Shows("The conversion cannot succeed (see the warnings above); nothing was deleted."))
        << output_;
    EXPECT_FALSE(Shows("Please read the warnings above")) << output_;
    EXPECT_FALSE(Shows("Truncating")) << output_;
    EXPECT_EQ(Dump(), before);
  }
}

}  // namespace
