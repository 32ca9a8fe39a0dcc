// JudgeValue, this side's judgement of one FROM value against one column
// type: each family's edges, exact, changed, refused and left to the server,
// one case a row. The end-to-end review (tests/e2e/postgres_value_review_test)
// checks the same judgements against what the server really stores.

#include "postgres_engine/value_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "database/statement.h"

namespace {

// Modifiers as the catalog keeps them.
int32_t Length(int n) {
  // The catalog keeps a character type's declared length with 4 added, so varchar(3) becomes 7
  // here. The sum also keeps a real length apart from -1, the modifier of a column declared
  // without one.
  return n + 4;
}
// Precision goes into the upper 16 bits and scale into the low 11, then 4 is added to the whole.
// Numeric(5, 2) is 5 * 65536 + 2 + 4 = 327686. Whoever unpacks it must take the 4 off first, since
// the addition can carry into the bits above the scale.
int32_t Numeric(int precision, int scale) {
  // The mask keeps a negative scale from overwriting the precision: -1 & 0x7ff is 2047, so
  // Numeric(3, -1) is 196608 + 2047 + 4 = 198659. A reader has to extend the sign of those 11 bits
  // to get -1 back.
  return ((precision << 16) | (scale & 0x7ff)) + 4;
}

// The storage class tells which member holds the value, so each of these helpers sets the two
// together. The parameter is 64 bits wide, as SQLite's INTEGER is, so that cases just beyond a
// narrower column, such as 2147483648, arrive whole.
FromValue Int(int64_t value) {
  FromValue v;
  v.storage_class = Database_Statement::Integer;
  v.integer = value;
  return v;
}
// Passes negative zero and the infinities through unchanged. The sign of a zero matters to the
// cases: numeric loses it (kNegativeZero), while real and boolean take -0.0 as exact.
FromValue Real(double value) {
  FromValue v;
  v.storage_class = Database_Statement::Real;
  v.real = value;
  return v;
}
// Takes a view, so a text with a zero byte needs its length given: a bare literal "a\0b" would end
// after the a. The callers pass literals or the kName strings, which live until the program ends,
// so the bytes stay valid even in a table of cases that is returned by value.
FromValue Text(std::string_view value) {
  FromValue v;
  v.storage_class = Database_Statement::Text;
  v.bytes = value;
  return v;
}
// Fills the same member as Text; only the storage class tells a BLOB's bytes from a text that
// bytea's input syntax has yet to read.
FromValue Blob(std::string_view value) {
  FromValue v;
  v.storage_class = Database_Statement::Blob;
  v.bytes = value;
  return v;
}
// No value member is set: the storage class alone makes it a NULL.
FromValue Null() {
  FromValue v;
  v.storage_class = Database_Statement::Null;
  return v;
}

// kNone with ask_server false: exact; kNone with ask_server: the server's.
struct Case {
  // Printed with each failed expectation. All rows run through the same lines of the loops, so
  // this is what tells which one failed.
  const char* name;
  FitFamily family;
  // -1 stands for a column without a modifier. Unlike the lengths and the numeric modifiers, a
  // timestamp's precision is kept without the added 4, so the timestamp(0) rows give a plain 0.
  int32_t typmod;
  FromValue value;
  FitChange change;
  // Comes last and has a default, so that only rows left to the server need to spell it out.
  bool ask_server = false;
};

constexpr auto N = FitChange::kNone;
// Exact in a double column, but it has more significant bits than a float holds, so a real column
// must report kInexactReal.
constexpr double kPi = 3.141592653589793;
// The two sides of the limit of PostgreSQL's name type, which keeps 63 bytes and cuts what
// follows. The limit counts bytes, not characters; with ASCII letters the two agree.
const std::string kName63(63, 'n');
const std::string kName64(64, 'n');

// Built anew on each call and read by two tests: one holds JudgeValue to these rows, the other
// holds JudgesEachValue to them. A new row is therefore checked by both, and its expectation must
// be true of the column and value alone. The fields are positional, in the order of Case.
std::vector<Case> Cases() {
  using F = FitFamily;
  using C = FitChange;
  // Rounding comes before the range check: 999.995 in numeric(5,2) becomes 1000.00, which needs
  // four digits before the point where 5 - 2 = 3 are allowed, so it is out of range, while 999.994
  // becomes 999.99 and only loses a digit. Integers into floating point are exact up to 2^53
  // (double) or 2^24 (real); one more is the first that is not. Lengths count characters: "grü"
  // fits varchar(3) although it takes four bytes. Trailing zeros are no loss, so 12.500 keeps its
  // value.
  return {
      // integers: the ranges, REALs with and without a fraction, texts
      {"smallint max", F::kSmallint, -1, Int(32767), N},
      {"smallint max + 1", F::kSmallint, -1, Int(32768), C::kOutOfRange},
      {"smallint min - 1", F::kSmallint, -1, Int(-32769), C::kOutOfRange},
      {"integer max", F::kInteger, -1, Int(2147483647), N},
      {"integer max + 1", F::kInteger, -1, Int(2147483648LL), C::kOutOfRange},
      {"integer min", F::kInteger, -1, Int(-2147483648LL), N},
      {"integer min - 1", F::kInteger, -1, Int(-2147483649LL), C::kOutOfRange},
      {"bigint min", F::kBigint, -1, Int(std::numeric_limits<int64_t>::min()), N},
      {"bigint max", F::kBigint, -1, Int(std::numeric_limits<int64_t>::max()), N},
      {"numeric INTEGER", F::kNumeric, -1, Int(std::numeric_limits<int64_t>::max()), N},
      {"text REAL", F::kText, -1, Real(0.1), N},
      {"text INTEGER", F::kText, -1, Int(-1), N},
      {"integral REAL", F::kInteger, -1, Real(3.0), N},
      {"integral REAL beyond integer", F::kInteger, -1, Real(2147483648.0), C::kOutOfRange},
      {"REAL with a fraction", F::kBigint, -1, Real(2.5), C::kFraction},
      {"REAL beyond bigint", F::kBigint, -1, Real(1e19), C::kOutOfRange},
      {"REAL -2^63 into bigint", F::kBigint, -1, Real(-9223372036854775808.0), N},
      {"REAL infinity", F::kInteger, -1, Real(HUGE_VAL), C::kOutOfRange},
      {"text with blanks and a sign", F::kInteger, -1, Text(" +17 "), N},
      {"text beyond smallint", F::kSmallint, -1, Text("-32769"), C::kOutOfRange},
      {"text of 2^63 into bigint", F::kBigint, -1, Text("9223372036854775808"), C::kOutOfRange},
      {"text of -2^63 into bigint", F::kBigint, -1, Text("-9223372036854775808"), N},
      {"text of 30 digits", F::kBigint, -1, Text("123456789012345678901234567890"), C::kOutOfRange},
      {"text that is no integer", F::kInteger, -1, Text("12.0"), N, true},
      // boolean
      {"INTEGER 1", F::kBoolean, -1, Int(1), N},
      {"INTEGER 2", F::kBoolean, -1, Int(2), C::kNotZeroOrOne},
      {"INTEGER -1", F::kBoolean, -1, Int(-1), C::kNotZeroOrOne},
      {"REAL -0.0", F::kBoolean, -1, Real(-0.0), N},
      {"REAL 0.5", F::kBoolean, -1, Real(0.5), C::kNotZeroOrOne},
      {"text 't'", F::kBoolean, -1, Text("t"), N},
      {"text ' TRUE '", F::kBoolean, -1, Text(" TRUE "), N},
      {"text 'ye'", F::kBoolean, -1, Text("ye"), N},
      {"text 'of'", F::kBoolean, -1, Text("of"), N},
      {"text 'o'", F::kBoolean, -1, Text("o"), C::kNotBoolean},
      {"text 'truer'", F::kBoolean, -1, Text("truer"), C::kNotBoolean},
      {"text '10'", F::kBoolean, -1, Text("10"), C::kNotBoolean},
      {"text ''", F::kBoolean, -1, Text(""), C::kNotBoolean},
      // numeric
      {"numeric(5,2) 123.45", F::kNumeric, Numeric(5, 2), Real(123.45), N},
      {"numeric(5,2) 123.456", F::kNumeric, Numeric(5, 2), Real(123.456), C::kMoreDigits},
      {"numeric(5,2) 999.995 rounds beyond", F::kNumeric, Numeric(5, 2), Text("999.995"),
       C::kOutOfRange},
      {"numeric(5,2) 999.994", F::kNumeric, Numeric(5, 2), Text("999.994"), C::kMoreDigits},
      {"numeric(5,2) 1000", F::kNumeric, Numeric(5, 2), Int(1000), C::kOutOfRange},
      {"numeric(5,2) 12.500 keeps its value", F::kNumeric, Numeric(5, 2), Text("12.500"), N},
      {"numeric(5,2) 1.5e2", F::kNumeric, Numeric(5, 2), Text("1.5e2"), N},
      {"numeric(5,2) 0.001", F::kNumeric, Numeric(5, 2), Text("0.001"), C::kMoreDigits},
      {"numeric(5,2) Infinity", F::kNumeric, Numeric(5, 2), Real(HUGE_VAL), C::kOutOfRange},
      {"numeric(5,2) NaN", F::kNumeric, Numeric(5, 2), Text("NaN"), N},
      {"numeric(3,-1) 1234", F::kNumeric, Numeric(3, -1), Int(1230), N},
      {"numeric(3,-1) 1234 rounded", F::kNumeric, Numeric(3, -1), Int(1234), C::kMoreDigits},
      {"numeric 5e-324", F::kNumeric, -1, Real(5e-324), N},
      {"numeric -0.0", F::kNumeric, -1, Real(-0.0), C::kNegativeZero},
      {"numeric text -0.00", F::kNumeric, -1, Text("-0.00"), C::kNegativeZero},
      {"numeric text 0", F::kNumeric, -1, Text("0"), N},
      {"numeric(5,2) -0.0", F::kNumeric, Numeric(5, 2), Real(-0.0), C::kNegativeZero},
      {"numeric text of another spelling", F::kNumeric, -1, Text("1_000"), N, true},
      // money (two fractional digits)
      {"money 12.34", F::kMoney, -1, Text("12.34"), N},
      {"money 12.345", F::kMoney, -1, Text("12.345"), C::kMoreDigits},
      {"money REAL 12.345", F::kMoney, -1, Real(12.345), C::kMoreDigits},
      {"money 12.340", F::kMoney, -1, Text("12.340"), N},
      {"money integer", F::kMoney, -1, Int(12), N},
      {"money largest", F::kMoney, -1, Text("92233720368547758.07"), N},
      {"money beyond", F::kMoney, -1, Text("92233720368547758.08"), C::kOutOfRange},
      {"money with a sign", F::kMoney, -1, Text("$12.00"), N, true},
      // floating point
      {"double 2^53", F::kDouble, -1, Int(9007199254740992LL), N},
      {"double 2^53 + 1", F::kDouble, -1, Int(9007199254740993LL), C::kInexactInteger},
      {"double 2^63 - 1", F::kDouble, -1, Int(std::numeric_limits<int64_t>::max()),
       C::kInexactInteger},
      {"double -2^63", F::kDouble, -1, Int(std::numeric_limits<int64_t>::min()), N},
      {"double REAL", F::kDouble, -1, Real(kPi), N},
      {"double text", F::kDouble, -1, Text(" 1e300 "), N},
      {"double text beyond", F::kDouble, -1, Text("1e400"), N, true},
      {"real 2^24", F::kReal, -1, Int(16777216), N},
      {"real 2^24 + 1", F::kReal, -1, Int(16777217), C::kInexactInteger},
      {"real pi", F::kReal, -1, Real(kPi), C::kInexactReal},
      {"real 0.5", F::kReal, -1, Real(0.5), N},
      {"real 0.1", F::kReal, -1, Real(0.1), C::kInexactReal},
      {"real -0.0", F::kReal, -1, Real(-0.0), N},
      {"real infinity", F::kReal, -1, Real(-HUGE_VAL), N},
      {"real 1e300", F::kReal, -1, Real(1e300), C::kOutOfRange},
      {"real 1e-50", F::kReal, -1, Real(1e-50), N, true},
      // texts
      {"varchar(3) of three characters", F::kVarchar, Length(3), Text("grü"), N},
      {"varchar(3) of four", F::kVarchar, Length(3), Text("grüß"), C::kTooLong},
      {"varchar(3) with blanks beyond", F::kVarchar, Length(3), Text("ab    "), C::kBlanksCut},
      {"varchar(3) with a tab beyond", F::kVarchar, Length(3), Text("abc\t"), C::kTooLong},
      {"varchar(3) INTEGER", F::kVarchar, Length(3), Int(1234), C::kTooLong},
      {"varchar(3) REAL", F::kVarchar, Length(3), Real(0.5), N},
      {"varchar unbounded", F::kVarchar, -1, Text("long text"), N},
      {"char(2) with blanks beyond", F::kChar, Length(2), Text("ab  "), N},
      {"char(2) of three", F::kChar, Length(2), Text("abc"), C::kTooLong},
      {"name of 63 bytes", F::kName, -1, Text(kName63), N},
      {"name of 64 bytes", F::kName, -1, Text(kName64), C::kNameCut},
      {"text with a zero byte", F::kText, -1, Text(std::string_view("a\0b", 3)), C::kZeroByte},
      {"text of invalid UTF-8", F::kText, -1, Text("a\xc3("), C::kInvalidUtf8},
      {"text of an overlong form", F::kText, -1, Text("\xc0\xaf"), C::kInvalidUtf8},
      {"text of a surrogate", F::kText, -1, Text("\xed\xa0\x80"), C::kInvalidUtf8},
      {"text of four-byte UTF-8", F::kText, -1, Text("\xf0\x9f\x8e\x89"), N},
      // bytea
      {"bytea BLOB", F::kBytea, -1, Blob("\x01\x02"), N},
      {"bytea hex text", F::kBytea, -1, Text("\\x01 02"), N},
      {"bytea bad hex text", F::kBytea, -1, Text("\\xzz"), N, true},
      // dates and times
      {"date", F::kDate, -1, Text("2024-02-29"), N},
      {"date Feb 29 of no leap year", F::kDate, -1, Text("2023-02-29"), C::kNoSuchDate},
      {"date Feb 30", F::kDate, -1, Text("2024-02-30"), C::kNoSuchDate},
      {"date 1900-02-29", F::kDate, -1, Text("1900-02-29"), C::kNoSuchDate},
      {"date 2000-02-29", F::kDate, -1, Text("2000-02-29"), N},
      {"date month 13", F::kDate, -1, Text("2024-13-01"), C::kNoSuchDate},
      {"date with a time", F::kDate, -1, Text("2024-02-29 12:00:00"), C::kTimeDropped},
      {"date with midnight", F::kDate, -1, Text("2024-02-29 00:00:00"), N},
      {"date 'yesterday'", F::kDate, -1, Text("yesterday"), C::kTimeDependent},
      {"date ' Today '", F::kDate, -1, Text(" Today "), C::kTimeDependent},
      {"timestamptz 'NOW'", F::kTimestampTz, -1, Text("NOW"), C::kTimeDependent},
      {"time 'now'", F::kTime, -1, Text("now"), C::kTimeDependent},
      {"timestamp 'tomorrow 10:00'", F::kTimestamp, -1, Text("tomorrow 10:00"), C::kTimeDependent},
      {"timestamp of another style", F::kTimestamp, -1, Text("Feb 29 2024"), N, true},
      {"timestamp 'infinity'", F::kTimestamp, -1, Text("infinity"), N, true},
      {"timestamp with an offset", F::kTimestamp, -1, Text("2024-02-29 12:00:00+02"),
       C::kOffsetDropped},
      {"timestamp with -05:30", F::kTimestamp, -1, Text("2024-02-29T12:00:00 -05:30"),
       C::kOffsetDropped},
      {"timestamp with Z", F::kTimestamp, -1, Text("2024-02-29T12:00:00Z"), N},
      {"timestamp with +00:00", F::kTimestamp, -1, Text("2024-02-29 12:00:00+00:00"), N},
      {"timestamp hour 25", F::kTimestamp, -1, Text("2024-02-29 25:00:00"), C::kNoSuchDate},
      {"timestamp 24:00", F::kTimestamp, -1, Text("2024-02-29 24:00:00"), N, true},
      {"timestamp six digits", F::kTimestamp, -1, Text("2024-02-29 12:00:00.123456"), N},
      {"timestamp seven digits", F::kTimestamp, -1, Text("2024-02-29 12:00:00.1234567"),
       C::kMoreSecondDigits},
      {"timestamp(0) a fraction", F::kTimestamp, 0, Text("2024-02-29 12:00:00.5"),
       C::kMoreSecondDigits},
      {"timestamp(0) zeros", F::kTimestamp, 0, Text("2024-02-29 12:00:00.000"), N},
      {"timestamptz with an offset", F::kTimestampTz, -1, Text("2024-02-29 12:00:00+02"), N},
      {"time with an offset", F::kTime, -1, Text("12:00:00+02"), C::kOffsetDropped},
      {"timetz with an offset", F::kTimeTz, -1, Text("12:00:00+02"), N},
      {"time minute 60", F::kTime, -1, Text("12:60"), C::kNoSuchDate},
      {"date from an INTEGER", F::kDate, -1, Int(20240229), N, true},
      // JSON
      {"json object", F::kJson, -1, Text(R"({"a": [1, 2.5e-3, true, null], "b": "\u00e9"})"), N},
      {"json duplicate keys", F::kJson, -1, Text(R"({"a":1,"a":2})"), N},
      {"jsonb duplicate keys", F::kJsonb, -1, Text(R"({"a":1,"a":2})"), C::kDuplicateKeys},
      {"jsonb duplicate escaped keys", F::kJsonb, -1, Text(R"({"a":1,"\u0061":2})"),
       C::kDuplicateKeys},
      {"jsonb keys of nested objects", F::kJsonb, -1, Text(R"({"a":{"a":1},"b":{"a":2}})"), N},
      {"jsonb a key twice in a nested object", F::kJsonb, -1, Text(R"({"a":{"x":1,"x":2},"b":1})"),
       C::kDuplicateKeys},
      {"jsonb \\u0000", F::kJsonb, -1, Text(R"("\u0000")"), N, true},
      {"json unfinished", F::kJson, -1, Text(R"({"a": )"), N, true},
      {"json 01", F::kJson, -1, Text("01"), N, true},
      {"json REAL infinity", F::kJsonb, -1, Real(HUGE_VAL), N, true},
      {"json INTEGER", F::kJsonb, -1, Int(42), N},
      // uuid
      {"uuid", F::kUuid, -1, Text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), N},
      {"uuid in braces", F::kUuid, -1, Text("{A0EEBC999C0B4EF8BB6D6BB9BD380A11}"), N},
      {"uuid hyphens after each four", F::kUuid, -1,
       Text("a0ee-bc99-9c0b-4ef8-bb6d-6bb9-bd38-0a11"), N},
      {"uuid short", F::kUuid, -1, Text("a0eebc99"), C::kNoUuid},
      {"uuid with a blank", F::kUuid, -1, Text(" a0eebc999c0b4ef8bb6d6bb9bd380a11"), C::kNoUuid},
      {"uuid hyphen at the end", F::kUuid, -1, Text("a0eebc999c0b4ef8bb6d6bb9bd380a11-"),
       C::kNoUuid},
      // inet and cidr
      {"inet IPv4", F::kInet, -1, Text("192.168.0.1/24"), N},
      {"inet IPv6", F::kInet, -1, Text("2001:db8::1"), N},
      {"inet empty", F::kInet, -1, Text(""), N, true},
      {"inet leading zero", F::kInet, -1, Text("1.2.3.04"), N, true},
      {"cidr network", F::kCidr, -1, Text("10.1.0.0/16"), N},
      {"cidr host bits", F::kCidr, -1, Text("10.1.2.3/16"), N, true},
      // others, and NULL
      {"enum", F::kOther, -1, Text("happy"), N, true},
      {"NULL", F::kInteger, -1, Null(), N},
  };
}

