/*
 * Turns SQLite column values into the text that PostgreSQL reads, steered by the value's storage
 * class and the kind of the target column. KindOfType reduces a type OID to that kind, and
 * CanEverTake answers from the class alone whether a value could fit. ValueText followed by
 * AppendCopyField, and AppendCopyValue in one step, produce the same COPY field, so a change to
 * the conversion rules belongs in both routes. A value that does not fit raises an exception,
 * while ShownValue renders values for display and refuses none.
 */
#include "postgres_engine/copy_value.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "database/exception.h"
#include "database/statement.h"

namespace {

// The OIDs of PostgreSQL's built-in types, fixed since their creation.
constexpr unsigned kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                   kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
                   kNumeric = 1700;

constexpr char kHex[] = "0123456789abcdef";

// Being noreturn, it can end functions that return a value, such as BooleanText and ValueText,
// without a return after the call.
[[noreturn]] void Refuse(const std::string& why) {
  throw Database_QueryFailed(why, Database_ResultCode::Mismatch);
}

std::string IntegerText(int64_t value) {
  return std::to_string(value);
}

// The shortest decimal that reads back as exactly `value`.
std::string ShortestText(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, and
  // to_chars adds no terminator.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Doubles within int64's range whose value is an integer: -2^63 <= v < 2^63.
bool IsInt64Integral(double value) {
  // The upper bound is strict because 2^63 itself is a double but not an int64, and casting it
  // would be undefined. -2^63 fits exactly. NaN and the infinities fail at isfinite.
  return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
         value < 9223372036854775808.0;
}

// The caller compares in the value's own type, so -0.0 counts as zero and gives "f", while 0.5 and
// NaN match neither flag and are refused.
std::string BooleanText(bool is_zero, bool is_one, const std::string& shown) {
  if (is_zero) {
    return "f";
  }
  if (is_one) {
    return "t";
  }
  Refuse("a boolean column takes only the numbers 0 and 1, not " + shown);
}

void AppendInteger(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

// As ShortestText, into `out`.
void AppendShortest(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += ShortestText(value);
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (result.ec == std::errc()) {
    out.append(buffer, result.ptr);
  }
}

// COPY's escapes of the text format; the runs between them go in whole.
void AppendEscaped(std::string& out, std::string_view text) {
  // `run` is the start of the bytes not yet copied. For a, tab, b the loop copies "a" at i = 1,
  // writes a backslash and "t", and sets run to 2; the append after the loop adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\t' && c != '\n' && c != '\r') {
      continue;
    }
    out.append(text.data() + run, i - run);
    out += '\\';
    out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// A bytea's hexadecimal form as a COPY field: its backslash escaped.
void AppendHexField(std::string& out, std::string_view bytes) {
  // Two backslashes and an x reach the output, which COPY reads back as \x. The bytes 01 AB become
  // \\x01ab; hex digits themselves need no escape.
  out += "\\\\x";
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  // Taken only after the resize, which may move the string's buffer.
  char* at = out.data() + start;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    *at++ = kHex[b >> 4];
    *at++ = kHex[b & 0x0f];
  }
}

std::string HexText(std::string_view bytes) {
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (char byte : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex without
    // this cast.
    const auto b = static_cast<unsigned char>(byte);
    text += kHex[b >> 4];
    text += kHex[b & 0x0f];
  }
  return text;
}

}  // namespace

ColumnKind KindOfType(unsigned type_oid) {
  switch (type_oid) {
    case kBool:
      return ColumnKind::kBoolean;
    case kInt2:
    case kInt4:
    case kInt8:
      return ColumnKind::kInteger;
    case kNumeric:
      return ColumnKind::kNumeric;
    case kFloat4:
    case kFloat8:
      return ColumnKind::kFloat;
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
      return ColumnKind::kText;
    case kBytea:
      return ColumnKind::kBytea;
    default:
      return ColumnKind::kOther;
  }
}

// False means ValueText would refuse every value of this class for this kind. True is no promise:
// an INTEGER may go to a boolean column, yet the value 2 is refused there. NULL and text are
// accepted for all kinds.
bool CanEverTake(ColumnKind kind, int storage_class) {
  switch (storage_class) {
    case Database_Statement::Integer:
    case Database_Statement::Real:
      return kind != ColumnKind::kBytea;
    case Database_Statement::Blob:
      return kind == ColumnKind::kBytea;
    default:
      return true;
  }
}

// Returns plain text without COPY escapes, and nullopt for NULL, which keeps NULL apart from an
// empty string. Text passes unchanged whatever the kind, leaving PostgreSQL to parse it.
std::optional<std::string> ValueText(const Database_Statement& row, int column, ColumnKind kind) {
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      return std::nullopt;
    case Database_Statement::Integer: {
      const int64_t value = row.ColumnInt64(column);
      if (kind == ColumnKind::kBoolean) {
        return BooleanText(value == 0, value == 1, IntegerText(value));
      }
      if (kind == ColumnKind::kBytea) {
        Refuse("an INTEGER does not fit a bytea column");
      }
      return IntegerText(value);
    }
    case Database_Statement::Real: {
      const double value = row.ColumnDouble(column);
      if (kind == ColumnKind::kBoolean) {
        return BooleanText(value == 0.0, value == 1.0, ShortestText(value));
      }
      if (kind == ColumnKind::kBytea) {
        Refuse("a REAL does not fit a bytea column");
      }
      // ShortestText would write 100000.0 as "1e+05", which PostgreSQL's integer input does not
      // accept; going through int64 gives "100000". A value such as 2.5 or 1e20 falls through and
      // keeps its floating-point form.
      if (kind == ColumnKind::kInteger && IsInt64Integral(value)) {
        return IntegerText(static_cast<int64_t>(value));
      }
      return ShortestText(value);
    }
    case Database_Statement::Text: {
      const std::string_view text = row.ColumnText(column);
      if (text.find('\0') != std::string_view::npos) {
        Refuse("the text holds a zero byte, which PostgreSQL cannot store");
      }
      return std::string(text);
    }
    case Database_Statement::Blob:
      if (kind != ColumnKind::kBytea) {
        Refuse("a BLOB fits only a bytea column");
      }
      return HexText(row.ColumnBlob(column));
  }
  Refuse("the value has no storage class that SQLite knows");
}

