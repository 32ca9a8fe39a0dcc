// How one value of FROM (an SQLite storage class) becomes the SQL literal
// that a MariaDB or MySQL column receives, exact wherever an exact form
// exists:
//
//   NULL    -> NULL, into every column.
//   INTEGER -> its decimal text (the server checks an integer type's range,
//              UNSIGNED included); into a date or time column (but YEAR) or
//              a binary one refused: the server would read it as another
//              value (20240102 as a date) or as bytes.
//   REAL    -> into DOUBLE and FLOAT, the shortest decimal that reads back
//              as the same double, as an approximate literal (1.5e0), so
//              that DOUBLE gets it bit for bit; into DECIMAL the same
//              digits as an exact literal (the column's scale may round
//              it: the review warns); into an integer column an integral
//              value as an integer, a fraction refused; into a text column
//              the shortest text; infinities and NaN, which MariaDB does
//              not store, refused but into a text column ("Infinity");
//              into a date, time or binary column refused.
//   TEXT    -> a string literal, the server parsing it as the column's
//              type does (dates, numbers, JSON, ENUM members); a time with
//              an offset (time_text.h), which the server refuses, goes into
//              DATETIME as its wall-clock time (the review warns) and into
//              TIMESTAMP as the same instant in UTC.
//   BLOB    -> a binary literal X'...', byte for byte, into a binary, text
//              or other column; into a number or a date refused (the
//              server would read the bytes as a number).
// A refusal is a Database_QueryFailed with code Mismatch that says why.

#ifndef VARNOK_MARIADB_ENGINE_VALUE_TEXT_H_
#define VARNOK_MARIADB_ENGINE_VALUE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

class Database_MariaConnection;
class Database_Statement;

// The families of column types a value is written for.
// kTemporal: DATE and TIME; DATETIME and TIMESTAMP have kinds of their own.
enum class MariaKind {
  kInteger,
  kDecimal,
  kFloat,
  kText,
  kBinary,
  kTemporal,
  kDatetime,
  kTimestamp,
  kYear,
  kBit,
  kOther
};

// DATE, TIME, DATETIME or TIMESTAMP.
bool IsTemporal(MariaKind kind);

// The family of a column by information_schema's DATA_TYPE (any letter
// case).
MariaKind KindOfMariaType(std::string_view data_type);

// Why a column of `kind` never takes column `column` of `row`, whatever
// the column's size (the refusals above); nothing when it may.
std::optional<std::string> KindRefusal(MariaKind kind, const Database_Statement& row, int column);

// Appends the literal for column `column` of `row` into a column of `kind`,
// texts quoted by `connection`. Throws the refusal above, `out` then left
// as it was.
void AppendMariaLiteral(std::string& out, const Database_MariaConnection& connection,
                        const Database_Statement& row, int column, MariaKind kind);

#endif  // VARNOK_MARIADB_ENGINE_VALUE_TEXT_H_