// Needs no server: the expected judgements are those written in the table. Every row checks all
// three parts of a Fit, since kNone alone would not tell an exact value from one that is left to
// the server.
TEST(ValueFit, EachFamilyJudgesItsValuesAsTheServerWould) {
  for (const Case& c : Cases()) {
    FitColumn column;
    column.family = c.family;
    column.typmod = c.typmod;
    // Set just for the family that has no rules of its own here, whose values the server has to
    // check. Domains with a CHECK over a known family have their own test below.
    column.server_checks = c.family == FitFamily::kOther;
    const Fit fit = JudgeValue(column, c.value);
    // Compared as integers, so that a failure prints the enumerators' numbers; the row's name
    // follows.
    EXPECT_EQ(static_cast<int>(fit.change), static_cast<int>(c.change)) << c.name;
    // The table has no column for the outcome: it is derived from the expected change, which also
    // holds the two fields of one Fit to each other.
    EXPECT_EQ(static_cast<int>(fit.outcome), static_cast<int>(OutcomeOf(c.change))) << c.name;
    EXPECT_EQ(fit.ask_server, c.ask_server) << c.name;
  }
}

// The review reads no value of a storage class that JudgesEachValue rules
// out for a column: each such case must be exact.
TEST(ValueFit, AStorageClassThatIsNotReadIsExactInItsColumn) {
  // Counts the rows that really reach the expectations below. Without it the test would pass
  // untested if JudgesEachValue answered true for everything.
  int skipped = 0;
  for (const Case& c : Cases()) {
    FitColumn column;
    column.family = c.family;
    column.typmod = c.typmod;
    column.server_checks = c.family == FitFamily::kOther;
    // The question is put with the column and the storage class, without the value, so a false
    // answer must hold for every value of that class. REAL into double precision is such a pair;
    // INTEGER is not, because 2^53 + 1 would be changed unnoticed.
    if (!JudgesEachValue(column, c.value.storage_class)) {
      ++skipped;
      // Looks at the table's expectation instead of calling JudgeValue again; the test above
      // already ties the two together.
      EXPECT_EQ(static_cast<int>(c.change), static_cast<int>(FitChange::kNone)) << c.name;
      EXPECT_FALSE(c.ask_server) << c.name;
    }
  }
  // A lower bound, not the exact count, so that rows can be added without touching this line.
  EXPECT_GT(skipped, 5);
  FitColumn doubles;
  doubles.family = FitFamily::kDouble;
  EXPECT_FALSE(JudgesEachValue(doubles, Database_Statement::Real));
  // These two classes must be read even for the widest floating type: a large INTEGER may be
  // rounded, and a text may be one that only the server can settle, as 1e400 is in the table.
  EXPECT_TRUE(JudgesEachValue(doubles, Database_Statement::Integer));
  EXPECT_TRUE(JudgesEachValue(doubles, Database_Statement::Text));
  doubles.server_checks = true;  // a domain with a CHECK over double precision
  // The conversion is still exact, but the CHECK may refuse any value, so the class can no longer
  // be skipped.
  EXPECT_TRUE(JudgesEachValue(doubles, Database_Statement::Real));
}

