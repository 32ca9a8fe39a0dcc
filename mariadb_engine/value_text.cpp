/*
 * Sorts the server's column types into kinds and writes row values as SQL literals to suit them.
 * KindOfMariaType gives the kind, KindRefusal says what that kind never takes, and
 * AppendMariaLiteral appends the literal or throws. KindRefusal only reports, so a caller can ask
 * ahead of the write and get the same answer. The writers of numbers rely on it having run: they
 * cast to int64 or print digits without testing for fractions, infinities or NaN themselves.
 */
#include "mariadb_engine/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "database/exception.h"
#include "database/maria_connection.h"
#include "database/statement.h"
#include "mariadb_engine/time_text.h"

namespace {

// Reports the mismatch as a failed query and never returns, so no literal is written after it.
[[noreturn]] void Refuse(const std::string& why) {
  throw Database_QueryFailed(why, Database_ResultCode::Mismatch);
}

const char* FamilyName(MariaKind kind) {
  switch (kind) {
    case MariaKind::kInteger:
    case MariaKind::kBit:
    case MariaKind::kYear:
      return "an integer";
    case MariaKind::kDecimal:
      return "a DECIMAL";
    case MariaKind::kFloat:
      return "a floating-point";
    case MariaKind::kText:
      return "a text";
    case MariaKind::kBinary:
      return "a binary";
    case MariaKind::kTemporal:
    case MariaKind::kDatetime:
    case MariaKind::kTimestamp:
      return "a date or time";
    case MariaKind::kOther:
      break;
  }
  return "this";
}

// Doubles within int64's range whose value is an integer.
bool IsInt64Integral(double value) {
  // The upper bound is exclusive because 2^63 is a double while 2^63 - 1 is not: with <=, 2^63
  // would pass and its cast to int64 would be undefined.
  return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
         value < 9223372036854775808.0;
}

void AppendInteger(std::string& out, int64_t value) {
  // The longest int64, -9223372036854775808, takes 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

// The shortest digits that read back as `value` (finite), in `format`.
void AppendShortest(std::string& out, double value, std::chars_format format) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
  out.append(buffer, result.ptr);
}

std::string NonFiniteName(double value) {
  return std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
}

void AppendReal(std::string& out, const Database_MariaConnection& connection, double value,
                MariaKind kind) {
  // These kinds get the number as a text literal, an infinity or NaN by its name; the kinds below
  // get a bare number.
  if (kind == MariaKind::kText || kind == MariaKind::kOther) {
    std::string text;
    if (std::isfinite(value)) {
      AppendShortest(text, value, std::chars_format::general);
    } else {
      text = NonFiniteName(value);
    }
    connection.AppendLiteral(out, text);
    return;
  }
  switch (kind) {
    case MariaKind::kInteger:
    case MariaKind::kBit:
    case MariaKind::kYear:
      // Nothing is cut off, since KindRefusal lets only whole values within int64 come this far.
      AppendInteger(out, static_cast<int64_t>(value));
      return;
    case MariaKind::kDecimal:
      // Written without an exponent, the number is read by the server as an exact one: 0.1 stays
      // 0.1 and does not pass through a double.
      AppendShortest(out, value, std::chars_format::fixed);
      return;
    default: {
      // An approximate literal: with its exponent, the server reads it as
      // a double, correctly rounded, not as a DECIMAL first.
      const std::size_t at = out.size();
      AppendShortest(out, value, std::chars_format::scientific);
      // Searched from `at` on, since what `out` held before may contain an e of its own.
      if (out.find('e', at) == std::string::npos) {
        out += "e0";
      }
      return;
    }
  }
}

}  // namespace

bool IsTemporal(MariaKind kind) {
  return kind == MariaKind::kTemporal || kind == MariaKind::kDatetime ||
         kind == MariaKind::kTimestamp;
}

