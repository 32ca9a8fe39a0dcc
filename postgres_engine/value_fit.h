// How one FROM value fares in one PostgreSQL column, judged on this side
// without the server: stored exactly, stored as something else (the
// operator is to be told before confirming), refused for certain (the run
// is to stop before anything is deleted), or a value only the server can
// judge (an enum, a domain's CHECK, a type this side does not parse).
//
// The value judged is the one the copy sends (copy_value.h): an INTEGER or
// REAL as its decimal text (an integral REAL into an integer type as an
// integer), a TEXT as it is. A storage class that the column never takes
// (CanEverTake) is not judged here: JudgeValue calls it exact.
//
// A value this side cannot read for certain (a number in a spelling the
// parsers here do not know, a date in another style than ISO 8601) is left
// to the server rather than refused: a refusal here is always a refusal
// there too.

#ifndef VARNOK_POSTGRES_ENGINE_VALUE_FIT_H_
#define VARNOK_POSTGRES_ENGINE_VALUE_FIT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The column types this side judges, by their base type; every other type
// is kOther, whose values the server judges.
enum class FitFamily {
  kBoolean,
  kSmallint,
  kInteger,
  kBigint,
  kNumeric,
  kReal,
  kDouble,
  kMoney,
  kText,
  kVarchar,
  kChar,
  kName,
  kBytea,
  kDate,
  kTime,
  kTimeTz,
  kTimestamp,
  kTimestampTz,
  kJson,
  kJsonb,
  kUuid,
  kInet,
  kCidr,
  kOther
};

// The family of a base type's OID (a domain's base type, not the domain).
FitFamily FamilyOfType(unsigned base_type_oid);

struct FitColumn {
  FitFamily family = FitFamily::kOther;
  // The base type's modifier as the catalog keeps it (atttypmod, or a
  // domain's typtypmod): -1 for none.
  int32_t typmod = -1;
  // Fractional digits a money value keeps (the server's lc_monetary).
  int money_digits = 2;
  // Whether the server must also see every value: a domain with a CHECK,
  // an enum, a type of kOther.
  bool server_checks = false;
};

// A FROM value, as SQLite holds it.
struct FromValue {
  int storage_class = 0;  // Database_Statement::Null, Integer, Real, Text or Blob
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // a TEXT's or BLOB's bytes
};

enum class FitOutcome { kExact, kWarned, kRefused };

// What happens to a value that is not stored exactly.
enum class FitChange {
  kNone,
  // refused
  kOutOfRange,
  kTooLong,
  kFraction,
  kNotZeroOrOne,
  kNotBoolean,
  kTimeDependent,
  kZeroByte,
  kInvalidUtf8,
  kNoSuchDate,
  kNoUuid,
  // warned
  kMoreDigits,
  kInexactReal,
  kInexactInteger,
  kNegativeZero,
  kOffsetDropped,
  kTimeDropped,
  kDuplicateKeys,
  kBlanksCut,
  kNameCut,
  kMoreSecondDigits,
};

struct Fit {
  FitOutcome outcome = FitOutcome::kExact;
  FitChange change = FitChange::kNone;
  // The value is to be shown to the server too (it is not refused here,
  // and the column's type has rules this side does not know, or the value
  // is in a form this side does not read).
  bool ask_server = false;
};

Fit JudgeValue(const FitColumn& column, const FromValue& value);

// False when JudgeValue calls every value of `storage_class` exact in
// `column` (a REAL into double precision, an INTEGER into bigint): the
// review then reads no such value.
bool JudgesEachValue(const FitColumn& column, int storage_class);

// The outcome of a change (kNone: exact).
FitOutcome OutcomeOf(FitChange change);

// What values of `change` are, as the review's line says it after "N values
// of the old table 't' " ("have more fractional digits than the column
// keeps"); the column's modifier fills in a length where the phrase has one.
std::string DescribeChange(FitChange change, const FitColumn& column, int64_t values);

#endif  // VARNOK_POSTGRES_ENGINE_VALUE_FIT_H_