// Three results for one varchar(4) domain: a value that fits and one that is merely changed both
// go on to the server, because its CHECK may still refuse them; one that is refused here does not,
// as the answer is already known.
TEST(ValueFit, ADomainWithACheckSendsEveryValueThatIsNotRefusedToTheServer) {
  FitColumn column;
  column.family = FitFamily::kVarchar;
  column.typmod = Length(4);
  column.server_checks = true;
  EXPECT_TRUE(JudgeValue(column, Text("ABCD")).ask_server);
  // Only blanks lie beyond the fourth character, so the text is cut to "AB" and two blanks. That
  // is a change and no refusal, hence the server is still asked.
  const Fit cut = JudgeValue(column, Text("AB     "));
  EXPECT_EQ(cut.change, FitChange::kBlanksCut);
  EXPECT_TRUE(cut.ask_server);
  // The fifth character is no blank, so nothing can be cut quietly: the value is refused without
  // asking.
  const Fit long_one = JudgeValue(column, Text("ABCDE"));
  EXPECT_EQ(long_one.change, FitChange::kTooLong);
  EXPECT_FALSE(long_one.ask_server);
  // NULL is settled here even when server_checks is set.
  EXPECT_FALSE(JudgeValue(column, Null()).ask_server);
}

// The number of fractional digits of money depends on the server's locale, so it is a property of
// the column and not a constant. The table's money rows leave the default and expect two digits;
// this test sets none and three.
TEST(ValueFit, MoneyKeepsTheServersNumberOfFractionalDigits) {
  FitColumn column;
  column.family = FitFamily::kMoney;
  column.money_digits = 0;
  EXPECT_EQ(JudgeValue(column, Text("12")).change, FitChange::kNone);
  EXPECT_EQ(JudgeValue(column, Text("12.5")).change, FitChange::kMoreDigits);
  // The same text 12.345 that has a digit too many in the table's money column is exact here, and
  // the limit moves to the fourth digit.
  column.money_digits = 3;
  EXPECT_EQ(JudgeValue(column, Text("12.345")).change, FitChange::kNone);
  EXPECT_EQ(JudgeValue(column, Text("12.3456")).change, FitChange::kMoreDigits);
}

