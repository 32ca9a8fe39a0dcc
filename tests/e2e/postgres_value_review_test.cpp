// The review of values into PostgreSQL, with the real binary and the real
// server: before the operator confirms, every FROM value that its TO column
// would refuse stops the run before anything is deleted (the run's and the
// dry run's lines the same), every value the column would store as
// something else is told with a count and the first value as the server
// then stores it, and values stored exactly are not mentioned at all.
// Each table below holds one case: its column v, its rows 1 to 5.

#include <gtest/gtest.h>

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

constexpr char kTypes[] = R"sql(
CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');
CREATE DOMAIN positive AS integer CHECK (VALUE > 0);
CREATE DOMAIN code AS varchar(4) CHECK (VALUE ~ '^[A-Z]+$');
)sql";

// Rows 2 and 5 hold `bad`, row 4 `also_bad`, rows 1 and 3 `good` (SQLite
// expressions): 3 values, the first of them `bad`, shown as `shown`.
struct RefusedCase {
  std::string name;
  std::string type;        // as the install writes it
  std::string shown_type;  // as the catalog names it
  std::string good;
  std::string bad;
  std::string also_bad;
  std::string shown;
  // After "3 values of the old table 'cN' ": this side's phrase and the
  // first value, or the server's refusal.
  std::string said;
};

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) {
    repeated += text;
  }
  return repeated;
}

std::string FirstIs(const std::string& phrase, const std::string& shown) {
  return phrase + "; the first is " + shown;
}
std::string ServerSays(const std::string& shown, const std::string& reason) {
  return "are refused by the column's type; the first, " + shown + ": " + reason;
}

