// The real binary carrying each of SQLite's five storage classes into each
// family of PostgreSQL types: every value that has an exact form in its
// column arrives in it exactly (read back with typed queries, bits and
// bytes, not only as text); a row that a rule of its table refuses is
// refused by a banner that names it, after the whole batches before it; a
// value of a storage class its column can never take stops the run before
// anything is deleted (as every other value its column refuses does:
// postgres_value_review_test.cpp). Also: TO in a schema other than public,
// chosen by the URI's search_path.

#include <gtest/gtest.h>

#include <filesystem>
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

// The types that the cases' columns use besides the built-in ones.
constexpr char kTypes[] = R"sql(
CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');
CREATE DOMAIN positive AS integer CHECK (VALUE > 0);
CREATE DOMAIN code AS varchar(4) CHECK (VALUE ~ '^[A-Z]+$');
CREATE DOMAIN picture AS bytea;
CREATE DOMAIN small_picture AS picture CHECK (length(VALUE) < 100);
)sql";

// A value of FROM (an SQLite expression, whose storage class is checked
// too) in a column of `type`, and what a typed query of it reads in TO.
struct StoredCase {
  // Names the case in failure messages, the one that CaseNamedIn builds included.
  std::string name;
  // Goes into CREATE TABLE as it stands. The enum and the domains among the types exist only once
  // kTypes has run.
  std::string type;
  // Pasted between the parentheses of VALUES, so a text brings its own SQL quotes and an
  // expression such as 1.0 / 3 is computed by SQLite.
  std::string from;
  // Guards the case itself: if 3.0 were stored as an integer, the case would pass without testing
  // a REAL at all.
  std::string storage;  // typeof() of the value in FROM
  // Expressions are separated by commas and booleans read as t or f, so "v = 0.1, scale(v)" gives
  // t|1.
  std::string check;    // SQL over the column v, its row joined by '|'
  // An empty string prints as nothing, which is why the empty blob expects "|f".
  std::string expected;
};

