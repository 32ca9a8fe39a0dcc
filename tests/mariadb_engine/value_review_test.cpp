// The review of values for a MariaDB TO (value_review.h), against the real
// server: every value the review calls a certain failure is one the server
// refuses as the copy writes it, every value it calls fine or changed is
// one the server takes, and a change is what the server then stores.

#include "mariadb_engine/value_review.h"

#include <gtest/gtest.h>

#include "database/statement.h"
#include "engine/failures.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/mariadb_engine/maria_engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// One case fills one table with a single column v. The case is checked twice: against what the
// review reports, and against what the server does when the value is really written.
struct ReviewCase {
  const char* sqlite;   // the FROM value, as an SQLite expression
  const char* type;     // the TO column's type
  // Compared with the finding's text in full, so a type appears here as the server spells it back:
  // a column declared tinyint is reported as tinyint(4).
  const char* problem;  // the review's finding, or "" when there is none
  // It also says whether the server must refuse the write, and that is checked even when problem
  // is empty. The value '2024-02-29 10:00:00+2' uses this: the review stays silent about it, yet
  // certain is true because the write has to fail.
  bool certain;         // a failure (else: a change, or nothing)
  // Null for values the server refuses, since there is nothing to read back. For the others it
  // must match the output of ReadBack for the column's type, not the way a client would print the
  // column.
  const char* stored;   // what the server stores, read as text (for a change or nothing)
};