std::vector<RefusedCase> RefusedCases() {
  const std::string range = "are outside the range of the column's type";
  const std::string moment =
      "name a moment by when the conversion runs (now, today, tomorrow, yesterday), which "
      "PostgreSQL would store as that day of the run";
  const std::string truth = "are numbers other than 0 and 1, which a boolean column does not take";
  return {
      // the moments of the run, in any case and with blanks around
      {"yesterday into date", "date", "date", "'2024-02-29'", "'yesterday'", "'now'", "'yesterday'",
       FirstIs(moment, "'yesterday'")},
      {"NOW into timestamptz", "timestamptz", "timestamp with time zone",
       "'2024-02-29 10:00:00+00'", "' NOW '", "'Tomorrow'", "' NOW '", FirstIs(moment, "' NOW '")},
      {"today into timestamp", "timestamp", "timestamp without time zone", "'2024-02-29 10:00:00'",
       "'Today'", "'today 10:00'", "'Today'", FirstIs(moment, "'Today'")},
      {"now into time", "time", "time without time zone", "'10:00'", "'now'", "'NOW'", "'now'",
       FirstIs(moment, "'now'")},
      // integers
      {"INTEGER beyond smallint", "smallint", "smallint", "1", "70000", "-32769", "70000",
       FirstIs(range, "70000")},
      {"INTEGER beyond integer", "integer", "integer", "1", "2147483648", "-2147483649",
       "2147483648", FirstIs(range, "2147483648")},
      {"REAL beyond bigint", "bigint", "bigint", "1", "1e19", "-1e19", "1e+19",
       FirstIs(range, "1e+19")},
      {"TEXT beyond integer", "integer", "integer", "1", "'2147483648'", "' -2147483649 '",
       "'2147483648'", FirstIs(range, "'2147483648'")},
      {"REAL with a fraction into integer", "integer", "integer", "2.0", "2.5", "-0.5", "2.5",
       FirstIs("are REAL values with a fraction, which an integer column cannot keep", "2.5")},
      {"TEXT that is no integer", "integer", "integer", "1", "'Red'", "'Blue'", "'Red'",
       ServerSays("'Red'", "invalid input syntax for type integer: \"Red\" (SQLSTATE 22P02)")},
      // booleans
      {"INTEGER 2 into boolean", "boolean", "boolean", "1", "2", "-1", "2", FirstIs(truth, "2")},
      {"REAL 0.5 into boolean", "boolean", "boolean", "0.0", "0.5", "2.0", "0.5",
       FirstIs(truth, "0.5")},
      {"TEXT that is no truth value", "boolean", "boolean", "'yes'", "'maybe'", "'o'", "'maybe'",
       FirstIs("are texts that PostgreSQL does not read as a truth value", "'maybe'")},
      // lengths
      {"TEXT beyond varchar(3)", "varchar(3)", "character varying(3)", "'grü'", "'grüß'",
       "'abc' || char(9)", "'grüß'",
       FirstIs("are longer than the column's 3 characters", "'grüß'")},
      // 20 three-byte characters, shown as the 13 whole ones of the first 40 bytes.
      {"long TEXT beyond varchar(3)", "varchar(3)", "character varying(3)", "'abc'",
       "'" + Repeated("€", 20) + "'", "'abcd'", "'" + Repeated("€", 13) + "'...",
       FirstIs("are longer than the column's 3 characters", "'" + Repeated("€", 13) + "'...")},
      {"INTEGER beyond varchar(3)", "varchar(3)", "character varying(3)", "123", "1234", "-100",
       "1234", FirstIs("are longer than the column's 3 characters", "1234")},
      {"TEXT beyond char(2)", "char(2)", "character(2)", "'ab'", "'abc'", "'a  b'", "'abc'",
       FirstIs("are longer than the column's 2 characters", "'abc'")},
      {"TEXT beyond a domain's varchar(4)", "code", "code", "'ABCD'", "'ABCDE'", "'ABCDEF'",
       "'ABCDE'", FirstIs("are longer than the column's 4 characters", "'ABCDE'")},
      // numbers
      {"TEXT beyond numeric(4,2)", "numeric(4,2)", "numeric(4,2)", "1", "'123.4'", "'99.995'",
       "'123.4'", FirstIs(range, "'123.4'")},
      {"REAL beyond real", "real", "real", "1.5", "1e300", "-1e300", "1e+300",
       FirstIs(range, "1e+300")},
      {"TEXT that is no number into float8", "double precision", "double precision", "0.5", "'abc'",
       "'1,5'", "'abc'",
       ServerSays("'abc'",
                  "invalid input syntax for type double precision: \"abc\" (SQLSTATE 22P02)")},
      // texts PostgreSQL cannot hold
      {"TEXT with a zero byte", "text", "text", "'ok'", "'a' || char(0) || 'b'", "char(0)",
       "'a\\0b'", FirstIs("hold a zero byte, which PostgreSQL cannot store", "'a\\0b'")},
      {"TEXT of invalid UTF-8", "text", "text", "'ok'", "CAST(x'61c328' AS TEXT)",
       "CAST(x'ff' AS TEXT)", "'a\xc3('",
       FirstIs("are texts that are not valid UTF-8", "'a\xc3('")},
      {"TEXT of bad hex into bytea", "bytea", "bytea", "x'00'", "'\\xzz'", "'\\x1'", "'\\xzz'",
       ServerSays("'\\xzz'", "invalid hexadecimal digit: \"z\" (SQLSTATE 22023)")},
      // dates, times and what only the server reads
      {"TEXT of a date that does not exist", "date", "date", "'2024-02-29'", "'2024-02-30'",
       "'2023-02-29'", "'2024-02-30'",
       FirstIs("are dates or times that do not exist", "'2024-02-30'")},
      {"TEXT that is no timestamptz", "timestamptz", "timestamp with time zone",
       "'2024-01-01 00:00:00+00'", "'soon'", "'later'", "'soon'",
       ServerSays("'soon'",
                  "invalid input syntax for type timestamp with time zone: \"soon\" "
                  "(SQLSTATE 22007)")},
      {"TEXT that is no interval", "interval", "interval", "'1 day'", "'forever'", "'ever'",
       "'forever'",
       ServerSays("'forever'",
                  "invalid input syntax for type interval: \"forever\" (SQLSTATE "
                  "22007)")},
      {"unfinished JSON", "json", "json", "'{}'", "'{\"a\": '", "'[1,'", "'{\"a\": '",
       ServerSays("'{\"a\": '",
                  "invalid input syntax for type json; The input string ended "
                  "unexpectedly (SQLSTATE 22P02)")},
      {"REAL Infinity into jsonb", "jsonb", "jsonb", "1", "9e999", "-9e999", "Infinity",
       ServerSays("Infinity",
                  "invalid input syntax for type json; Token \"Infinity\" is invalid "
                  "(SQLSTATE 22P02)")},
      {"TEXT that is no uuid", "uuid", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
       "'a0eebc99'", "'{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'a0eebc99'",
       FirstIs("are texts that PostgreSQL does not read as a UUID", "'a0eebc99'")},
      {"empty TEXT into inet", "inet", "inet", "'10.0.0.1'", "''", "'10.1'", "''",
       ServerSays("''", "invalid input syntax for type inet: \"\" (SQLSTATE 22P02)")},
      {"INTEGER into an array", "integer[]", "integer[]", "'{1}'", "7", "'{x}'", "7",
       ServerSays("7",
                  "malformed array literal: \"7\"; Array value must start with \"{\" or "
                  "dimension information (SQLSTATE 22P02)")},
      // where a cast would cut what a column refuses
      {"TEXT beyond bit(3)", "bit(3)", "bit(3)", "'101'", "'1010'", "'10'", "'1010'",
       ServerSays("'1010'", "bit string length 4 does not match type bit(3) (SQLSTATE 22026)")},
      {"TEXT beyond the elements of varchar(3)[]", "varchar(3)[]", "character varying(3)[]",
       "'{ab,abc}'", "'{abcd}'", "'{x,wxyz}'", "'{abcd}'",
       ServerSays("'{abcd}'", "value too long for type character varying(3) (SQLSTATE 22001)")},
      {"TEXT outside the enum", "mood", "mood", "'ok'", "'angry'", "'Happy'", "'angry'",
       ServerSays("'angry'", "invalid input value for enum mood: \"angry\" (SQLSTATE 22P02)")},
      {"INTEGER outside the domain's CHECK", "positive", "positive", "1", "-1", "0", "-1",
       ServerSays("-1",
                  "value for domain positive violates check constraint \"positive_check\" "
                  "(SQLSTATE 23514)")},
      {"TEXT outside the domain's CHECK", "code", "code", "'AB'", "'ab'", "'A1'", "'ab'",
       ServerSays("'ab'",
                  "value for domain code violates check constraint \"code_check\" "
                  "(SQLSTATE 23514)")},
  };
}

