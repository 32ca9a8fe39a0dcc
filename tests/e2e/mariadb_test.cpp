// The real binary converting an SQLite file into a MariaDB database of the
// throwaway server: the walk-through, values of every storage class into
// the server's type families, refusals before the question, refused rows
// after it, the options of a conversion, a dry run, Ctrl-C, and connection
// failures that name TO without its password.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/mariadb_run.h"
#include "tests/e2e/program.h"
#include "tests/support/mariadb_server.h"
#include "tests/test_support.h"

namespace {

using e2e::Launch;
using e2e::Lines;
using test_support::Maria;
using test_support::MariaServer;

std::string Example(const std::string& name) {
  return std::string(VARNOK_EXAMPLES_DIR) + "/" + name;
}

class MariaRun : public e2e::MariaRunFixture {
 protected:
  // The example FROM database the build makes, copied: FROM stays as built.
  std::string CopyOfExample() {
    const std::string copy = folder_ / "old_version.sdb";
    std::filesystem::copy_file(VARNOK_EXAMPLE_DATABASE, copy);
    return copy;
  }
};

// The README's walk-through: the example database into an empty database
// with the shipped MySQL install script.
TEST_F(MariaRun, TheWalkThroughCarriesEveryRowExactly) {
  CopyOfExample();
  const int status =
      Run({.input = "\n\n",
           .arguments = {"--rename-table", "items=inventory", "--keep-table", "version",
                         "old_version.sdb", Uri(), Example("mariadb/install.sql")}});
  EXPECT_EQ(status, 0) << output_;
  const Lines expected = {
      "~ VARNOK Database Conversion/Upgrade Tool 1.0 ~",
      "Carries an old database into a new schema, row by row.",
      "",
      "[   ] Please select the SQLite database file to copy FROM:",
      "[DBG] Selected file: <dir>/old_version.sdb",
      "",
      "[   ] Please select the SQLite database file to copy TO:  (doesn't have to exist)",
      "[WRN] Any information (accounts, characters etc.) in this database will be DELETED",
      "[DBG] Selected database: " + Shown(),
      "",
      "[DBG] Attempting to open FROM database...",
      "[DBG] Attempting to open TO database...",
      "",
      "[DBG] Getting FROM database information",
      "[DBG] Getting TO database information",
      "",
      "[WRN] The database you selected has no tables!",
      "[WRN] Please select the install.sql file to use for this database.",
      "[DBG] Selected file: " + Example("mariadb/install.sql"),
      "[DBG] Installing...",
      "[DBG] Getting new TO database information",
      "",
      "[WRN] The AUTOINCREMENT counters of the old database (table 'sqlite_sequence') will set "
      "where the new tables' ids continue",
      "[WRN] The following columns do not exist in the new table 'accounts' and will not be "
      "transferred:",
      "[WRN] \temail",
      "[WRN] Table 'items' will be carried into 'inventory'",
      "[WRN] Table 'version' keeps its rows and receives none from the old database",
      "",
      "[   ] Please read the warnings above. And hit enter to continue.",
      "[DBG] Truncating TO database...",
      "",
      "[DBG]   Truncating table: accounts...",
      "[DBG]   Truncating table: achievements...",
      "[DBG]   Truncating table: characters...",
      "[DBG]   Truncating table: inventory...",
      "[DBG]   Keeping table: version (its rows stay)...",
      "",
      "[DBG] Copying data...",
      "",
      "[DBG]   Copying table: accounts...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[DBG]   Copying table: characters...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[DBG]   Copying table: inventory...",
      "[DBG]     Copying rows 1 to 4...",
      "",
      "[   ] Database copy successful!",
      "",
      "[   ] Press enter to end program . . .",
  };
  EXPECT_EQ(Transcript(), expected) << output_;

  EXPECT_EQ(Rows("SELECT id, name, password, created, last_login FROM accounts ORDER BY id"),
            (Lines{"1|mira|5f4dcc3b|1262304000|NULL", "2|tomas|9b74c989|1264982400|NULL",
                   "3|quinn|e99a18c4|1267401600|NULL"}));
  // Each real compared by its bits: the server's double against FROM's as
  // a literal of 17 significant digits.
  const Lines golds = test_support::Rows(
      folder_ / "old_version.sdb", "SELECT printf('%!.17e', gold) FROM characters ORDER BY id");
  ASSERT_EQ(golds.size(), 3U);
  EXPECT_EQ(Rows("SELECT id, account_id, name, level, gold = " + golds[0] + ", gold = " +
                 golds[1] + ", gold = " + golds[2] + ", HEX(portrait) FROM characters ORDER BY id"),
            (Lines{"1|1|Arwen|12|1|0|0|89504E470D0A1A0A0000000D", "2|1|Bolt|3|0|1|0|NULL",
                   "3|3|Cass|27|0|0|1|00FF00FF"}));
  EXPECT_EQ(Rows("SELECT id, character_id, kind, amount FROM inventory ORDER BY id"),
            (Lines{"1|1|sword|1", "2|1|potion|5", "3|3|shield|1"}));
  EXPECT_EQ(Rows("SELECT number FROM version"), Lines{"2"});
  EXPECT_EQ(Rows("SELECT count(*) FROM achievements"), Lines{"0"});
  // The tool's own mark of an unfinished install is gone.
  EXPECT_EQ(Tables(), (Lines{"accounts", "achievements", "characters", "inventory", "version"}));

  // The application's next account is not the closed one's id (4), and its
  // next character continues above the ids copied.
  Execute("INSERT INTO accounts (name, password, created) VALUES ('new', 'x', 0)");
  EXPECT_EQ(Value("SELECT max(id) FROM accounts"), "5");
  Execute("INSERT INTO characters (account_id, name) VALUES (1, 'next')");
  EXPECT_EQ(Value("SELECT max(id) FROM characters"), "4");
}

// One storage class of FROM into one type of TO: the column's type, FROM's
// value as SQLite writes it, and the value read back by a query over the
// column `v` that shows it exactly.
struct ValueCase {
  std::string type;
  std::string value;
  std::string read;
  std::string expected;
};

// Each case a table of its own (t0, t1, ...), FROM and TO alike, all
// carried by one run.
class MariaValues : public MariaRun {
 protected:
  void MakeCases(const std::vector<ValueCase>& cases) {
    std::string from_sql;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string table = "t" + std::to_string(i);
      from_sql += "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v);\n";
      from_sql += "INSERT INTO " + table + " VALUES (1, " + cases[i].value + ");\n";
      Execute("CREATE TABLE " + table + " (id INT PRIMARY KEY, v " + cases[i].type +
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    }
    test_support::MakeDatabase(folder_ / "values.sdb", from_sql);
  }
  void ExpectReadBack(const std::vector<ValueCase>& cases) const {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].type + " <- " + cases[i].value);
      EXPECT_EQ(Rows("SELECT " + cases[i].read + " FROM t" + std::to_string(i)),
                Lines{cases[i].expected});
    }
  }
};