// A case's position gives its table name, c0, c1 and so on, so cases can be added or moved freely.
// Many cases sit on both sides of a limit, such as 127 and 128 for tinyint. Rounding counts before
// a limit is applied: 999.996 has three digits before the point, but rounded to two places it is
// 1000.00, too long for decimal(5,2). Likewise 16777217 is 2^24 + 1, which a FLOAT cannot hold,
// and 03:14:07-01:00 on the last TIMESTAMP day is 04:14:07 UTC, an hour past the end.
const ReviewCase kCases[] = {
    // integers, by width and sign
    {"127", "tinyint", "", false, "127"},
    {"128", "tinyint", "outside the range of tinyint(4)", true, nullptr},
    {"-129", "tinyint", "outside the range of tinyint(4)", true, nullptr},
    {"255", "tinyint unsigned", "", false, "255"},
    {"256", "tinyint unsigned", "outside the range of tinyint(3) unsigned", true, nullptr},
    {"-1", "smallint unsigned", "outside the range of smallint(5) unsigned", true, nullptr},
    {"8388607", "mediumint", "", false, "8388607"},
    {"8388608", "mediumint", "outside the range of mediumint(9)", true, nullptr},
    {"4294967295", "int unsigned", "", false, "4294967295"},
    {"4294967296", "int unsigned", "outside the range of int(10) unsigned", true, nullptr},
    {"-2147483649", "int", "outside the range of int(11)", true, nullptr},
    {"-1", "bigint unsigned", "outside the range of bigint(20) unsigned", true, nullptr},
    {"9223372036854775807", "bigint unsigned", "", false, "9223372036854775807"},
    {"7", "bit(3)", "", false, "7"},
    {"8", "bit(3)", "more than 3 bits", true, nullptr},
    {"2024", "year", "", false, "2024"},
    {"24", "year", "a two-digit year, read as 2024", false, "2024"},
    {"1800", "year", "outside YEAR's 1901 to 2155", true, nullptr},
    {"12345", "decimal(7,2)", "", false, "12345.00"},
    {"1234567", "decimal(7,2)", "more than 5 digits before the point", true, nullptr},
    {"16777217", "float", "rounded to the nearest FLOAT", false, "16777216"},
    {"9007199254740993", "double", "rounded to the nearest DOUBLE", false,
     "9.007199254740992e15"},
    // reals
    {"0.1", "double", "", false, "0.1"},
    {"-0.0", "double", "-0 stored as 0", false, "0"},
    {"0.5", "float", "", false, "0.5"},
    {"0.1", "float", "rounded to the nearest FLOAT", false, "0.10000000149011612"},
    {"1e39", "float", "beyond FLOAT's range", true, nullptr},
    {"12.25", "decimal(5,2)", "", false, "12.25"},
    {"12.345", "decimal(5,2)", "rounded to 2 decimal places", false, "12.35"},
    {"999.996", "decimal(5,2)", "more than 3 digits before the point", true, nullptr},
    {"1234.5", "decimal(5,2)", "more than 3 digits before the point", true, nullptr},
    {"2.5", "int", "an integer column takes no fraction: 2.5", true, nullptr},
    {"9e999", "double", "MariaDB and MySQL store no Infinity", true, nullptr},
    {"0.5", "date", "a date or time column takes no floating-point number", true, nullptr},
    // texts: lengths in characters, character sets, members
    {"'grüße'", "varchar(5)", "", false, "grüße"},
    {"'grüßen'", "varchar(5)", "longer than 5 characters", true, nullptr},
    {"'abcd'", "char(3)", "longer than 3 characters", true, nullptr},
    {"printf('%.*c', 256, 'x')", "tinytext", "longer than 255 bytes", true, nullptr},
    {"'😀'", "varchar(4) CHARACTER SET utf8mb3",
     "a four-byte character, which utf8mb3 cannot hold", true, nullptr},
    {"'é'", "varchar(4) CHARACTER SET utf8mb3", "", false, "é"},
    {"'😀'", "varchar(4)", "", false, "😀"},
    {"CAST(x'c328' AS TEXT)", "text", "no valid UTF-8", true, nullptr},
    {"CAST(x'c0af' AS TEXT)", "text", "no valid UTF-8", true, nullptr},
    {"CAST(x'e080af' AS TEXT)", "text", "no valid UTF-8", true, nullptr},
    {"CAST(x'f4908080' AS TEXT)", "text", "no valid UTF-8", true, nullptr},
    // The server takes a surrogate's bytes.
    {"CAST(x'eda080' AS TEXT)", "text", "", false, "\xed\xa0\x80"},
    {"'b'", "enum('a','b')", "", false, "b"},
    {"'B'", "enum('a','b')", "stored as the member 'b'", false, "b"},
    {"'B'", "enum('a','b') COLLATE utf8mb4_bin", "no member of enum('a','b')", true, nullptr},
    {"'c'", "enum('a','b')", "no member of enum('a','b')", true, nullptr},
    {"''", "enum('a','b')", "no member of enum('a','b')", true, nullptr},
    {"'it''s'", "enum('it''s','x')", "", false, "it's"},
    {"'a,b'", "set('a','b')", "", false, "a,b"},
    {"'b,a'", "set('a','b')", "stored as the members are spelt, once each, in their order", false,
     "a,b"},
    {"'a,c'", "set('a','b')", "'c' is no member of set('a','b')", true, nullptr},
    {"''", "set('a','b')", "", false, ""},
    {"'2038-01-19 03:14:07'", "timestamp NULL", "", false, "2038-01-19 03:14:07"},
    {"'2038-01-19 03:14:08'", "timestamp NULL",
     "outside TIMESTAMP's 1970-01-01 00:00:01 to 2038-01-19 03:14:07", true, nullptr},
    {"'1969-12-31'", "timestamp NULL",
     "outside TIMESTAMP's 1970-01-01 00:00:01 to 2038-01-19 03:14:07", true, nullptr},
    {"'1969-12-31'", "datetime", "", false, "1969-12-31 00:00:00"},
    // a time with an offset: its wall-clock time into DATETIME, its
    // instant into TIMESTAMP
    // (a malformed offset is left to the server, which refuses the value
    // as the copy writes it)
    {"'2024-02-29 10:00:00+02:00'", "datetime",
     "the offset +02:00 dropped: stored as its wall-clock time", false, "2024-02-29 10:00:00"},
    {"'2024-02-29T10:00Z'", "datetime", "the offset Z dropped: stored as its wall-clock time",
     false, "2024-02-29 10:00:00"},
    {"'2024-03-01 01:30:00.25 +02:00'", "timestamp(2) NULL", "", false,
     "2024-02-29 23:30:00.25"},
    {"'2000-01-01 00:00:00-05:30'", "timestamp NULL", "", false, "2000-01-01 05:30:00"},
    {"'2038-01-19 05:14:07+02:00'", "timestamp NULL", "", false, "2038-01-19 03:14:07"},
    {"'2038-01-19 03:14:07-01:00'", "timestamp NULL",
     "outside TIMESTAMP's 1970-01-01 00:00:01 to 2038-01-19 03:14:07", true, nullptr},
    {"'2024-02-29 10:00:00+2'", "datetime", "", true, nullptr},
    {"12345678", "varchar(7)", "longer than 7 characters", true, nullptr},
    // blobs
    {"x'0102'", "varbinary(2)", "", false, "0102"},
    {"x'010203'", "varbinary(2)", "longer than 2 bytes", true, nullptr},
    {"x'01'", "binary(2)", "padded with zero bytes to 2", false, "0100"},
    {"x'41'", "int", "an integer column takes no BLOB", true, nullptr},
    {"x'c328'", "varchar(4)", "no valid UTF-8", true, nullptr},
};

