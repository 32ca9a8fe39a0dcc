// Names as PostgreSQL stores them: an SQLite schema written in CamelCase
// and the same application's PostgreSQL schema written without quotes
// (stored in lower case), names longer than the 63 bytes PostgreSQL keeps,
// the operator's options beside those matches, and an SQLite TO, which
// matches names byte for byte as before.

#include <gtest/gtest.h>

#include <cstddef>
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

// A job scheduler's SQLite schema, in CamelCase. Job 3 was deleted: its id
// must not come back.
constexpr char kCamelCase[] = R"sql(
  CREATE TABLE Client (ClientId INTEGER PRIMARY KEY, Name TEXT);
  CREATE TABLE Job (JobId INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL,
                    ClientId INTEGER REFERENCES Client);
  CREATE TABLE log (LogId INTEGER PRIMARY KEY, Line TEXT);
  INSERT INTO Client VALUES (1, 'Acme'), (2, 'Globex');
  INSERT INTO Job VALUES (1, 'backup', 1), (2, 'restore', 2), (3, 'gone', 2);
  DELETE FROM Job WHERE JobId = 3;
  INSERT INTO log VALUES (1, 'started'), (2, 'done');
)sql";

// The same schema as the application writes it for PostgreSQL: unquoted.
constexpr char kUnquoted[] = R"sql(
  CREATE TABLE Client (ClientId integer PRIMARY KEY, Name text);
  CREATE TABLE Job (JobId serial PRIMARY KEY, Name text NOT NULL,
                    ClientId integer REFERENCES Client);
  CREATE TABLE log (LogId bigint PRIMARY KEY, Line text);
)sql";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class PostgresNames : public e2e::PostgresRunFixture {
 protected:
  PostgresNames() { test_support::MakeDatabase(folder_ / "old.sdb", kCamelCase); }

  // Runs `sql` in TO as the application's role, which owns what it makes.
  void InTo(const std::string& sql) const {
    Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + sql);
  }
};

constexpr char kFolded[] = ": PostgreSQL folds unquoted names to lower case\n";

TEST_F(PostgresNames, ACamelCaseSchemaFindsItsTablesAndColumnsWrittenUnquoted) {
  InTo(kUnquoted);
  const int status = Run({.arguments = {"--yes", "old.sdb", Uri()}});
  EXPECT_EQ(status, 0) << output_;
  for (const std::string& line :
       {std::string("[WRN] Table 'Client' is carried into 'client'") + kFolded,
        std::string("[WRN] Table 'Job' is carried into 'job'") + kFolded,
        std::string("[WRN] Columns of table 'log' are carried into 'log' under the names stored "
                    "for them") +
            kFolded}) {
    EXPECT_EQ(Occurrences(output_, line), 1u) << line << output_;
  }
  EXPECT_FALSE(Shows("do not exist")) << output_;
  EXPECT_TRUE(Shows("[   ] Database copy successful!")) << output_;
  EXPECT_EQ(Rows("SELECT clientid, name FROM client ORDER BY 1"), (Lines{"1|Acme", "2|Globex"}));
  EXPECT_EQ(Rows("SELECT jobid, name, clientid FROM job ORDER BY 1"),
            (Lines{"1|backup|1", "2|restore|2"}));
  EXPECT_EQ(Rows("SELECT logid, line FROM log ORDER BY 1"), (Lines{"1|started", "2|done"}));
  // FROM's AUTOINCREMENT counter of Job moved job's sequence past the
  // deleted job's id.
  EXPECT_EQ(Cluster().Value(database_, "INSERT INTO job (name) VALUES ('next') RETURNING jobid"),
            "4");
}

// With both "Job" (quoted) and job in TO, FROM's Job is the one spelt as it
// is; job is emptied like any table FROM does not fill. Two FROM tables
// whose names PostgreSQL would store alike leave the choice to the
// operator.
TEST_F(PostgresNames, AnExactMatchComesFirstAndTwoCandidatesMatchNothing) {
  const std::string year = "archived_measurements_of_every_room_in_the_building_for_the_year_";
  test_support::MakeDatabase(folder_ / "two.sdb",
                             "CREATE TABLE Job (JobId INTEGER PRIMARY KEY, "
                             "Name TEXT);"
                             "INSERT INTO Job VALUES (1, 'backup');"
                             "CREATE TABLE " +
                                 year +
                                 "2023 (id INTEGER);"
                                 "CREATE TABLE " +
                                 year + "2024 (id INTEGER);");
  InTo(R"sql(
    CREATE TABLE "Job" ("JobId" integer, "Name" text);
    CREATE TABLE job (jobid integer, name text);
    INSERT INTO job VALUES (9, 'seeded');
  )sql"
       "CREATE TABLE " +
       year + "2023 (id integer);");
  const int status = Run({.arguments = {"--yes", "two.sdb", Uri()}});
  EXPECT_EQ(status, 0) << output_;
  EXPECT_FALSE(Shows("carried into")) << output_;
  EXPECT_TRUE(Shows(
      "[WRN] The following tables do not exist in the new database and will not be "
      "transferred:\n[WRN] \t" +
      year + "2023 (PostgreSQL keeps only the first 63 bytes of a name: '" + year.substr(0, 63) +
      "')\n[WRN] \t" + year + "2024 (PostgreSQL keeps only the first 63 bytes of a name: '" +
      year.substr(0, 63) + "')\n"))
      << output_;
  EXPECT_TRUE(Shows("[WRN] Table 'job' of the TO database holds 1 row; it will be DELETED\n"))
      << output_;
  EXPECT_EQ(Rows("SELECT \"JobId\", \"Name\" FROM \"Job\""), Lines{"1|backup"});
  EXPECT_EQ(Rows("SELECT count(*) FROM job"), Lines{"0"});
}