// Every byte value once, as an SQLite blob literal and as encode(..., 'hex').
std::string EveryByteHex() {
  std::string hex;
  constexpr char kDigits[] = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    // The high half of the byte comes first: 175 is 10 * 16 + 15 and gives "af". The digits are
    // lower case because encode() writes them so, and the result, 512 digits long, is compared
    // with its output as text.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A case's place in the list is the number of its table, c0, c1 and so on, so the test and
// CaseNamedIn must use the same list; a new case may go anywhere in it. Checks are made inside
// PostgreSQL, where plain equality can be too weak: scale(v) shows how many decimals a numeric
// kept, float8send and float4send give the bits, since = takes -0.0 for 0, and IS NULL tells an
// empty text from NULL.
std::vector<StoredCase> StoredCases() {
  // Some expected values need working out. 9e999 is beyond a double, so SQLite reads it as
  // Infinity. 12345678901234567890.0 is no exact double; the nearest is 12345678901234567168, and
  // numeric must hold that. The text with the tab has 3 + 1 + 2 + 1 + 2 + 1 + 3 = 13 characters,
  // and 'grüße' fits varchar(5) although it takes 7 bytes. Backslashes are doubled for C++: '\\N'
  // is the two characters \N, which COPY's text format reads as NULL when they are not escaped.
  std::vector<StoredCase> cases = {
      // integer types, at their edges; integral REALs and TEXT through the input function
      {"INTEGER smallint max", "smallint", "32767", "integer", "v = 32767", "t"},
      {"INTEGER smallint min", "smallint", "-32768", "integer", "v = -32768", "t"},
      {"INTEGER integer max", "integer", "2147483647", "integer", "v = 2147483647", "t"},
      {"INTEGER integer min", "integer", "-2147483648", "integer", "v = -2147483648", "t"},
      {"INTEGER bigint max", "bigint", "9223372036854775807", "integer", "v = 9223372036854775807",
       "t"},
      {"INTEGER bigint min", "bigint", "-9223372036854775808", "integer",
       "v = -9223372036854775808", "t"},
      {"NULL into integer", "integer", "NULL", "null", "v IS NULL", "t"},
      {"integral REAL into integer", "integer", "3.0", "real", "v = 3", "t"},
      {"integral REAL smallint min", "smallint", "-32768.0", "real", "v = -32768", "t"},
      {"REAL -0.0 into integer", "integer", "-0.0", "real", "v = 0", "t"},
      {"REAL 2^62 into bigint", "bigint", "4611686018427387904.0", "real",
       "v = 4611686018427387904", "t"},
      {"REAL -2^63 into bigint", "bigint", "-9223372036854775808.0", "real",
       "v = -9223372036854775808", "t"},
      {"TEXT into integer", "integer", "' 17 '", "text", "v = 17", "t"},
      // numeric: integers whole, reals as their shortest exact decimal
      {"INTEGER into numeric", "numeric", "9223372036854775807", "integer",
       "v = 9223372036854775807, scale(v)", "t|0"},
      {"REAL 0.1 into numeric", "numeric", "0.1", "real", "v = 0.1, scale(v)", "t|1"},
      {"REAL 1/3 into numeric", "numeric", "1.0 / 3", "real", "v = 0.3333333333333333", "t"},
      {"REAL max into numeric", "numeric", "1.7976931348623157e308", "real",
       "v = 17976931348623157 * 10::numeric ^ 292", "t"},
      {"REAL 5e-324 into numeric", "numeric", "5e-324", "real",
       "v * 10::numeric ^ 324 = 5, scale(v)", "t|324"},
      {"REAL Infinity into numeric", "numeric", "9e999", "real", "v = 'Infinity'::numeric", "t"},
      {"REAL -Infinity into numeric", "numeric", "-9e999", "real", "v = '-Infinity'::numeric", "t"},
      {"integral REAL beyond bigint into numeric", "numeric", "12345678901234567890.0", "real",
       "v = 12345678901234567168", "t"},
      {"REAL -0.0 into numeric", "numeric", "-0.0", "real", "v = 0", "t"},
      {"TEXT into numeric(4,2)", "numeric(4,2)", "'12.5'", "text", "v = 12.5, scale(v)", "t|2"},
      {"REAL into numeric(4,2)", "numeric(4,2)", "12.25", "real", "v = 12.25, scale(v)", "t|2"},
      {"INTEGER into numeric(4,2)", "numeric(4,2)", "12", "integer", "v = 12, scale(v)", "t|2"},
      {"INTEGER into numeric(19,0)", "numeric(19,0)", "-9223372036854775808", "integer",
       "v = -9223372036854775808", "t"},
      // float8 bit for bit
      {"REAL 0.1 into float8", "double precision", "0.1", "real", "encode(float8send(v), 'hex')",
       "3fb999999999999a"},
      {"REAL 1/3 into float8", "double precision", "1.0 / 3", "real",
       "encode(float8send(v), 'hex')", "3fd5555555555555"},
      {"REAL -0.0 into float8", "double precision", "-0.0", "real", "encode(float8send(v), 'hex')",
       "8000000000000000"},
      {"REAL 5e-324 into float8", "double precision", "5e-324", "real",
       "encode(float8send(v), 'hex')", "0000000000000001"},
      {"REAL largest subnormal into float8", "double precision", "2.2250738585072009e-308", "real",
       "encode(float8send(v), 'hex')", "000fffffffffffff"},
      {"REAL max into float8", "double precision", "1.7976931348623157e308", "real",
       "encode(float8send(v), 'hex')", "7fefffffffffffff"},
      {"REAL Infinity into float8", "double precision", "9e999", "real",
       "v = 'Infinity'::float8, encode(float8send(v), 'hex')", "t|7ff0000000000000"},
      {"REAL -Infinity into float8", "double precision", "-9e999", "real",
       "v = '-Infinity'::float8, encode(float8send(v), 'hex')", "t|fff0000000000000"},
      // SQLite stores the NaN that a computation makes as NULL.
      {"REAL NaN into float8", "double precision", "9e999 - 9e999", "null", "v IS NULL", "t"},
      {"TEXT NaN into float8", "double precision", "'NaN'", "text", "v = 'NaN'::float8", "t"},
      {"INTEGER min into float8", "double precision", "-9223372036854775808", "integer",
       "encode(float8send(v), 'hex')", "c3e0000000000000"},
      // float4: the nearest float
      {"REAL 0.1 into float4", "real", "0.1", "real", "encode(float4send(v), 'hex')", "3dcccccd"},
      {"REAL -0.0 into float4", "real", "-0.0", "real", "encode(float4send(v), 'hex')", "80000000"},
      {"REAL float max into float4", "real", "3.4028234663852886e38", "real",
       "encode(float4send(v), 'hex')", "7f7fffff"},
      {"REAL Infinity into float4", "real", "9e999", "real", "encode(float4send(v), 'hex')",
       "7f800000"},
      {"REAL -Infinity into float4", "real", "-9e999", "real", "encode(float4send(v), 'hex')",
       "ff800000"},
      {"INTEGER into float4", "real", "42", "integer", "encode(float4send(v), 'hex')", "42280000"},
      // boolean: the numbers 0 and 1, and the type's own words
      {"INTEGER 1 into boolean", "boolean", "1", "integer", "v IS TRUE", "t"},
      {"INTEGER 0 into boolean", "boolean", "0", "integer", "v IS FALSE", "t"},
      {"REAL 1.0 into boolean", "boolean", "1.0", "real", "v IS TRUE", "t"},
      {"REAL 0.0 into boolean", "boolean", "0.0", "real", "v IS FALSE", "t"},
      {"REAL -0.0 into boolean", "boolean", "-0.0", "real", "v IS FALSE", "t"},
      {"TEXT 'true' into boolean", "boolean", "'true'", "text", "v IS TRUE", "t"},
      {"TEXT 'f' into boolean", "boolean", "'f'", "text", "v IS FALSE", "t"},
      {"NULL into boolean", "boolean", "NULL", "null", "v IS NULL", "t"},
      // text: COPY's own characters arrive as themselves
      {"TEXT with tab, line feed, CR and backslash", "text",
       "'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13) || 'bs\\'", "text",
       "v = 'tab' || chr(9) || 'nl' || chr(10) || 'cr' || chr(13) || 'bs\\', length(v)", "t|13"},
      {"TEXT \\N is no NULL", "text", "'\\N'", "text", "v = '\\N', length(v)", "t|2"},
      {"TEXT \\. is no end of data", "text", "'\\.'", "text", "v = '\\.', length(v)", "t|2"},
      {"TEXT \\. on a line of its own", "text", "'end' || char(10) || '\\.'", "text",
       "v = 'end' || chr(10) || '\\.'", "t"},
      {"TEXT non-ASCII", "text", "'grüße 東京 🎉'", "text", "v = 'grüße 東京 🎉', length(v)", "t|10"},
      {"TEXT empty is no NULL", "text", "''", "text", "v = '', v IS NULL", "t|f"},
      {"INTEGER into text", "text", "-9223372036854775808", "integer", "v = '-9223372036854775808'",
       "t"},
      {"REAL into text reads back bit for bit", "text", "1.0 / 3", "real",
       "encode(float8send(v::float8), 'hex')", "3fd5555555555555"},
      {"REAL -0.0 into text", "text", "-0.0", "real", "encode(float8send(v::float8), 'hex')",
       "8000000000000000"},
      {"TEXT into varchar(5) by characters", "varchar(5)", "'grüße'", "text",
       "v = 'grüße', octet_length(v)", "t|7"},
      {"TEXT into char(3) padded", "char(3)", "'ab'", "text", "v = 'ab', concat('[', v, ']')",
       "t|[ab ]"},
      // bytea byte for byte
      {"BLOB with 00, 5c, 0a, 0d, 09 into bytea", "bytea", "x'005c0a0d09ff'", "blob",
       "encode(v, 'hex')", "005c0a0d09ff"},
      {"BLOB empty into bytea", "bytea", "x''", "blob", "encode(v, 'hex'), v IS NULL", "|f"},
      {"BLOB of every byte into bytea", "bytea", "x'" + EveryByteHex() + "'", "blob",
       "encode(v, 'hex')", EveryByteHex()},
      {"TEXT in bytea's hex form", "bytea", "'\\x0102'", "text", "encode(v, 'hex')", "0102"},
      {"NULL into bytea", "bytea", "NULL", "null", "v IS NULL", "t"},
      {"BLOB into a domain over bytea", "picture", "x'00ff'", "blob", "encode(v, 'hex')", "00ff"},
      {"BLOB into a domain over a domain over bytea", "small_picture", "x'00ff'", "blob",
       "encode(v, 'hex')", "00ff"},
      // date and time through their input functions
      {"TEXT into date", "date", "'2024-02-29'", "text", "v = '2024-02-29'::date", "t"},
      {"TEXT into time", "time", "'23:59:59.999999'", "text", "v = '23:59:59.999999'::time", "t"},
      {"TEXT into timestamp", "timestamp", "'2024-02-29 10:00:00.123456'", "text",
       "v = '2024-02-29 10:00:00.123456'::timestamp", "t"},
      {"TEXT infinity into timestamp", "timestamp", "'infinity'", "text",
       "v = 'infinity'::timestamp", "t"},
      {"TEXT with offset into timestamptz", "timestamptz", "'2024-02-29 10:00:00+02'", "text",
       "v = '2024-02-29 08:00:00+00'::timestamptz", "t"},
      {"TEXT into interval", "interval", "'1 day 02:03:04.5'", "text",
       "v = interval '1 day 2 hours 3 minutes 4.5 seconds'", "t"},
      {"NULL into timestamptz", "timestamptz", "NULL", "null", "v IS NULL", "t"},
      // json keeps its text, jsonb its value
      {"TEXT into json as written", "json", "'{\"b\": 1,  \"a\": [1, 2.50]}'", "text",
       "v::text, json_typeof(v)", "{\"b\": 1,  \"a\": [1, 2.50]}|object"},
      {"TEXT into jsonb", "jsonb", "'{\"a\": [1, 2.50], \"b\": null}'", "text",
       "v = '{\"b\": null, \"a\": [1, 2.5]}'::jsonb", "t"},
      {"TEXT with a JSON escape into jsonb", "jsonb", "'\"a\\tb\\\\\"'", "text",
       "v = to_jsonb('a' || chr(9) || 'b\\')", "t"},
      {"INTEGER into jsonb", "jsonb", "42", "integer", "v = '42'::jsonb", "t"},
      {"REAL into jsonb", "jsonb", "0.1", "real", "v = '0.1'::jsonb", "t"},
      {"TEXT null into jsonb", "jsonb", "'null'", "text", "v IS NULL, jsonb_typeof(v)", "f|null"},
      {"NULL into jsonb", "jsonb", "NULL", "null", "v IS NULL", "t"},
      // uuid, arrays, an enum and domains
      {"TEXT into uuid", "uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", "text",
       "v = 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "t"},
      {"TEXT into integer[]", "integer[]", "'{1,2,3}'", "text", "v = ARRAY[1, 2, 3]", "t"},
      {"TEXT into integer[][]", "integer[]", "'{{1,2},{3,4}}'", "text", "v = ARRAY[[1, 2], [3, 4]]",
       "t"},
      {"TEXT with quotes and backslashes into text[]", "text[]",
       "'{\"a b\",\"c\\\"d\",\"back\\\\slash\",NULL}'", "text",
       "v[1] = 'a b', v[2] = 'c\"d', v[3] = 'back\\slash', v[4] IS NULL, cardinality(v)",
       "t|t|t|t|4"},
      {"TEXT into an enum", "mood", "'happy'", "text", "v = 'happy'::mood, v > 'ok'", "t|t"},
      {"INTEGER into a domain", "positive", "3", "integer", "v = 3, pg_typeof(v)", "t|positive"},
      {"integral REAL into a domain", "positive", "4.0", "real", "v = 4", "t"},
      {"TEXT into a domain", "code", "'ABCD'", "text", "v = 'ABCD'", "t"},
  };
  return cases;
}

// The case whose table a failed run's banner names: a value that should
// have arrived and was refused is named by its case, not by its table.
std::string CaseNamedIn(const std::string& output, const std::vector<StoredCase>& cases) {
  // The banner's words up to the number: the test calls its tables c0, c1 and so on, so the c
  // belongs to the prefix.
  const std::string table = "of the old table 'c";
  const std::size_t at = output.find(table);
  // A run can also fail before it copies a row, for instance in the install script, and then its
  // output has no such words.
  if (at == std::string::npos) {
    return "the run names no case's table";
  }
  // stoul reads digits up to the first other character: from "17' (copying into" it takes 17. It
  // throws when no digit follows the prefix.
  const std::size_t index = std::stoul(output.substr(at + table.size()));
  // The number comes from the program's output, so it is checked before it is used as an index.
  return index < cases.size() ? "the run refused " + cases[index].name : "no such case";
}

// A row that its table refuses at FROM's row 1234, after good rows that
// fill a whole batch: a rule of the table, which the review of single
// values before the confirmation cannot judge (every value that a type
// refuses is found there: postgres_value_review_test.cpp). The reason as
// the banner gives it.
struct RefusedCase {
  std::string name;
  std::string type;
  std::string good;
  std::string bad;
  // Leaves out the full stop, which the test adds. PostgreSQL's refusals end in an SQLSTATE, some
  // with a detail after a semicolon; the refusals of a number for a boolean and of a zero byte
  // carry no SQLSTATE.
  std::string reason;
};

std::vector<RefusedCase> RefusedCases() {
  return {
      {"a CHECK of the table", "integer CHECK (v < 100)", "1", "1000",
       "by the CHECK constraint 'r_v_check'"},
      {"a CHECK of the table on a text", "text CHECK (v <> 'x')", "'a'", "'x'",
       "by the CHECK constraint 'r_v_check'"},
      {"NULL into a NOT NULL column", "boolean NOT NULL", "1", "NULL",
       "by the NOT NULL constraint on 'v'"},
  };
}

// Adds a look into FROM to the fixture, whose own Rows and Dump read only the PostgreSQL database
// named by database_. Run leaves the transcript in output_, where Shows searches it, so Shows
// speaks of the latest run only.
class PostgresValues : public e2e::PostgresRunFixture {
 protected:
  // FROM's storage class of each value, as SQLite reports it.
  std::string StorageClass(const std::string& file, const std::string& table) const {
    // The tables asked about declare v without a type, so typeof reports the class the value was
    // inserted with and no conversion by the column.
    const auto from = test_support::OpenDatabase(file);
    Database_Statement row(*from, "SELECT typeof(v) FROM " + table);
    // Looks at the first row only, enough for tables of one value. "no row" is no storage class,
    // so an empty table fails the comparison instead of passing unseen.
    return row.Step() ? std::string(row.ColumnText(0)) : "no row";
  }
};

// All cases share one run, each in a table of its own. The loop builds TO's script and FROM's
// content side by side, and after the run a second loop over the same list reads both ends by the
// same table names.
TEST_F(PostgresValues, EveryValueWithAnExactFormArrivesExactlyInOneRun) {
  const std::vector<StoredCase> cases = StoredCases();
  // The types have to come first in the script, because the CREATE TABLE lines after them use
  // them.
  std::string install = kTypes;
  std::string from;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string table = "c" + std::to_string(i);
    install += "CREATE TABLE " + table + " (v " + cases[i].type + ");\n";
    // FROM's column has no type on purpose: with INTEGER affinity SQLite would turn 3.0 into 3 and
    // the text ' 17 ' into a number before the program ever saw them.
    from += "CREATE TABLE " + table + " (v); INSERT INTO " + table + " VALUES (" + cases[i].from +
            ");\n";
  }
  test_support::WriteFile(folder_ / "install.sql", install);
  test_support::MakeDatabase(folder_ / "values.sdb", from);

  // Run starts the program in folder_, so bare file names are enough. The order is FROM, TO and
  // the install script, which creates the tables in the still empty database.
  const int status = Run({.arguments = {"--yes", "values.sdb", Uri(), "install.sql"}});
  // Stops the test here, as one refused value fails the whole run and checking all the tables
  // would bury the case that caused it.
  ASSERT_EQ(status, 0) << CaseNamedIn(output_, cases) << "\n" << output_;
  EXPECT_TRUE(Shows("[   ] Database copy successful!")) << output_;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StoredCase& c = cases[i];
    const std::string table = "c" + std::to_string(i);
    // Checks the premise before the result: the value in FROM really had the class the case speaks
    // of.
    EXPECT_EQ(StorageClass(folder_ / "values.sdb", table), c.storage) << c.name;
    // Comparing with a list of one line also checks that exactly one row arrived, so an empty
    // table or a row copied twice fails too.
    EXPECT_EQ(Rows("SELECT " + c.check + " FROM " + table), Lines{c.expected})
        << c.name << ": " << c.from << " into " << c.type;
  }
}