// How a column's value is read back as text: a BIT as its number, a FLOAT
// as the double it holds, bytes as hex.
std::string ReadBack(const std::string& type) {
  // Adding 0 turns the bits into a number, so b'111' in a bit(3) reads as 7 and not as a raw byte.
  if (type.starts_with("bit")) {
    return "CAST(v + 0 AS CHAR)";
  }
  // Widening to DOUBLE first shows the digits the FLOAT really holds: 0.1 reads back as
  // 0.10000000149011612, where a direct cast to text would round it and hide the change.
  if (type.starts_with("float")) {
    return "CAST(CAST(v AS DOUBLE) AS CHAR)";
  }
  // A search anywhere in the type catches varbinary as well as binary. The collation utf8mb4_bin
  // does not contain the word, so the enum case that uses it is still read as text.
  if (type.find("binary") != std::string::npos) {
    return "HEX(v)";
  }
  return "CAST(v AS CHAR)";
}

class MariaReviewTest : public MariaEngineTest {};

// Every case gets its own table on both sides, and one ReviewValues call covers them all. The
// findings are then sorted out by table name while the values are written one table at a time.
TEST_F(MariaReviewTest, TheReviewFindsWhatTheServerRefusesOrChanges) {
  std::string to_sql;
  std::string from_sql;
  std::vector<MariaEngine::ColumnPairs> copies;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::string table = "c" + std::to_string(i);
    to_sql += "CREATE TABLE " + table + " (v " + kCases[i].type + ") ENGINE=InnoDB;";
    // The FROM column has no declared type, so SQLite keeps the value's own kind: 128 stays an
    // integer, '128' would stay text and x'41' a blob. The value is inserted twice so that the
    // finding's row count can be checked.
    from_sql += "CREATE TABLE " + table + " (v); INSERT INTO " + table + " VALUES (" +
                kCases[i].sqlite + "), (" + kCases[i].sqlite + ");";
    copies.push_back({table, table, {{"v", "v"}}});
  }
  InTo(to_sql);
  MakeFrom(from_sql);
  auto from_db = test_support::OpenDatabase(from_file());
  SqliteEngine from(*from_db);
  // The review runs before BeginWrite, on TO tables that are still empty, so its findings come
  // from the values and the column types alone.
  const std::vector<MariaEngine::ValueFinding> findings = engine_->ReviewValues(from, copies);

  // One write spans all the cases. The loop goes on after a refusal without beginning again, so a
  // refused group must leave the write usable for the next table.
  engine_->BeginWrite();
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const ReviewCase& c = kCases[i];
    const std::string table = "c" + std::to_string(i);
    SCOPED_TRACE(std::string(c.sqlite) + " into " + c.type);
    // These point into findings, which stays unchanged for the rest of the test.
    std::vector<const MariaEngine::ValueFinding*> own;
    for (const MariaEngine::ValueFinding& finding : findings) {
      if (finding.to_table == table) {
        own.push_back(&finding);
      }
    }
    if (*c.problem == '\0') {
      // The message is built only when the expectation fails, so front() is not called on an empty
      // vector.
      EXPECT_TRUE(own.empty()) << own.front()->problem;
    } else if (own.size() != 1) {
      // Zero or several findings are reported here instead of indexing own[0], and the server's
      // side of the case is still checked below.
      ADD_FAILURE() << own.size() << " findings";
    } else {
      EXPECT_EQ(own[0]->problem, c.problem);
      EXPECT_EQ(own[0]->certain, c.certain);
      // Both copies of the value count towards one finding; two findings of one row each would
      // have failed above.
      EXPECT_EQ(own[0]->rows, 2);
      EXPECT_EQ(own[0]->from_column, "v");
      EXPECT_FALSE(own[0]->example.empty());
    }
    // The server agrees: a certain failure is refused, anything else is
    // stored as said.
    Database_Statement scan(*from_db, "SELECT v FROM " + table + " LIMIT 1");
    bool refused = false;
    try {
      // Only a GroupRefused counts as the server's refusal. Another exception leaves the loop and
      // fails the whole test.
      engine_->WriteRows(table, {"v"})->Write(scan, 10);
    } catch (const GroupRefused& error) {
      refused = true;
      EXPECT_TRUE(c.certain) << "refused: " << error.message();
    }
    if (!refused) {
      EXPECT_FALSE(c.certain) << "the server took it";
      // The test of certain keeps a failed expectation above from going on to a comparison with no
      // expected text; a std::string must not be built from a null pointer.
      if (!c.certain && c.stored != nullptr) {
        // Read before AbandonWrite, while the row just written is still there.
        EXPECT_EQ(connection_->Execute("SELECT " + ReadBack(c.type) + " FROM " + table).Text(0, 0),
                  std::string(c.stored));
      }
    }
  }
  engine_->AbandonWrite();
}