// Rows 2 and 3 hold values the column changes, `changed` the first; rows
// 1, 4 and 5 `good`. What row 2 then holds, as v::text reads it.
struct WarnedCase {
  std::string name;
  std::string type;
  std::string shown_type;
  std::string good;
  std::string changed;
  std::string also_changed;
  std::string shown;
  std::string phrase;
  std::string stored;        // as v::text reads it
  std::string shown_stored;  // as the line shows it
};

std::vector<WarnedCase> WarnedCases() {
  const std::string digits = "have more fractional digits than the column keeps";
  return {
      {"REAL into numeric(5,2)", "numeric(5,2)", "numeric(5,2)", "1.5", "123.456", "'0.125'",
       "123.456", digits, "123.46", "123.46"},
      {"TEXT into money", "money", "money", "'12.34'", "'12.345'", "0.001", "'12.345'", digits,
       "$12.35", "$12.35"},
      {"INTEGER into double precision", "double precision", "double precision", "1",
       "9223372036854775807", "9007199254740993", "9223372036854775807",
       "are integers that the floating-point type cannot hold exactly", "9.223372036854776e+18",
       "9.223372036854776e+18"},
      {"REAL into real", "real", "real", "0.5", "3.141592653589793", "0.1", "3.141592653589793",
       "are REAL values that the 4-byte real type cannot hold exactly", "3.1415927", "3.1415927"},
      {"INTEGER into real", "real", "real", "16777216", "16777217", "-16777217", "16777217",
       "are integers that the floating-point type cannot hold exactly", "1.6777216e+07",
       "1.6777216e+07"},
      {"REAL -0.0 into numeric", "numeric", "numeric", "0.0", "-0.0", "'-0.00'", "-0",
       "are a negative zero, which numeric keeps without its sign", "0", "0"},
      {"TEXT with an offset into timestamp", "timestamp", "timestamp without time zone",
       "'2024-02-29 12:00:00Z'", "'2024-02-29 12:00:00+02'", "'2024-03-01T08:00:00-05:30'",
       "'2024-02-29 12:00:00+02'",
       "carry a time-zone offset, which a type without time zone ignores (the offset is "
       "dropped, not applied)",
       "2024-02-29 12:00:00", "'2024-02-29 12:00:00'"},
      {"TEXT with an offset into time", "time", "time without time zone", "'08:00'",
       "'12:00:00+02'", "'13:00-01'", "'12:00:00+02'",
       "carry a time-zone offset, which a type without time zone ignores (the offset is "
       "dropped, not applied)",
       "12:00:00", "'12:00:00'"},
      {"JSON with a key twice into jsonb", "jsonb", "jsonb", "'{\"a\": 1, \"b\": {\"a\": 2}}'",
       "'{\"a\":1,\"a\":2}'", "'[{\"k\":1,\"k\":1}]'", "'{\"a\":1,\"a\":2}'",
       "are JSON objects with a key twice, of which jsonb keeps only the last", "{\"a\": 2}",
       "'{\"a\": 2}'"},
      {"TEXT with blanks beyond varchar(3)", "varchar(3)", "character varying(3)", "'ab '",
       "'ab    '", "'abc '", "'ab    '",
       "are longer than the column's 3 characters by trailing blanks, which are cut", "ab ",
       "'ab '"},
      {"TEXT with a time into date", "date", "date", "'2024-02-29 00:00:00'",
       "'2024-02-29 12:00:00'", "'2024-03-01T23:59:59Z'", "'2024-02-29 12:00:00'",
       "hold a time of day, which a date drops", "2024-02-29", "'2024-02-29'"},
      {"TEXT with a fraction into timestamp(0)", "timestamp(0)", "timestamp(0) without time zone",
       "'2024-02-29 12:00:00.000'", "'2024-02-29 12:00:00.5'", "'2024-02-29 12:00:00.25'",
       "'2024-02-29 12:00:00.5'", "have more fractional digits of a second than the column keeps",
       "2024-02-29 12:00:01", "'2024-02-29 12:00:01'"},
  };
}