void AppendCopyField(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    // The NULL marker has a single backslash. A text value consisting of the same two characters
    // has its backslash doubled below, so the two stay distinct.
    out += "\\N";
    return;
  }
  for (char c : *text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// Writes straight into `out`, without the temporary string that ValueText needs for integers, text
// and blobs. Each refusal comes before the first append for this value, so `out` then still holds
// just what it had on entry, including earlier fields of an unfinished row. Separators between
// fields are up to the caller.
void AppendCopyValue(std::string& out, const Database_Statement& row, int column, ColumnKind kind) {
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      out += "\\N";
      return;
    case Database_Statement::Integer: {
      const int64_t value = row.ColumnInt64(column);
      if (kind == ColumnKind::kBoolean) {
        out += BooleanText(value == 0, value == 1, IntegerText(value));
      } else if (kind == ColumnKind::kBytea) {
        Refuse("an INTEGER does not fit a bytea column");
      } else {
        AppendInteger(out, value);
      }
      return;
    }
    case Database_Statement::Real: {
      const double value = row.ColumnDouble(column);
      if (kind == ColumnKind::kBoolean) {
        out += BooleanText(value == 0.0, value == 1.0, ShortestText(value));
      } else if (kind == ColumnKind::kBytea) {
        Refuse("a REAL does not fit a bytea column");
      } else if (kind == ColumnKind::kInteger && IsInt64Integral(value)) {
        AppendInteger(out, static_cast<int64_t>(value));
      } else {
        AppendShortest(out, value);
      }
      return;
    }
    case Database_Statement::Text: {
      const std::string_view text = row.ColumnText(column);
      if (text.find('\0') != std::string_view::npos) {
        Refuse("the text holds a zero byte, which PostgreSQL cannot store");
      }
      AppendEscaped(out, text);
      return;
    }
    case Database_Statement::Blob:
      if (kind != ColumnKind::kBytea) {
        Refuse("a BLOB fits only a bytea column");
      }
      AppendHexField(out, row.ColumnBlob(column));
      return;
  }
  Refuse("the value has no storage class that SQLite knows");
}

// `limit` counts bytes of the value, not of the result: quotes, doubled apostrophes and the
// trailing dots come on top. Numbers are never shortened.
std::string ShownValue(const Database_Statement& row, int column, std::size_t limit) {
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      return "NULL";
    case Database_Statement::Integer:
      return IntegerText(row.ColumnInt64(column));
    case Database_Statement::Real:
      return ShortestText(row.ColumnDouble(column));
    case Database_Statement::Text: {
      const std::string_view text = row.ColumnText(column);
      std::size_t cut = std::min(text.size(), limit);
      // Never in the middle of a UTF-8 sequence.
      while (cut < text.size() && cut > 0 &&
             (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
        --cut;
      }
      std::string shown = "'";
      for (char c : text.substr(0, cut)) {
        shown += c == '\'' ? "''" : c == '\0' ? "\\0" : std::string(1, c);
      }
      return shown + "'" + (cut < text.size() ? "..." : "");
    }
    case Database_Statement::Blob: {
      const std::string_view bytes = row.ColumnBlob(column);
      // Each byte takes two hex digits, so a limit of 4 shows two bytes: 01 AB FF becomes
      // x'01ab'... once substr(2) has removed HexText's \x prefix.
      const std::size_t cut = std::min(bytes.size(), limit / 2);
      return "x'" + HexText(bytes.substr(0, cut)).substr(2) + "'" +
             (cut < bytes.size() ? "..." : "");
    }
  }
  return "?";
}