TEST_F(MariaValues, EveryStorageClassArrivesExactlyInEachTypeFamily) {
  const std::vector<ValueCase> cases = {
      // INTEGER, at the edges of each width.
      {"INT", "2147483647", "v", "2147483647"},
      {"INT", "-2147483648", "v", "-2147483648"},
      {"TINYINT", "-128", "v", "-128"},
      {"BIGINT", "-9223372036854775808", "v", "-9223372036854775808"},
      {"BIGINT UNSIGNED", "9223372036854775807", "v", "9223372036854775807"},
      {"INT UNSIGNED", "4294967295", "v", "4294967295"},
      {"DOUBLE", "9007199254740992", "v = 9007199254740992e0", "1"},
      {"DECIMAL(20,2)", "123456789012345678", "v", "123456789012345678.00"},
      {"VARCHAR(20)", "-42", "v", "-42"},
      // Across storage classes, where an exact form exists.
      {"INT", "'42'", "v", "42"},
      {"BIGINT", "3.0", "v", "3"},
      {"VARCHAR(20)", "0.1", "v", "0.1"},
      {"DOUBLE", "'1.5'", "v = 1.5e0", "1"},
      {"VARCHAR(5)", "x'6869'", "v", "hi"},
      // REAL, by its bits: the double against a literal of 17 digits.
      {"DOUBLE", "0.1", "v = 1.00000000000000006e-01", "1"},
      {"DOUBLE", "1.0 / 3", "v = 3.33333333333333315e-01", "1"},
      {"DOUBLE", "1.7976931348623157e308", "v = 1.79769313486231571e+308", "1"},
      {"DOUBLE", "4.9406564584124654e-324", "v = 4.94065645841246544e-324", "1"},
      {"DOUBLE", "-2.5e-7", "v = -2.50000000000000010e-07", "1"},
      {"DECIMAL(6,3)", "2.5", "v", "2.500"},
      {"FLOAT", "0.5", "v", "0.5"},
      // TEXT: characters of every width, quotes and backslashes, dates,
      // times, JSON and members.
      {"VARCHAR(7)", "'Zoë ☃ 😀'", "HEX(v)", "5A6FC3AB20E2988320F09F9880"},
      {"TEXT", "'it''s \"quoted\" \\ and ; -- not a comment'", "v",
       "it's \"quoted\" \\ and ; -- not a comment"},
      {"CHAR(3)", "'abc'", "v", "abc"},
      {"DATE", "'2024-02-29'", "v", "2024-02-29"},
      {"DATETIME", "'2024-02-29 10:00:00'", "v", "2024-02-29 10:00:00"},
      {"DATETIME(6)", "'2024-02-29 10:00:00.123456'", "v", "2024-02-29 10:00:00.123456"},
      {"TIMESTAMP NULL", "'2024-02-29 10:00:00'", "UNIX_TIMESTAMP(v)", "1709200800"},
      // Into TIMESTAMP a time with an offset is the same instant.
      {"TIMESTAMP NULL", "'2024-02-29 10:00:00+01:00'", "UNIX_TIMESTAMP(v)", "1709197200"},
      {"JSON", "'{\"a\": [1, \"two\"]}'", "concat(JSON_VALUE(v, '$.a[1]'), '|', v)",
       "two|{\"a\": [1, \"two\"]}"},
      {"ENUM('small','large')", "'large'", "concat(v, '|', v + 0)", "large|2"},
      // BLOB byte for byte.
      {"BLOB", "x'00ff27005c'", "HEX(v)", "00FF27005C"},
      {"VARBINARY(4)", "x'0a0d'", "HEX(v)", "0A0D"},
      {"BINARY(2)", "x'ff00'", "HEX(v)", "FF00"},
      {"LONGBLOB", "zeroblob(70000)", "concat(length(v), '|', v = REPEAT(x'00', 70000))",
       "70000|1"},
      // NULL into every family.
      {"INT", "NULL", "v IS NULL", "1"},
      {"DOUBLE", "NULL", "v IS NULL", "1"},
      {"VARCHAR(3)", "NULL", "v IS NULL", "1"},
      {"DATETIME", "NULL", "v IS NULL", "1"},
      {"JSON", "NULL", "v IS NULL", "1"},
      {"BLOB", "NULL", "v IS NULL", "1"},
  };
  MakeCases(cases);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"values.sdb", Uri()}}), 0) << output_;
  // None of them is changed, so none is warned about.
  EXPECT_FALSE(Shows("[WRN] Column '")) << output_;
  ExpectReadBack(cases);
}