TEST_F(PostgresValues, ARefusedRowNamesItselfAndLeavesToAsItWas) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name + ": " + c.bad + " into " + c.type);
    database_ = Cluster().CreateDatabase();
    test_support::WriteFile(folder_ / "install.sql", std::string(kTypes) +
                                                         "CREATE TABLE r (id bigint PRIMARY KEY, "
                                                         "v " +
                                                         c.type + ");\n");
    std::filesystem::remove(folder_ / "bad.sdb");
    test_support::MakeDatabase(folder_ / "bad.sdb",
                               "CREATE TABLE r (id INTEGER PRIMARY KEY, v);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 1500) INSERT INTO r SELECT i, CASE i WHEN 1234 THEN " +
                                   c.bad + " ELSE " + c.good + " END FROM n;");

    const int status = Run({.arguments = {"--yes", "bad.sdb", Uri(), "install.sql"}});
    EXPECT_EQ(status, 1) << output_;
    EXPECT_TRUE(Shows("[ERR] Table 'r': 1 row refused " + c.reason + " (rowid 1234).\n"))
        << output_;
    EXPECT_FALSE(Shows("Database copy successful!")) << output_;
    // The install went back with the rest.
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), Lines{"0"});
  }
}

// Each column below holds, in two rows far down its table, a value of a
// storage class that its TO column can never take; the run must name each
// one and stop before TO is emptied, --yes or not.
TEST_F(PostgresValues, AStorageClassThatTheColumnNeverTakesStopsTheRunBeforeAnythingIsDeleted) {
  const struct {
    // The same name is used in FROM and in TO, so the columns pair up and the warning shows it
    // twice.
    const char* column;
    // Used in CREATE TABLE and also expected in the warning, so it is PostgreSQL's full name for
    // the type: character varying(8), not varchar(8). A domain goes by its own name.
    const char* type;
    // An SQLite literal of the class that does not fit: blobs for the types that hold no bytes,
    // and numbers for bytea and the domains over it.
    const char* bad;
    // In capitals, as the warning prints it, unlike the lower-case typeof() names in StoredCase.
    const char* storage;
  } cases[] = {
      {"n", "integer", "x'01'", "BLOB"},
      {"f", "double precision", "x'02'", "BLOB"},
      {"t", "text", "x'41'", "BLOB"},
      {"vc", "character varying(8)", "x'41'", "BLOB"},
      {"b", "boolean", "x'01'", "BLOB"},
      {"u", "uuid", "x'a0eebc999c0b4ef8bb6d6bb9bd380a11'", "BLOB"},
      {"j", "jsonb", "x'7b7d'", "BLOB"},
      {"ts", "timestamp with time zone", "x'00'", "BLOB"},
      {"a", "integer[]", "x'7b7d'", "BLOB"},
      {"m", "mood", "x'6f6b'", "BLOB"},
      {"p", "positive", "x'05'", "BLOB"},
      {"bi", "bytea", "7", "INTEGER"},
      {"br", "bytea", "2.5", "REAL"},
      {"pr", "picture", "0.0", "REAL"},
      {"spi", "small_picture", "7", "INTEGER"},
  };
  // Four pieces of SQL that grow together, one entry per case, so that columns and values keep the
  // same order. Each entry starts with a comma because the id column comes before it.
  std::string to_columns;
  std::string from_columns;
  std::string from_values;
  std::string to_values;
  for (const auto& c : cases) {
    to_columns += std::string(", ") + c.column + " " + c.type;
    from_columns += std::string(", ") + c.column;
    // A CASE without ELSE gives NULL, which fits each column, so just rows 700 and 1500 are bad
    // and the warning must count 2. The second is the table's last row, so a look at the first
    // rows alone would miscount.
    from_values += std::string(", CASE WHEN i IN (700, 1500) THEN ") + c.bad + " END";
    // TO's own rows need only exist, to show whether they were deleted. NULL suits all the types,
    // and the CHECKs of the domains let it pass.
    to_values += ", NULL";
  }
  // Uri() logs in as kAppUser, so the types and the table are created under that role and belong
  // to the user the program connects as.
  Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + kTypes +
                                   "CREATE TABLE t (id bigint PRIMARY KEY" + to_columns +
                                   "); INSERT INTO t VALUES (1" + to_values + "), (2" + to_values +
                                   ");");
  test_support::MakeDatabase(folder_ / "unfit.sdb",
                             "CREATE TABLE t (id INTEGER PRIMARY KEY" + from_columns +
                                 "); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                 "FROM n WHERE i < 1500) INSERT INTO t SELECT i" +
                                 from_values + " FROM n;");
  // Taken after the setup and before the run, so that the two dumps differ only by what the
  // program did.
  const Lines before = Dump();

  // No install script is given, as TO already has its table. --yes answers the confirmation, so
  // only the program's own check can stop this run.
  const int status = Run({.arguments = {"--yes", "unfit.sdb", Uri()}});
  EXPECT_EQ(status, 1) << output_;
  // All the columns are wrong in one run, so this also proves that the program goes on after the
  // first misfit and reports each of them.
  for (const auto& c : cases) {
    EXPECT_TRUE(Shows(std::string("[WRN] Column '") + c.column + "' of the old table 't' holds 2 " +
                      c.storage + " values, which column '" + c.column + "' of table 't' (" +
                      c.type + ") can never take\n"))
        << c.column << " " << c.type << "\n"
        << output_;
  }
  EXPECT_TRUE(Shows("The conversion cannot succeed (see the warnings above); nothing was deleted."))
      << output_;
  // The word opens the line printed when a table is emptied, so its absence shows that the run
  // stopped before that step.
  EXPECT_FALSE(Shows("Truncating")) << output_;
  // Compares the relations, the rows and the sequences of public, so a change that the transcript
  // does not mention is caught too.
  EXPECT_EQ(Dump(), before);
}