// PostgreSQL's built-in types have fixed OIDs, so the literals hold on any server. A domain gets
// its OID when it is created and could not be listed this way, which is why the lookup goes by the
// base type.
TEST(ValueFit, TheFamilyOfATypeIsFoundByItsBaseTypesOid) {
  EXPECT_EQ(FamilyOfType(16), FitFamily::kBoolean);
  EXPECT_EQ(FamilyOfType(21), FitFamily::kSmallint);
  EXPECT_EQ(FamilyOfType(1700), FitFamily::kNumeric);
  EXPECT_EQ(FamilyOfType(700), FitFamily::kReal);
  EXPECT_EQ(FamilyOfType(790), FitFamily::kMoney);
  EXPECT_EQ(FamilyOfType(1043), FitFamily::kVarchar);
  EXPECT_EQ(FamilyOfType(1114), FitFamily::kTimestamp);
  EXPECT_EQ(FamilyOfType(3802), FitFamily::kJsonb);
  EXPECT_EQ(FamilyOfType(2950), FitFamily::kUuid);
  EXPECT_EQ(FamilyOfType(869), FitFamily::kInet);
  // A type without a family of its own is no error: it falls to kOther, and its values are left to
  // the server.
  EXPECT_EQ(FamilyOfType(1186), FitFamily::kOther);  // interval: the server's
}