// Values that their column stores changed: each warned before the question,
// with its count and its first value, and then stored as the server stores
// it.
TEST_F(MariaValues, ValuesThatTheirColumnChangesAreWarnedBeforeTheQuestion) {
  const std::vector<ValueCase> cases = {
      {"DECIMAL(5,2)", "2.675", "v", "2.68"},
      {"FLOAT", "0.1", "v = 0.1e0", "0"},
      {"BINARY(3)", "x'01'", "HEX(v)", "010000"},
      {"DOUBLE", "-0.0", "concat(v, '|', v = 0e0)", "0|1"},
      {"DATETIME", "'2024-02-29 10:00:00+01:00'", "v", "2024-02-29 10:00:00"},
  };
  MakeCases(cases);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"values.sdb", Uri()}}), 0) << output_;
  const Lines warnings = {
      "[WRN] Column 'v' of table 't0' (decimal(5,2)): 1 value of the old table 't0': rounded to "
      "2 decimal places; the first is 2.675",
      "[WRN] Column 'v' of table 't1' (float): 1 value of the old table 't1': rounded to the "
      "nearest FLOAT; the first is 0.1",
      "[WRN] Column 'v' of table 't2' (binary(3)): 1 value of the old table 't2': padded with "
      "zero bytes to 3; the first is x'01'",
      "[WRN] Column 'v' of table 't3' (double): 1 value of the old table 't3': -0 stored as 0; "
      "the first is -0",
      "[WRN] Column 'v' of table 't4' (datetime): 1 value of the old table 't4': the offset "
      "+01:00 dropped: stored as its wall-clock time; the first is '2024-02-29 10:00:00+01:00'",
  };
  const std::size_t question = output_.find("Please read the warnings above");
  ASSERT_NE(question, std::string::npos) << output_;
  for (const std::string& warning : warnings) {
    const std::size_t at = output_.find(warning + "\n");
    EXPECT_LT(at, question) << warning << "\n" << output_;
  }
  ExpectReadBack(cases);
}