// The copies are listed as u then t, against the order in which the tables were created, so the
// findings can match only by following the list. Within t they follow the column pairs, x before
// y.
TEST_F(MariaReviewTest, FindingsComeInTheOrderOfTheCopiesAndTheirColumns) {
  InTo("CREATE TABLE t (a tinyint, b varchar(2)); CREATE TABLE u (c tinyint)");
  // Column x has two values outside tinyint, 300 and 400, and y has two texts longer than two
  // characters. Each column should give one finding that counts 2 rows and shows the first bad
  // value as its example.
  MakeFrom(R"sql(
    CREATE TABLE t (x, y); CREATE TABLE u (z);
    INSERT INTO t VALUES (1, 'too long'), (300, 'ok'), (400, 'much too long'), (2, 'é');
    INSERT INTO u VALUES (-200);
  )sql");
  auto from_db = test_support::OpenDatabase(from_file());
  SqliteEngine from(*from_db);
  const auto findings = engine_->ReviewValues(
      from, {{"u", "u", {{"z", "c"}}}, {"t", "t", {{"x", "a"}, {"y", "b"}}}});
  // An assertion that ends the test, because the lines below index three findings.
  ASSERT_EQ(findings.size(), 3u);
  // A number appears bare in the example, as -200 does here; a text is quoted, as in 'too long'
  // below.
  EXPECT_EQ(findings[0].from_table + "." + findings[0].from_column + " " + findings[0].example +
                " x" + std::to_string(findings[0].rows),
            "u.z -200 x1");
  EXPECT_EQ(findings[1].from_column + " " + findings[1].to_column + " " + findings[1].example +
                " x" + std::to_string(findings[1].rows) + " " + findings[1].to_type,
            "x a 300 x2 tinyint(4)");
  EXPECT_EQ(findings[2].from_column + " " + findings[2].example + " x" +
                std::to_string(findings[2].rows),
            "y 'too long' x2");
}

}  // namespace