// PostgreSQL keeps 63 bytes of a name, cut where a character ends: a FROM
// name longer than that fills the TO table or column stored under its first
// 63 bytes, and one TO lacks is shown with the name PostgreSQL would store.
TEST_F(PostgresNames, NamesLongerThan63BytesFindTheirCutNames) {
  const std::string camel =
      "MeasurementsTakenInEveryRoomOfTheBuildingOncePerMinuteSinceItOpenedNow";
  const std::string wide = std::string(61, 'm') + "_\xc3\xa4_more";  // ä at bytes 63 and 64
  const std::string missing =
      "readings_of_every_sensor_that_the_building_ever_had_kept_for_audits_v1";
  const std::string door = "NameOfTheRoomAsTheCaretakerWroteItOnTheDoorInTheFirstWeekOfTheBuilding";
  const std::string plan =
      "FloorPlanDrawingAsTheArchitectHandedItOverBeforeTheBuildingOpenedInFull";
  for (const std::string* name : {&camel, &missing}) {
    ASSERT_EQ(name->size(), 70u);
  }
  ASSERT_EQ(wide.size(), 69u);
  test_support::MakeDatabase(folder_ / "long.sdb",
                             "CREATE TABLE " + camel +
                                 " (id INTEGER PRIMARY KEY, v TEXT);"
                                 "CREATE TABLE \"" +
                                 wide +
                                 "\" (id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE " +
                                 missing +
                                 " (id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE rooms (id INTEGER PRIMARY KEY, " +
                                 door + " TEXT, " + plan +
                                 " BLOB);"
                                 "INSERT INTO " +
                                 camel +
                                 " VALUES (1, 'x'), (2, 'y');"
                                 "INSERT INTO \"" +
                                 wide +
                                 "\" VALUES (7);"
                                 "INSERT INTO " +
                                 missing +
                                 " VALUES (1);"
                                 "INSERT INTO rooms VALUES (1, 'Hall', x'00');");
  // The application's schema, unquoted but for the wide name: the server
  // stores each cut, without an error.
  InTo("CREATE TABLE " + camel +
       " (id integer PRIMARY KEY, v text);"
       "CREATE TABLE \"" +
       wide +
       "\" (id integer);"
       "CREATE TABLE rooms (id integer PRIMARY KEY, " +
       door + " text);");
  const std::string camel_stored =
      "measurementstakenineveryroomofthebuildingonceperminutesinceitop";
  const std::string wide_stored = std::string(61, 'm') + "_";
  ASSERT_EQ(Rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"),
            (Lines{camel_stored, wide_stored, "rooms"}));

  const int status = Run({.arguments = {"--yes", "long.sdb", Uri()}});
  EXPECT_EQ(status, 0) << output_;
  EXPECT_TRUE(
      Shows("[WRN] The following tables do not exist in the new database and will not be "
            "transferred:\n[WRN] \t" +
            missing + " (PostgreSQL keeps only the first 63 bytes of a name: '" +
            missing.substr(0, 63) + "')\n"))
      << output_;
  EXPECT_TRUE(Shows("[WRN] Table '" + camel + "' is carried into '" + camel_stored +
                    "': PostgreSQL folds unquoted names to lower case and keeps only the first "
                    "63 bytes of a name\n"))
      << output_;
  EXPECT_TRUE(Shows("[WRN] Table '" + wide + "' is carried into '" + wide_stored +
                    "': PostgreSQL keeps only the first 63 bytes of a name\n"))
      << output_;
  EXPECT_TRUE(
      Shows("[WRN] Columns of table 'rooms' are carried into 'rooms' under the names "
            "stored for them: PostgreSQL folds unquoted names to lower case and keeps "
            "only the first 63 bytes of a name\n"))
      << output_;
  EXPECT_TRUE(
      Shows("[WRN] The following columns do not exist in the new table 'rooms' and will not be "
            "transferred:\n[WRN] \t" +
            plan + " (PostgreSQL keeps only the first 63 bytes of a name: '" + plan.substr(0, 63) +
            "')\n"))
      << output_;
  EXPECT_EQ(Rows("SELECT id, v FROM " + camel + " ORDER BY 1"), (Lines{"1|x", "2|y"}));
  EXPECT_EQ(Rows("SELECT id FROM \"" + wide_stored + "\""), Lines{"7"});
  EXPECT_EQ(Rows("SELECT id, " + door + " FROM rooms"), Lines{"1|Hall"});
}