// What TO can never take stops the run before the question, and TO keeps
// its tables, rows and counters.
TEST_F(MariaRun, WhatToCanNeverTakeStopsTheRunBeforeTheQuestion) {
  const struct {
    const char* why;
    std::string to_table;
    std::string from_value;
    std::string warning;
  } cases[] = {
      {"a table that cannot roll back",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT) ENGINE=MyISAM", "'x'",
       "[WRN] Table 't' of the TO database uses the storage engine MyISAM, which cannot take "
       "back what the run writes; convert it first: ALTER TABLE `t` ENGINE=InnoDB\n"},
      {"an over-long text",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(3)) ENGINE=InnoDB",
       "'abcd'",
       "[WRN] Column 'v' of table 't' (varchar(3)): 1 value of the old table 't': longer than 3 "
       "characters; the first is 'abcd'\n"},
      {"a four-byte character into utf8mb3",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10) CHARACTER SET utf8mb3) "
       "ENGINE=InnoDB",
       "'a😀'",
       "[WRN] Column 'v' of table 't' (varchar(10)): 1 value of the old table 't': a four-byte "
       "character, which utf8mb3 cannot hold; the first is 'a😀'\n"},
      {"an integer into a date", "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v DATE)",
       "20240102",
       "[WRN] Column 'v' of table 't' (date): 1 value of the old table 't': a date or time column "
       "takes no integer: 20240102; the first is 20240102\n"},
      {"a blob into a number", "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)",
       "x'01'",
       "[WRN] Column 'v' of table 't' (int(11)): 1 value of the old table 't': an integer column "
       "takes no BLOB; the first is x'01'\n"},
      {"an infinity into DOUBLE", "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v DOUBLE)",
       "-1e308 * 10",
       "[WRN] Column 'v' of table 't' (double): 1 value of the old table 't': MariaDB and MySQL "
       "store no -Infinity; the first is -Infinity\n"},
      {"a time beyond TIMESTAMP's range",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v TIMESTAMP NULL)",
       "'2040-01-01 00:00:00'",
       "[WRN] Column 'v' of table 't' (timestamp): 1 value of the old table 't': outside "
       "TIMESTAMP's 1970-01-01 00:00:01 to 2038-01-19 03:14:07; the first is "
       "'2040-01-01 00:00:00'\n"},
      {"an ENUM's non-member",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v ENUM('small', 'large'))", "'huge'",
       "[WRN] Column 'v' of table 't' (enum('small','large')): 1 value of the old table 't': no "
       "member of enum('small','large'); the first is 'huge'\n"},
      {"an out-of-range integer",
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v SMALLINT UNSIGNED) ENGINE=InnoDB",
       "65536",
       "[WRN] Column 'v' of table 't' (smallint(5) unsigned): 1 value of the old table 't': "
       "outside the range of smallint(5) unsigned; the first is 65536\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Execute("DROP TABLE IF EXISTS t");
    Execute(c.to_table);
    // Rows of TO's own, and a counter above them.
    Execute("INSERT INTO t (id, v) VALUES (7, NULL), (40, NULL); DELETE FROM t WHERE id = 40");
    std::filesystem::remove(folder_ / "from.sdb");
    test_support::MakeDatabase(folder_ / "from.sdb",
                               "CREATE TABLE t (id INTEGER PRIMARY KEY, v);"
                               "INSERT INTO t VALUES (1, NULL), (2, " +
                                   c.from_value + ");");
    const Lines before = Dump();
    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"from.sdb", Uri()}}), 1) << output_;
    EXPECT_TRUE(Shows(c.warning)) << output_;
    EXPECT_TRUE(
        Shows("[ERR] The conversion cannot succeed (see the warnings above); nothing was deleted."))
        << output_;
    EXPECT_FALSE(Shows("Please read the warnings above")) << output_;
    EXPECT_FALSE(Shows("Truncating")) << output_;
    EXPECT_EQ(Dump(), before);
  }
}

// Rows that a rule of TO refuses, which no review of single values
// foresees: the write refuses them after the question, every one is named,
// and TO holds what it held before, also when the run installed into it.
class MariaRefusedRows : public MariaRun {
 protected:
  MariaRefusedRows() {
    test_support::MakeDatabase(folder_ / "bad.sdb", R"sql(
      CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, level INTEGER);
      WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2200)
      INSERT INTO accounts SELECT i, CASE WHEN i IN (30, 2100) THEN 'a7' ELSE 'a' || i END,
                                  CASE WHEN i = 1500 THEN 0 ELSE 1 END FROM r;
    )sql");
    test_support::WriteFile(folder_ / "install.sql", std::string(kSchema) + kTrigger +
                                                         "INSERT INTO accounts (name, level) "
                                                         "VALUES ('seed', 1);\n");
  }
  static constexpr char kSchema[] = R"sql(
CREATE TABLE accounts (
  id INT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(20) NOT NULL,
  level INT NOT NULL,
  CONSTRAINT accounts_name UNIQUE (name),
  CONSTRAINT accounts_level CHECK (level > 0)
) ENGINE=InnoDB;
CREATE VIEW strong AS SELECT name FROM accounts WHERE level > 10;
CREATE PROCEDURE promote(IN who VARCHAR(20)) UPDATE accounts SET level = level + 1 WHERE name = who;
)sql";
  // A trigger as the mysql client's scripts write one.
  static constexpr char kTrigger[] = R"sql(
DELIMITER //
CREATE TRIGGER accounts_trim BEFORE INSERT ON accounts FOR EACH ROW
BEGIN
  SET NEW.name = TRIM(NEW.name);
END//
DELIMITER ;
)sql";
  std::string Banner(int refused, const std::string& detail) const {
    return "[ERR] The TO database '" + Shown() + "' refused " + std::to_string(refused) +
           " rows of the FROM database, so nothing was converted. The TO database holds what it "
           "held before the run.\n" +
           detail + "[ERR] These are all the refused rows.\n";
  }
};