// The phrase follows the count that leads it: "1 value ... is", "2 values
// ... are".
TEST(ValueFit, APhraseIsTheColumnsOwnAndAgreesWithItsCount) {
  // One column serves all the phrases, also those of changes that a varchar cannot have.
  FitColumn column;
  column.family = FitFamily::kVarchar;
  column.typmod = Length(12);
  // The phrase begins at its verb, since the caller puts the count and the noun before it. The
  // length is the declared one: the modifier is 16, and the 4 has to come off again to give 12.
  EXPECT_EQ(DescribeChange(FitChange::kTooLong, column, 2),
            "are longer than the column's 12 characters");
  EXPECT_EQ(DescribeChange(FitChange::kTooLong, column, 1),
            "is longer than the column's 12 characters");
  EXPECT_EQ(DescribeChange(FitChange::kNotBoolean, column, 1),
            "is a text that PostgreSQL does not read as a truth value");
  // The verb is not always a form of "to be": here the count chooses between "have" and "has", so
  // a caller cannot add the verb itself.
  EXPECT_EQ(DescribeChange(FitChange::kMoreDigits, column, 3),
            "have more fractional digits than the column keeps");
  EXPECT_EQ(DescribeChange(FitChange::kMoreDigits, column, 1),
            "has more fractional digits than the column keeps");
}

}  // namespace
