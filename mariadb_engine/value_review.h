// The review of values for a MariaDB or MySQL TO: what each value of FROM
// becomes in its TO column, judged before anything is deleted. A value the
// server would refuse is a certain failure of the run; a value the column
// would store changed is warned about. Judged by the column's own
// description (information_schema), so that the review needs nothing of
// the server per value:
//
//   certain failures
//     - a storage class the column family never takes (value_text.h);
//     - an integer outside its type's range (TINYINT to BIGINT, UNSIGNED
//       included, BIT(n), YEAR), a number too large for DECIMAL(p,s)'s
//       digits before the point, a REAL beyond FLOAT's range, a fraction
//       into an integer column, an infinity or NaN into a number;
//     - a text (or a BLOB into a text column) that is no valid UTF-8, that
//       is longer than CHAR(n) or VARCHAR(n) in characters or than a TEXT
//       type's bytes, or that holds a four-byte character where the
//       column's character set is utf8mb3;
//     - a text into ENUM or SET that is no member, as the column's
//       collation compares them (a _ci collation regardless of case);
//     - a BLOB longer than BINARY(n), VARBINARY(n) or a BLOB type holds;
//     - a TIMESTAMP outside 1970-01-01 00:00:01 to 2038-01-19 03:14:07;
//   changes
//     - a REAL that FLOAT or DECIMAL(p,s) rounds, -0.0 (stored as 0), an
//       integer beyond 2^53 into DOUBLE (2^24 into FLOAT);
//     - a member of ENUM or SET matched only regardless of case (stored as
//       the member is spelt);
//     - a BLOB shorter than BINARY(n), which pads it with zero bytes;
//     - a two-digit year into YEAR (which reads 1 to 69 as 2001 to 2069,
//       70 to 99 as 1970 to 1999);
//     - a time with an offset into DATETIME, stored as its wall-clock time
//       (into TIMESTAMP it is the same instant, in UTC: no change).
// Dates and times are otherwise left to the server, which refuses each
// invalid one as the copy writes it, before anything is committed.

#ifndef VARNOK_MARIADB_ENGINE_VALUE_REVIEW_H_
#define VARNOK_MARIADB_ENGINE_VALUE_REVIEW_H_

#include <cstdint>
#include <optional>
#include <string>

class Database_Statement;

// A TO column as information_schema.COLUMNS describes it.
struct MariaColumnType {
  std::string data_type;    // DATA_TYPE: "varchar", "int", ...
  std::string column_type;  // COLUMN_TYPE: "varchar(3)", "int(10) unsigned", "enum('a','b')"
  std::optional<int64_t> max_characters;  // CHARACTER_MAXIMUM_LENGTH
  std::optional<int64_t> max_bytes;       // CHARACTER_OCTET_LENGTH
  std::optional<int64_t> precision;       // NUMERIC_PRECISION (BIT: its bits)
  std::optional<int64_t> scale;           // NUMERIC_SCALE
  std::string character_set;              // CHARACTER_SET_NAME, or empty
  std::string collation;                  // COLLATION_NAME, or empty
};

struct ValueVerdict {
  // What happens to the value ("longer than 3 characters").
  std::string problem;
  // The server refuses it (else: it stores it changed).
  bool certain = false;
};

// Nothing when the column takes the value as it is.
std::optional<ValueVerdict> JudgeValue(const MariaColumnType& column,
                                       const Database_Statement& row, int value_column);

#endif  // VARNOK_MARIADB_ENGINE_VALUE_REVIEW_H_