TEST_F(MariaRefusedRows, AnExistingToHoldsWhatItHeldBefore) {
  Execute(kSchema);
  Execute("CREATE TRIGGER accounts_trim BEFORE INSERT ON accounts FOR EACH ROW "
          "SET NEW.name = TRIM(NEW.name)");
  Execute("INSERT INTO accounts (id, name, level) VALUES (3, 'mine', 5), (90, 'gone', 1);"
          "DELETE FROM accounts WHERE id = 90");
  const Lines before = Dump();
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"bad.sdb", Uri()}}), 1) << output_;
  EXPECT_TRUE(Shows("Please read the warnings above")) << output_;
  EXPECT_TRUE(Shows(Banner(3,
                           "[ERR] Table 'accounts': 2 rows refused by the UNIQUE key "
                           "'accounts_name' (rowids 30, 2100); 1 row refused by the CHECK "
                           "constraint 'accounts_level' (rowid 1500).\n")))
      << output_;
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaRefusedRows, AToTheRunInstalledIntoHasNoTablesAgain) {
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"bad.sdb", Uri(), "install.sql"}}), 1)
      << output_;
  EXPECT_TRUE(Shows("[DBG] Installing...")) << output_;
  EXPECT_TRUE(Shows("refused 3 rows of the FROM database, so nothing was converted")) << output_;
  EXPECT_TRUE(Shows("[ERR] These are all the refused rows.\n")) << output_;
  // Every table, view, trigger and routine the install made is gone.
  EXPECT_EQ(Dump(), Lines{});
}

constexpr char kOldVersion[] = R"sql(
  CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, active INTEGER);
  CREATE TABLE characters (id INTEGER PRIMARY KEY AUTOINCREMENT, account INTEGER, name TEXT,
                           level INTEGER);
  INSERT INTO accounts VALUES (1, 'ada', 1), (2, 'brian', 0), (3, 'closed', 0);
  -- account 3 was closed: its id must never come back.
  DELETE FROM accounts WHERE id = 3;
  INSERT INTO characters VALUES (1, 1, 'Hero', 12), (2, 2, 'Mage', 3);
)sql";

// A map file, options on the command line and an after-copy script in the
// mysql client's syntax, all in one run.
TEST_F(MariaRun, RenamesKeptTablesSetColumnsAfterCopyScriptsAndMapsWorkAsForSqlite) {
  Execute(R"sql(
    CREATE TABLE accounts (id BIGINT AUTO_INCREMENT PRIMARY KEY, login VARCHAR(20) NOT NULL,
                           email VARCHAR(64), active TINYINT(1)) ENGINE=InnoDB;
    CREATE TABLE heroes (id INT AUTO_INCREMENT PRIMARY KEY, account BIGINT, name VARCHAR(20),
                         level INT, FOREIGN KEY (account) REFERENCES accounts (id)) ENGINE=InnoDB;
    CREATE TABLE motd (line VARCHAR(64)) ENGINE=InnoDB;
    INSERT INTO motd VALUES ('kept');
    INSERT INTO accounts (login) VALUES ('stale');
  )sql");
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  std::filesystem::create_directory(folder_ / "upgrade");
  test_support::WriteFile(folder_ / "upgrade/upgrade.map",
                          "# The old characters are the new heroes.\n"
                          "--rename-table characters=heroes\n"
                          "--rename-column accounts.name=login\n"
                          "--set-column accounts.email=name || '@example.org'\n"
                          "--after-copy after.sql\n");
  test_support::WriteFile(folder_ / "upgrade/after.sql", R"sql(
/*!40101 SET NAMES utf8mb4 */;
# Levels count in tens now.
UPDATE `heroes` SET level = level * 10; -- every hero
DELIMITER $$
INSERT INTO motd SELECT concat('after; ', count(*), ' heroes') FROM heroes$$
DELIMITER ;
)sql");
  EXPECT_EQ(Run({.input = "\n\n",
                 .arguments = {"--map", "upgrade/upgrade.map", "--keep-table", "motd", "old.sdb",
                               Uri()}}),
            0)
      << output_;
  for (const char* line : {
           "[WRN] Table 'characters' will be carried into 'heroes'\n",
           "[WRN] Table 'motd' keeps its rows and receives none from the old database\n",
           "[WRN] Column 'email' of table 'accounts' will be set to name || '@example.org'\n",
           "[DBG]   Running after-copy script: ",
       }) {
    EXPECT_TRUE(Shows(line)) << line << "\n" << output_;
  }
  EXPECT_EQ(Rows("SELECT id, login, email, active FROM accounts ORDER BY id"),
            (Lines{"1|ada|ada@example.org|1", "2|brian|brian@example.org|0"}));
  EXPECT_EQ(Rows("SELECT id, account, name, level FROM heroes ORDER BY id"),
            (Lines{"1|1|Hero|120", "2|2|Mage|30"}));
  EXPECT_EQ(Rows("SELECT line FROM motd ORDER BY line"), (Lines{"after; 2 heroes", "kept"}));
  // The closed account's id stays unused.
  Execute("INSERT INTO accounts (login) VALUES ('new')");
  EXPECT_EQ(Value("SELECT max(id) FROM accounts"), "4");

  // A failing after-copy script takes the whole conversion back, named by
  // its path and line; one with a statement that would commit is refused
  // before it runs.
  const Lines before = Dump();
  const struct {
    std::string script;
    std::string shown;
  } failing[] = {
      {"UPDATE heroes SET level = 0;\n# then\nUPDATE heroes SET level = 'x';\n",
       "SQL script 'failing.sql', line 3: "},
      {"UPDATE heroes SET level = 0;\nCREATE TABLE later (id INT);\n",
       "SQL script 'failing.sql', line 2: 'CREATE TABLE' cannot run inside the conversion's "
       "transaction: the server would commit it on its own."},
  };
  for (const auto& f : failing) {
    test_support::WriteFile(folder_ / "failing.sql", f.script);
    EXPECT_EQ(Run({.input = "\n\n",
                   .arguments = {"--map", "upgrade/upgrade.map", "--keep-table", "motd",
                                 "--after-copy", "failing.sql", "old.sdb", Uri()}}),
              1)
        << output_;
    EXPECT_TRUE(Shows(f.shown)) << output_;
    EXPECT_TRUE(Shows("The TO database holds what it held before the run.")) << output_;
    EXPECT_EQ(Dump(), before);
  }
}