// The URI's search_path names TO's schema: its tables are emptied and
// filled, its sequences continue above FROM's counters, and a table of the
// same name in public keeps its rows; a table that only public has is no
// table of TO.
TEST_F(PostgresValues, TheSearchPathOfTheUriChoosesTheSchemaThatIsFilled) {
  // The semicolon right after the opening of the raw string ends SET ROLE. Both schemas get a
  // table accounts with the same columns, so only the search path can tell them apart. The stale
  // row in app has id 1, which FROM uses as well, so the copy works only if that table is emptied
  // first.
  Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + R"sql(;
    CREATE SCHEMA app;
    CREATE TABLE public.accounts (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
                                  name text, balance double precision);
    INSERT INTO public.accounts (name) VALUES ('public one'), ('public two');
    CREATE TABLE public.motd (line text);
    INSERT INTO public.motd VALUES ('public motd');
    CREATE TABLE app.accounts (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
                               name text, balance double precision);
    INSERT INTO app.accounts (name) VALUES ('stale');
  )sql");
  // AUTOINCREMENT remembers the highest id ever given: once row 9 is deleted the largest id left
  // is 2, but the counter stays at 9. This is what lets the last check expect 10 and not 3. The
  // balances 0.1 and 5e-324 show whether a double arrives bit for bit.
  test_support::MakeDatabase(folder_ / "old.sdb", R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, balance REAL);
    INSERT INTO accounts VALUES (1, 'ada', 0.1), (2, 'brian', 5e-324), (9, 'closed', NULL);
    DELETE FROM accounts WHERE id = 9;
    CREATE TABLE motd (line TEXT);
    INSERT INTO motd VALUES ('from the old version');
  )sql");
  // public is outside the chosen schema, so all that it holds now, its sequences included, has to
  // be the same after the run.
  const Lines public_before = Dump("public");

  // %3D is an encoded equals sign, so the server receives the option -csearch_path=app. It is
  // joined with &, which relies on Uri() having a query part already.
  const int status =
      Run({.arguments = {"--yes", "old.sdb", Uri() + "&options=-csearch_path%3Dapp"}});
  EXPECT_EQ(status, 0) << output_;
  // public.motd exists, but it lies outside the search path, so motd must be reported as missing
  // and FROM's row of it left behind.
  EXPECT_TRUE(
      Shows("[WRN] The following tables do not exist in the new database and will not be "
            "transferred:\n[WRN] \tmotd\n"))
      << output_;
  // Two rows and no third: the stale one is gone and the closed account was never copied. The hex
  // digits are the bits of 0.1 and of 5e-324, the smallest double above zero.
  EXPECT_EQ(Rows("SELECT id, name, encode(float8send(balance), 'hex') FROM app.accounts "
                 "ORDER BY id"),
            (Lines{"1|ada|3fb999999999999a", "2|brian|0000000000000001"}));
  // The rows of public.accounts and public.motd are the ones that a copy into the wrong schema
  // would have replaced.
  EXPECT_EQ(Dump("public"), public_before);
  // The application's next account is above the closed one's id.
  EXPECT_EQ(
      Cluster().Value(database_, "INSERT INTO app.accounts (name) VALUES ('new') RETURNING id"),
      "10");
}

}  // namespace