MariaKind KindOfMariaType(std::string_view data_type) {
  // Folding case first makes INT and int agree. The whole name has to match, so the caller passes
  // the bare type name: "int(10) unsigned" would end as kOther.
  std::string type;
  for (const char c : data_type) {
    type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* integer : {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"}) {
    if (type == integer) {
      return MariaKind::kInteger;
    }
  }
  if (type == "decimal" || type == "numeric" || type == "fixed") {
    return MariaKind::kDecimal;
  }
  if (type == "float" || type == "double" || type == "real" || type == "double precision") {
    return MariaKind::kFloat;
  }
  for (const char* text : {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "enum",
                           "set", "json"}) {
    if (type == text) {
      return MariaKind::kText;
    }
  }
  for (const char* binary : {"binary", "varbinary", "tinyblob", "blob", "mediumblob",
                             "longblob"}) {
    if (type == binary) {
      return MariaKind::kBinary;
    }
  }
  if (type == "date" || type == "time") {
    return MariaKind::kTemporal;
  }
  if (type == "datetime") {
    return MariaKind::kDatetime;
  }
  if (type == "timestamp") {
    return MariaKind::kTimestamp;
  }
  if (type == "year") {
    return MariaKind::kYear;
  }
  if (type == "bit") {
    return MariaKind::kBit;
  }
  // KindRefusal refuses nothing for this kind.
  return MariaKind::kOther;
}

std::optional<std::string> KindRefusal(MariaKind kind, const Database_Statement& row,
                                       int column) {
  const bool number_kind = kind == MariaKind::kInteger || kind == MariaKind::kBit ||
                           kind == MariaKind::kYear || kind == MariaKind::kDecimal ||
                           kind == MariaKind::kFloat;
  switch (row.ColumnType(column)) {
    case Database_Statement::Integer:
      if (IsTemporal(kind) || kind == MariaKind::kBinary) {
        return std::string(FamilyName(kind)) + " column takes no integer: " +
               std::to_string(row.ColumnInt64(column));
      }
      return std::nullopt;
    case Database_Statement::Real: {
      const double value = row.ColumnDouble(column);
      if (IsTemporal(kind) || kind == MariaKind::kBinary) {
        return std::string(FamilyName(kind)) + " column takes no floating-point number";
      }
      // Comes before the fraction test, which infinities and NaN fail too and which would report
      // them for the wrong reason.
      if (number_kind && !std::isfinite(value)) {
        return "MariaDB and MySQL store no " + NonFiniteName(value);
      }
      if ((kind == MariaKind::kInteger || kind == MariaKind::kBit || kind == MariaKind::kYear) &&
          !IsInt64Integral(value)) {
        std::string shown;
        AppendShortest(shown, value, std::chars_format::general);
        return "an integer column takes no fraction: " + shown;
      }
      return std::nullopt;
    }
    case Database_Statement::Blob:
      if (kind != MariaKind::kBinary && kind != MariaKind::kText && kind != MariaKind::kOther) {
        return std::string(FamilyName(kind)) + " column takes no BLOB";
      }
      return std::nullopt;
    // NULL and text pass for every kind; whether a text reads as a number or a date is left to the
    // server.
    default:
      return std::nullopt;
  }
}

void AppendMariaLiteral(std::string& out, const Database_MariaConnection& connection,
                        const Database_Statement& row, int column, MariaKind kind) {
  // Checked before anything is appended, so a refusal leaves `out` as it was.
  if (std::optional<std::string> refusal = KindRefusal(kind, row, column)) {
    Refuse(*refusal);
  }
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      out += "NULL";
      return;
    case Database_Statement::Integer:
      if (kind == MariaKind::kText) {
        connection.AppendLiteral(out, std::to_string(row.ColumnInt64(column)));
      } else {
        AppendInteger(out, row.ColumnInt64(column));
      }
      return;
    case Database_Statement::Real:
      AppendReal(out, connection, row.ColumnDouble(column), kind);
      return;
    case Database_Statement::Text:
      if (kind == MariaKind::kDatetime || kind == MariaKind::kTimestamp) {
        // "2024-02-29 10:00:00+02:00" becomes 10:00:00 for DATETIME and 08:00:00 for TIMESTAMP.
        // The server reads a TIMESTAMP literal in the session's time zone, so the UTC text names
        // the same instant only where that zone is UTC. A text without an offset falls through and
        // is sent as it stands.
        if (const std::optional<OffsetTime> time = SplitOffset(row.ColumnText(column))) {
          connection.AppendLiteral(out, kind == MariaKind::kDatetime ? time->wall : ToUtc(*time));
          return;
        }
      }
      connection.AppendLiteral(out, row.ColumnText(column));
      return;
    case Database_Statement::Blob:
      Database_MariaConnection::AppendBytes(out, row.ColumnBlob(column));
      return;
  }
  // Each case above returns, so only a storage class outside them gets here.
  Refuse("a value of an unknown storage class");
}