// The operator's options name tables and columns as each database spells
// them, and come before the names PostgreSQL stores; a name that does not
// exist is still named as given.
TEST_F(PostgresNames, TheOperatorsOptionsComeFirst) {
  InTo(std::string(kUnquoted) +
       "CREATE TABLE work (jobid integer, title text, name text, clientid integer);"
       "ALTER TABLE job ADD COLUMN title text;"
       "INSERT INTO client VALUES (5, 'Seed'); INSERT INTO job (name, clientid) VALUES "
       "('seeded', 5);");
  const struct {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string shown;
    std::string query;
    Lines rows;
  } cases[] = {
      {"a table renamed elsewhere",
       {"--rename-table", "Job=work"},
       0,
       "[WRN] Columns of table 'Job' are carried into 'work' under the names stored for them: "
       "PostgreSQL folds unquoted names to lower case\n[WRN] Columns of table 'log' are carried "
       "into 'log' under the names stored for them: PostgreSQL folds unquoted names to lower "
       "case\n[WRN] Table 'Job' will be carried into 'work'\n",
       "SELECT 'work', jobid, name, clientid FROM work UNION ALL SELECT 'job', jobid, name, "
       "clientid FROM job ORDER BY 1, 2",
       {"work|1|backup|1", "work|2|restore|2"}},
      {"a column renamed",
       {"--rename-column", "Job.Name=title", "--set-column", "job.name='n' || JobId"},
       0,
       "[WRN] Column 'Name' of table 'Job' will be carried into 'title'\n",
       "SELECT jobid, name, title FROM job ORDER BY 1",
       {"1|n1|backup", "2|n2|restore"}},
      {"a column set in place of a folded one",
       {"--set-column", "job.name=upper(Name)"},
       0,
       "[WRN] Column 'name' of table 'job' will be set to upper(Name), in place of the old "
       "column 'Name'\n",
       "SELECT jobid, name FROM job ORDER BY 1",
       {"1|BACKUP", "2|RESTORE"}},
      {"a kept table",
       {"--keep-table", "job", "--keep-table", "client"},
       0,
       "[WRN] Table 'job' keeps its rows and receives none from the old database\n",
       "SELECT name FROM job",
       {"seeded"}},
      {"a column FROM lacks",
       {"--rename-column", "Job.Nope=title"},
       2,
       "[ERR] --rename-column Job.Nope=title: table 'Job' of the old database has no column "
       "'Nope'\n",
       "SELECT name FROM job",
       {"seeded"}},
      {"a column the folded table lacks",
       {"--rename-column", "Job.Name=Title"},
       2,
       "[ERR] --rename-column Job.Name=Title: table 'job' of the new database has no column "
       "'Title'\n",
       "SELECT name FROM job",
       {"seeded"}},
      {"a TO table named as FROM spells it",
       {"--keep-table", "Job"},
       2,
       "[ERR] --keep-table Job: the new database has no table 'Job'\n",
       "SELECT name FROM job",
       {"seeded"}},
  };
  const Lines seeded = Dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cluster().Execute(database_,
                      "TRUNCATE client, job, work, log RESTART IDENTITY;"
                      "INSERT INTO client VALUES (5, 'Seed'); INSERT INTO job (name, clientid) "
                      "VALUES ('seeded', 5);");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.begin(), "--yes");
    arguments.push_back("old.sdb");
    arguments.push_back(Uri());
    EXPECT_EQ(Run({.arguments = arguments}), c.status) << output_;
    EXPECT_TRUE(Shows(c.shown)) << output_;
    EXPECT_EQ(Rows(c.query), c.rows) << output_;
    if (c.status != 0) {
      EXPECT_EQ(Dump(), seeded) << output_;
    }
  }
}

// SQLite keeps names byte for byte: the same CamelCase FROM finds nothing in
// an SQLite TO written in lower case, as before.
TEST_F(PostgresNames, AnSqliteToMatchesNamesByteForByte) {
  test_support::MakeDatabase(folder_ / "new.sdb",
                             "CREATE TABLE client (clientid INTEGER PRIMARY KEY, name TEXT);"
                             "CREATE TABLE job (jobid INTEGER PRIMARY KEY, name TEXT);");
  const int status = Run({.arguments = {"--yes", "old.sdb", "new.sdb"}});
  EXPECT_EQ(status, 1) << output_;
  EXPECT_TRUE(
      Shows("[WRN] The following tables do not exist in the new database and will not be "
            "transferred:\n[WRN] \tClient\n[WRN] \tJob\n[WRN] \tlog\n"))
      << output_;
  EXPECT_FALSE(Shows("carried into")) << output_;
  EXPECT_TRUE(Shows("Nothing to convert")) << output_;
}

}  // namespace