constexpr char kNewVersion[] = R"sql(
# The application's MySQL schema, version 2.
CREATE TABLE accounts (
  id BIGINT AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(20) NOT NULL UNIQUE,
  active TINYINT(1) NOT NULL DEFAULT 0,
  email VARCHAR(64)
) ENGINE=InnoDB;
CREATE TABLE characters (
  id INT AUTO_INCREMENT PRIMARY KEY,
  account BIGINT NOT NULL,
  name VARCHAR(20) NOT NULL,
  level INT CHECK (level > 0),
  FOREIGN KEY (account) REFERENCES accounts (id)
) ENGINE=InnoDB;
CREATE INDEX characters_name ON characters (name);
CREATE FUNCTION greeting(n VARCHAR(20)) RETURNS VARCHAR(30) DETERMINISTIC RETURN concat('hi; ', n);
)sql";

// A dry run says what the real run says, and one line more, and leaves
// TO's catalog, rows and AUTO_INCREMENT counters as they were: into an
// empty database (not even the install stays) and into a filled one.
TEST_F(MariaRun, ADryRunSaysWhatTheRunSaysAndLeavesToAsItWas) {
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  test_support::WriteFile(folder_ / "install.sql", kNewVersion);
  const struct {
    const char* why;
    std::string to;
  } cases[] = {
      {"into an empty database", ""},
      {"into a filled one",
       std::string(kNewVersion) +
           "INSERT INTO accounts (id, name) VALUES (1, 'stays'), (50, 'gone');"
           "DELETE FROM accounts WHERE id = 50;"
           "INSERT INTO characters (account, name, level) VALUES (1, 'too', 1);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string& table : Tables()) {
      Execute("SET foreign_key_checks = 0; DROP TABLE `" + table + "`");
    }
    Execute("DROP FUNCTION IF EXISTS greeting");
    if (!c.to.empty()) {
      // Its counters low, so that the run moves them.
      Execute(c.to + "ALTER TABLE accounts AUTO_INCREMENT = 1");
    }
    const Lines before = Dump();
    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"--dry-run", "old.sdb", Uri(), "install.sql"}}),
              0)
        << output_;
    const Lines dry = Transcript();
    EXPECT_EQ(Dump(), before);

    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri(), "install.sql"}}), 0)
        << output_;
    EXPECT_EQ(dry, e2e::operator+(Transcript(), Lines{"[   ] Dry run: nothing was written."}));
    // The real run did write, and its counters moved.
    EXPECT_NE(Dump(), before);
    EXPECT_EQ(Rows("SELECT name FROM accounts ORDER BY id"), (Lines{"ada", "brian"}));
    Execute("INSERT INTO accounts (name) VALUES ('new')");
    EXPECT_EQ(Value("SELECT max(id) FROM accounts"), "4");
  }
}