// Values stored exactly, some at the edges of their type, some that the
// server judges: none is mentioned.
struct ExactCase {
  std::string type;
  std::string value;
};

std::vector<ExactCase> ExactCases() {
  return {
      {"smallint", "-32768"},
      {"integer", "' 2147483647 '"},
      {"bigint", "-9223372036854775808.0"},
      {"boolean", "' Of '"},
      {"boolean", "1.0"},
      {"numeric(5,2)", "'12.500'"},
      {"numeric(5,2)", "999.99"},
      {"numeric", "-0.5"},
      {"money", "'12.34'"},
      {"real", "0.5"},
      {"real", "16777216"},
      {"double precision", "9007199254740992"},
      {"double precision", "0.1"},
      {"varchar(3)", "'grü'"},
      {"char(3)", "'ab   '"},
      {"date", "'2024-02-29'"},
      {"timestamp", "'2024-02-29T12:00:00Z'"},
      {"timestamp", "'infinity'"},
      {"timestamptz", "'2024-02-29 12:00:00+02'"},
      {"time", "'24:00:00'"},
      {"json", "'{\"a\":1,\"a\":2}'"},
      {"jsonb", "'{\"a\":{\"a\":1}}'"},
      {"uuid", "'{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}'"},
      {"inet", "'2001:db8::1/64'"},
      {"cidr", "'10.1.0.0/16'"},
      {"mood", "'happy'"},
      {"positive", "7"},
      {"code", "'ABC'"},
      {"interval", "'1 day'"},
      {"integer[]", "'{1,2}'"},
      {"bit(3)", "'101'"},
      {"varchar(3)[]", "'{ab,\"a b\"}'"},
  };
}

class PostgresValueReview : public e2e::PostgresRunFixture {
 protected:
  // TO's table and FROM's for each case, FROM's rows by `row(case, id)`.
  template <typename Case, typename Row>
  void MakeTables(const std::vector<Case>& cases, const std::string& prefix, bool into_to,
                  const Row& row) {
    std::string to = kTypes;
    std::string from;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string table = prefix + std::to_string(i);
      to += "CREATE TABLE " + table + " (id integer PRIMARY KEY, v " + cases[i].type + ");\n";
      from += "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v);\n";
      for (int id = 1; id <= 5; ++id) {
        from += "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " +
                row(cases[i], id) + ");\n";
      }
    }
    if (into_to) {
      Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + to);
    } else {
      test_support::WriteFile(folder_ / "install.sql", to);
    }
    test_support::MakeDatabase(folder_ / "old.sdb", from);
  }
  // The lines of the run that begin "[WRN] Column '".
  Lines ColumnWarnings() const {
    Lines lines;
    std::size_t at = 0;
    while ((at = output_.find("[WRN] Column '", at)) != std::string::npos) {
      const std::size_t end = output_.find('\n', at);
      lines.push_back(output_.substr(at, end - at));
      at = end;
    }
    return lines;
  }
};

TEST_F(PostgresValueReview, AValueTheColumnRefusesStopsTheRunBeforeAnythingIsDeleted) {
  const std::vector<RefusedCase> cases = RefusedCases();
  MakeTables(cases, "c", true, [](const RefusedCase& c, int id) {
    return id == 2 || id == 5 ? c.bad : id == 4 ? c.also_bad : c.good;
  });
  // Rows of TO's own that must stay.
  std::string own;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    own += "INSERT INTO c" + std::to_string(i) + " (id) VALUES (42);";
  }
  Cluster().Execute(database_, own);
  const Lines before = Dump();

  Lines dry_run_lines;
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    std::vector<std::string> arguments = {"--yes", "old.sdb", Uri()};
    if (dry_run) {
      arguments.insert(arguments.begin(), "--dry-run");
    }
    EXPECT_EQ(Run({.arguments = arguments}), 1) << output_;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const RefusedCase& c = cases[i];
      const std::string table = "c" + std::to_string(i);
      EXPECT_TRUE(Shows("[WRN] Column 'v' of table '" + table + "' (" + c.shown_type +
                        "): 3 values of the old table '" + table + "' " + c.said + "\n"))
          << c.name << "\n"
          << output_;
    }
    EXPECT_EQ(ColumnWarnings().size(), cases.size()) << output_;
    EXPECT_TRUE(
        Shows("The conversion cannot succeed (see the warnings above); nothing was deleted."))
        << output_;
    EXPECT_FALSE(Shows("Truncating")) << output_;
    EXPECT_EQ(Dump(), before);
    if (dry_run) {
      dry_run_lines = ColumnWarnings();
    } else {
      EXPECT_EQ(ColumnWarnings(), dry_run_lines);
    }
  }
}

// Through an install script, whose transaction stays open for the write:
// the review's server checks must leave it usable.
TEST_F(PostgresValueReview, AValueTheColumnChangesIsToldWithItsCountAndFirstValue) {
  const std::vector<WarnedCase> cases = WarnedCases();
  MakeTables(cases, "w", false, [](const WarnedCase& c, int id) {
    return id == 2 ? c.changed : id == 3 ? c.also_changed : c.good;
  });

  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    std::vector<std::string> arguments = {"--yes", "old.sdb", Uri(), "install.sql"};
    if (dry_run) {
      arguments.insert(arguments.begin(), "--dry-run");
    }
    EXPECT_EQ(Run({.arguments = arguments}), 0) << output_;
    EXPECT_TRUE(Shows("[   ] Database copy successful!")) << output_;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const WarnedCase& c = cases[i];
      const std::string table = "w" + std::to_string(i);
      EXPECT_TRUE(Shows("[WRN] Column 'v' of table '" + table + "' (" + c.shown_type +
                        "): 2 values of the old table '" + table + "' " + c.phrase +
                        "; the first, " + c.shown + ", would be stored as " + c.shown_stored +
                        "\n"))
          << c.name << "\n"
          << output_;
    }
    EXPECT_EQ(ColumnWarnings().size(), cases.size()) << output_;
    // Before the question, and so before anything is deleted.
    ASSERT_TRUE(Shows("Please read the warnings above.")) << output_;
    EXPECT_LT(output_.find("[WRN] Column '"), output_.find("Please read the warnings above."))
        << output_;
    EXPECT_LT(output_.find("Please read the warnings above."), output_.find("Truncating"))
        << output_;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Rows("SELECT v::text FROM w" + std::to_string(i) + " WHERE id = 2"),
              Lines{cases[i].stored})
        << cases[i].name;
  }
}

TEST_F(PostgresValueReview, AValueStoredExactlyIsNotMentioned) {
  const std::vector<ExactCase> cases = ExactCases();
  MakeTables(cases, "e", true,
             [](const ExactCase& c, int id) { return id == 3 ? std::string("NULL") : c.value; });

  EXPECT_EQ(Run({.arguments = {"--yes", "old.sdb", Uri()}}), 0) << output_;
  EXPECT_TRUE(Shows("[   ] Database copy successful!")) << output_;
  EXPECT_EQ(ColumnWarnings(), Lines{}) << output_;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Rows("SELECT count(v) FROM e" + std::to_string(i)), Lines{"4"})
        << cases[i].type << " " << cases[i].value;
  }
}

// Many distinct values that only the server judges, one of them refused
// far down the table: the batches find it, and count its rows.
TEST_F(PostgresValueReview, TheServerJudgesEveryDistinctValueOfAnEnumOrDomain) {
  Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + kTypes +
                                   "CREATE TABLE big (id integer PRIMARY KEY, p positive);");
  test_support::MakeDatabase(folder_ / "old.sdb",
                             "CREATE TABLE big (id INTEGER PRIMARY KEY, p);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 5000) INSERT INTO big SELECT i, CASE WHEN i IN (3001, "
                             "4999) THEN -7 WHEN i = 4000 THEN 0 ELSE i END FROM n;");
  EXPECT_EQ(Run({.arguments = {"--yes", "old.sdb", Uri()}}), 1) << output_;
  EXPECT_TRUE(
      Shows("[WRN] Column 'p' of table 'big' (positive): 3 values of the old table 'big' "
            "are refused by the column's type; the first, -7: value for domain positive "
            "violates check constraint \"positive_check\" (SQLSTATE 23514)\n"))
      << output_;
  EXPECT_EQ(Rows("SELECT count(*) FROM big"), Lines{"0"});
}

}  // namespace