// Ctrl-C while the server copies a big table: its statement is killed, the
// transaction takes everything back, and the counters are put back. The
// slow trigger is the application's user's: the run may kill only a
// statement that runs as its own user.
TEST_F(MariaRun, CtrlCMidCopyLeavesToAsItWas) {
  Execute(R"sql(
    CREATE TABLE slow (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(8)) ENGINE=InnoDB;
    INSERT INTO slow VALUES (1, 'mine');
    CREATE DEFINER = 'varnok_app'@'localhost' TRIGGER crawl BEFORE INSERT ON slow FOR EACH ROW
      SET @slept = SLEEP(0.2);
  )sql");
  test_support::MakeDatabase(folder_ / "slow.sdb", R"sql(
    CREATE TABLE slow (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
    WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000)
    INSERT INTO slow SELECT i, 'x' FROM r;
  )sql");
  const Lines before = Dump();
  e2e::Program program(Launch{.folder = folder_.path(), .arguments = {"-y", "slow.sdb", Uri()}});
  ASSERT_TRUE(program.Shows("Copying table: slow..."));
  usleep(300'000);  // into the table's INSERT
  program.Signal(SIGINT);
  // The table's INSERT takes 600 s: only a killed one ends within Ends()'
  // deadline, also when the signal falls between two statements.
  ASSERT_TRUE(program.Ends());
  EXPECT_EQ(program.exit_status(), 130) << program.output();
  EXPECT_NE(program.output().find("[ERR] Interrupted: nothing was written; the TO database holds "
                                  "what it held before."),
            std::string::npos)
      << program.output();
  ExpectNoPassword(program.output());
  EXPECT_EQ(Dump(), before);
}

// A TO that cannot be opened: a clear error naming TO as every line shows
// it, never the password, whatever the client library says.
TEST_F(MariaRun, ConnectionFailuresNameToWithoutItsPassword) {
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  test_support::TempFolder nowhere;
  const std::string elsewhere = nowhere / "no.sock";
  const struct {
    const char* why;
    std::string uri;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"a wrong password", Uri("wrong-Secret-1"), Shown(),
       "Access denied for user 'varnok_app'@'localhost'"},
      {"a missing database",
       Maria().UriFor(MariaServer::kAppUser, MariaServer::kAppPassword, "no_such_db"),
       Maria().UriFor(MariaServer::kAppUser, "", "no_such_db"), "no_such_db"},
      {"an unreachable server", "mariadb://u:Pw-x-3@localhost/d?socket=" + elsewhere,
       "mariadb://u@localhost/d?socket=" + elsewhere, elsewhere},
      {"MySQL's scheme", "mysql://u:Pw-x-3@localhost/d?socket=" + elsewhere,
       "mysql://u@localhost/d?socket=" + elsewhere, elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Run({.input = "\n", .arguments = {"old.sdb", c.uri, "install.sql"}}), 1) << output_;
    EXPECT_TRUE(Shows("[DBG] Selected database: " + c.shown + "\n")) << output_;
    EXPECT_TRUE(Shows("[ERR] Cannot open the TO database '" + c.shown + "': ")) << output_;
    EXPECT_TRUE(Shows(c.reason)) << output_;
    for (const char* secret : {"wrong-Secret-1", "Pw-x-3"}) {
      EXPECT_FALSE(Shows(secret)) << output_;
    }
  }
}

// The server commits an install statement by statement: a run that
// installed and then ends without converting drops all it made, so TO is
// again without tables; Ctrl-C at the question too.
TEST_F(MariaRun, ARunThatEndsBeforeConvertingDropsTheInstall) {
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  test_support::WriteFile(folder_ / "install.sql", kNewVersion);
  test_support::MakeDatabase(folder_ / "long.sdb", R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO accounts VALUES (1, 'a name much too long for twenty');
  )sql");
  test_support::WriteFile(folder_ / "failing.sql", "UPDATE accounts SET name = NULL;\n");
  const struct {
    const char* why;
    std::string input;
    std::vector<std::string> arguments;
    std::string shown;
  } cases[] = {
      {"cancelled",
       "no\n\n",
       {"old.sdb", Uri(), "install.sql"},
       "Conversion cancelled: nothing was deleted."},
      {"refused by the preflight",
       "\n\n",
       {"long.sdb", Uri(), "install.sql"},
       "The conversion cannot succeed (see the warnings above); nothing was deleted."},
      {"failed while writing",
       "\n\n",
       {"--after-copy", "failing.sql", "old.sdb", Uri(), "install.sql"},
       "SQL script 'failing.sql', line 1: Column 'name' cannot be null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Run({.input = c.input, .arguments = c.arguments}), 1) << output_;
    EXPECT_TRUE(Shows("[DBG] Installing...")) << output_;
    EXPECT_TRUE(Shows(c.shown)) << output_;
    EXPECT_EQ(Dump(), Lines{});
  }

  e2e::Program program(Launch{.folder = folder_.path(),
                              .arguments = {"old.sdb", Uri(), "install.sql"},
                              .open_input = true});
  ASSERT_TRUE(program.Shows("Please read the warnings above"));
  program.Signal(SIGINT);
  ASSERT_TRUE(program.Ends());
  EXPECT_EQ(program.exit_status(), 130) << program.output();
  EXPECT_NE(program.output().find("[ERR] Interrupted: nothing was written; the TO database holds "
                                  "what it held before."),
            std::string::npos)
      << program.output();
  ExpectNoPassword(program.output());
  EXPECT_EQ(Dump(), Lines{}) << program.output();
}

// A run killed after its install cannot drop what it made: the next run
// finds the unfinished install, says so, drops it, and installs again.
TEST_F(MariaRun, TheNextRunRemovesAnInstallThatAKilledRunLeft) {
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  test_support::WriteFile(folder_ / "install.sql", kNewVersion);
  {
    e2e::Program program(Launch{.folder = folder_.path(),
                                .arguments = {"old.sdb", Uri(), "install.sql"},
                                .open_input = true});
    ASSERT_TRUE(program.Shows("Please read the warnings above"));
    program.Signal(SIGKILL);
    ASSERT_TRUE(program.Ends());
  }
  EXPECT_NE(Tables(), Lines{});
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri(), "install.sql"}}), 0) << output_;
  EXPECT_TRUE(Shows("[WRN] The TO database holds what an earlier run installed and did not finish ("))
      << output_;
  EXPECT_TRUE(Shows("[DBG] Installing...")) << output_;
  EXPECT_EQ(Tables(), (Lines{"accounts", "characters"}));
  EXPECT_EQ(Rows("SELECT name FROM accounts ORDER BY id"), (Lines{"ada", "brian"}));
}

// The password may come from MYSQL_PWD instead of the URI; and a URI with a
// password that cannot be used (an unknown parameter, a port that is no
// number, a part that does not decode) is never echoed with it.
TEST_F(MariaRun, ThePasswordComesFromTheEnvironmentAndIsNeverShown) {
  test_support::MakeDatabase(folder_ / "old.sdb", kOldVersion);
  test_support::WriteFile(folder_ / "install.sql", kNewVersion);
  EXPECT_EQ(Run({.input = "\n\n",
                 .arguments = {"old.sdb", Shown(), "install.sql"},
                 .environment = {std::string("MYSQL_PWD=") + MariaServer::kAppPassword}}),
            0)
      << output_;
  EXPECT_EQ(Rows("SELECT name FROM accounts ORDER BY id"), (Lines{"ada", "brian"}));

  const std::string secret = "Pw-x-3";
  const std::string socket = "?socket=" + Maria().socket();
  const struct {
    std::string uri;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"mariadb://u:" + secret + "@localhost/d" + socket + "&no-such-parameter=1",
       "mariadb://u@localhost/d" + socket + "&no-such-parameter=1",
       "it has the parameter 'no-such-parameter'"},
      {"mysql://u:" + secret + "@localhost:port/d", "mysql://u@localhost:port/d",
       "its port is no number from 1 to 65535"},
      {"mariadb://u:" + secret + "@localhost/d" + socket + "&ssl-ca=%zz",
       "mariadb://u@localhost/d" + socket + "&ssl-ca=%zz", "a '%' that starts no %XX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Run({.input = "\n", .arguments = {"old.sdb", c.uri, "install.sql"}}), 1)
        << output_;
    EXPECT_TRUE(Shows("[ERR] Cannot open the TO database '" + c.shown + "': '" + c.shown +
                      "' is no usable URI: "))
        << output_;
    EXPECT_TRUE(Shows(c.reason)) << output_;
    EXPECT_FALSE(Shows(secret)) << output_;
  }
}

}  // namespace

namespace {

// The server finds a column whatever the case of its letters, so FROM's
// `Name` fills TO's `name`, and the report says why once for the table.
TEST_F(MariaRun, AColumnIsFoundWhateverItsLetterCase) {
  Execute("CREATE TABLE accounts (id INT PRIMARY KEY, name VARCHAR(20), Level INT) "
          "ENGINE=InnoDB");
  test_support::MakeDatabase(folder_ / "case.sdb",
                             "CREATE TABLE accounts (id INTEGER PRIMARY KEY, Name TEXT, level);"
                             "INSERT INTO accounts VALUES (1, 'ann', 3), (2, 'bo', 4);");
  EXPECT_EQ(Run({.arguments = {"--yes", "case.sdb", Uri()}}), 0) << output_;
  EXPECT_TRUE(Shows("[WRN] Columns of table 'accounts' are carried into 'accounts' under the "
                    "names stored for them: MariaDB finds these names whatever their letter "
                    "case\n"))
      << output_;
  EXPECT_FALSE(Shows("do not exist in the new table")) << output_;
  EXPECT_EQ(Rows("SELECT id, name, Level FROM accounts ORDER BY id"),
            (Lines{"1|ann|3", "2|bo|4"}));
}

}  // namespace
