/*
 * Judges one value of a row against the description of the column that is to receive it, and
 * answers that the server refuses it, that it is stored changed, or nothing. JudgeValue first
 * applies KindRefusal, which AppendMariaLiteral also applies, then picks a judge by the value's
 * storage class. Later steps lean on that first check: a real reaches the integer rules only as a
 * whole number within int64. Numbers bound for a text column are written out and judged as text.
 * Where a value could earn both verdicts, the refusal is tested first or ends the search, so the
 * graver one is reported.
 */
#include "mariadb_engine/value_review.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "database/statement.h"
#include "mariadb_engine/time_text.h"
#include "mariadb_engine/value_text.h"

namespace {

struct Utf8 {
  bool valid = true;
  int64_t characters = 0;
  bool has_four_bytes = false;
};

// Walks the text one character at a time and stops at the first bad byte. The count and the
// four-byte flag then cover only what came before, so they mean something only while `valid`
// holds. Empty text is valid, with 0 characters.
Utf8 ReadUtf8(std::string_view text) {
  Utf8 read;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xc3 is 110 00011, so two bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                         : (lead >> 3) == 0x1e ? 4
                                                               : 0;
    // The length test comes before the following bytes are read, so a character cut off at the end
    // is invalid and nothing past the text is touched. Leads 0xc0 and 0xc1 could only spell ASCII
    // in two bytes.
    if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xc2) ||
        (length == 4 && lead > 0xf4)) {
      read.valid = false;
      return read;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        read.valid = false;
        return read;
      }
    }
    const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Overlong, or beyond U+10FFFF. A surrogate's three bytes pass: the
    // server takes them.
    if ((length == 3 && lead == 0xe0 && second < 0xa0) ||
        (length == 4 && lead == 0xf0 && second < 0x90) ||
        (length == 4 && lead == 0xf4 && second >= 0x90)) {
      read.valid = false;
      return read;
    }
    read.has_four_bytes = read.has_four_bytes || length == 4;
    ++read.characters;
    i += length;
  }
  return read;
}

bool IsUnsigned(const MariaColumnType& column) {
  return column.column_type.find("unsigned") != std::string::npos;
}

// The range of an integer type, as [low, high] of int64 (BIGINT UNSIGNED
// reaches beyond: every non-negative int64 fits it).
std::pair<int64_t, int64_t> IntegerRange(const MariaColumnType& column) {
  int bits = 64;
  if (column.data_type == "tinyint") {
    bits = 8;
  } else if (column.data_type == "smallint") {
    bits = 16;
  } else if (column.data_type == "mediumint") {
    bits = 24;
  } else if (column.data_type == "int" || column.data_type == "integer") {
    bits = 32;
  }
  // TINYINT UNSIGNED gives 2^8 - 1 = 255. The 64-bit types take their limits from numeric_limits,
  // as shifting a 64-bit one by 64 is undefined.
  if (IsUnsigned(column)) {
    return {0, bits == 64 ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>((uint64_t{1} << bits) - 1)};
  }
  if (bits == 64) {
    return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  }
  // MEDIUMINT gives 2^23 - 1 = 8388607, and -8388608 at the low end.
  const int64_t high = static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
  return {-high - 1, high};
}

std::string Shortest(double value, std::chars_format format = std::chars_format::general) {
  // Room for the fixed form: a double can have 309 digits before the point, and tiny ones need
  // over 300 zeros after it.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
  return std::string(buffer, result.ptr);
}

ValueVerdict Refused(std::string problem) {
  return {std::move(problem), true};
}

ValueVerdict Changed(std::string problem) {
  return {std::move(problem), false};
}

std::optional<ValueVerdict> JudgeInteger(const MariaColumnType& column, MariaKind kind,
                                         int64_t value) {
  const std::string shown = std::to_string(value);
  switch (kind) {
    case MariaKind::kInteger: {
      const auto [low, high] = IntegerRange(column);
      if (value < low || value > high) {
        return Refused("outside the range of " + column.column_type);
      }
      return std::nullopt;
    }
    case MariaKind::kBit: {
      // BIT(3) holds values below 1 << 3 = 8. From 63 bits on, a non-negative int64 fits without a
      // test, and the shift would reach the sign bit.
      const int64_t bits = column.precision.value_or(1);
      if (value < 0 || (bits < 63 && value >= (int64_t{1} << bits))) {
        return Refused("more than " + std::to_string(bits) + " bits");
      }
      return std::nullopt;
    }
    case MariaKind::kYear:
      // Tested before the range, which would otherwise refuse 1 to 99. 69 becomes 2069 and 70
      // becomes 1970; 0 passes both tests.
      if (value >= 1 && value <= 99) {
        return Changed("a two-digit year, read as " +
                       std::to_string(value < 70 ? 2000 + value : 1900 + value));
      }
      if (value != 0 && (value < 1901 || value > 2155)) {
        return Refused("outside YEAR's 1901 to 2155");
      }
      return std::nullopt;
    case MariaKind::kDecimal: {
      // DECIMAL(5,2) leaves 5 - 2 = 3 digits: 999 fits, 1000 does not. The minus sign is not
      // counted, and zero fits even where no digit is left, as in DECIMAL(2,2).
      const int64_t digits = column.precision.value_or(10) - column.scale.value_or(0);
      const std::size_t own = shown.size() - (value < 0 ? 1 : 0);
      if (value != 0 && static_cast<int64_t>(own) > digits) {
        return Refused("more than " + std::to_string(digits) + " digits before the point");
      }
      return std::nullopt;
    }
    case MariaKind::kFloat: {
      // The value is compared with its own round trip: 16777217 comes back from a float as
      // 16777216, and 9007199254740993 from a double as 9007199254740992.
      const bool single = column.data_type == "float";
      const bool exact = single ? static_cast<int64_t>(static_cast<float>(value)) == value &&
                                      std::fabs(static_cast<float>(value)) < 9.2e18F
                                : static_cast<double>(value) < 9.2e18 &&
                                      static_cast<int64_t>(static_cast<double>(value)) == value;
      if (!exact) {
        return Changed(std::string("rounded to the nearest ") + (single ? "FLOAT" : "DOUBLE"));
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<ValueVerdict> JudgeReal(const MariaColumnType& column, MariaKind kind,
                                      double value) {
  switch (kind) {
    case MariaKind::kInteger:
    case MariaKind::kBit:
    case MariaKind::kYear:
      // The cast loses nothing: KindRefusal has already turned away fractions, non-finite values
      // and those beyond int64.
      return JudgeInteger(column, kind, static_cast<int64_t>(value));
    case MariaKind::kDecimal: {
      const int64_t scale = column.scale.value_or(0);
      const int64_t digits = column.precision.value_or(10) - scale;
      // The shortest digits that read back as the value, so 0.1 counts as one decimal place and
      // not as its long binary expansion.
      const std::string exact = Shortest(std::fabs(value), std::chars_format::fixed);
      const std::size_t point = exact.find('.');
      const std::size_t fraction = point == std::string::npos ? 0 : exact.size() - point - 1;
      // As the column rounds it: the digits before the point may grow.
      char buffer[400];
      const auto rounded = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value),
                                         std::chars_format::fixed, static_cast<int>(scale));
      const std::string_view kept(buffer, static_cast<std::size_t>(rounded.ptr - buffer));
      const std::size_t before = kept.find('.') == std::string_view::npos ? kept.size()
                                                                           : kept.find('.');
      // 999.996 into DECIMAL(5,2) rounds to 1000.00, four digits against three, and is refused
      // although 999 would fit. A lone 0 before the point takes up no digit, which lets 0.5 into
      // DECIMAL(2,2).
      if (!(before == 1 && kept[0] == '0') && static_cast<int64_t>(before) > digits) {
        return Refused("more than " + std::to_string(digits) + " digits before the point");
      }
      if (static_cast<int64_t>(fraction) > scale) {
        return Changed("rounded to " + std::to_string(scale) + " decimal places");
      }
      return std::nullopt;
    }
    case MariaKind::kFloat:
      if (column.data_type == "float") {
        // Has to precede the cast below, since converting a double beyond float's range is
        // undefined.
        if (std::fabs(value) > std::numeric_limits<float>::max()) {
          return Refused("beyond FLOAT's range");
        }
        if (static_cast<double>(static_cast<float>(value)) != value) {
          return Changed("rounded to the nearest FLOAT");
        }
      }
      // -0.0 == 0 holds, so only the sign bit tells the two apart. This applies to DOUBLE as well
      // as FLOAT.
      if (value == 0 && std::signbit(value)) {
        return Changed("-0 stored as 0");
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ENUM's or SET's members, as COLUMN_TYPE lists them.
std::vector<std::string> Members(const std::string& column_type) {
  std::vector<std::string> members;
  std::size_t at = column_type.find('(');
  while (at != std::string::npos && at < column_type.size()) {
    // Finds the next opening quote, past the parenthesis or comma before it; without one the list
    // is at its end.
    at = column_type.find('\'', at);
    if (at == std::string::npos) {
      break;
    }
    std::string member;
    for (++at; at < column_type.size(); ++at) {
      if (column_type[at] == '\'') {
        // A doubled quote stands for a single one inside the member: enum('a','it''s') gives a and
        // it's.
        if (at + 1 < column_type.size() && column_type[at + 1] == '\'') {
          member += '\'';
          ++at;
          continue;
        }
        break;
      }
      member += column_type[at];
    }
    members.push_back(std::move(member));
    ++at;
  }
  return members;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view WithoutTrailingSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// The member `value` is stored as: exact (0), only as the collation
// compares (1), or none (-1), and which.
int MatchMember(const std::vector<std::string>& members, std::string_view value,
                bool case_blind, std::size_t* index) {
  // Two passes, so that an exact spelling later in the list wins over an earlier member that
  // matches only loosely. `index` is left alone when nothing matches.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i] == value) {
      *index = i;
      return 0;
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string_view trimmed = WithoutTrailingSpaces(value);
    if (members[i] == trimmed || (case_blind && SameIgnoringCase(members[i], trimmed))) {
      *index = i;
      return 1;
    }
  }
  return -1;
}

std::optional<ValueVerdict> JudgeMembers(const MariaColumnType& column, std::string_view text) {
  const std::vector<std::string> members = Members(column.column_type);
  // A collation with neither _bin nor _cs in its name, an empty name included, is taken to ignore
  // case.
  const bool case_blind = column.collation.find("_bin") == std::string::npos &&
                          column.collation.find("_cs") == std::string::npos;
  if (column.data_type == "enum") {
    std::size_t index = 0;
    const int match = MatchMember(members, text, case_blind, &index);
    if (match < 0) {
      return Refused("no member of " + column.column_type);
    }
    if (match > 0) {
      return Changed("stored as the member '" + members[index] + "'");
    }
    return std::nullopt;
  }
  // An empty SET value holds no member and needs no match. For ENUM, handled above, the empty text
  // has to match a member.
  if (text.empty()) {
    return std::nullopt;
  }
  bool changed = false;
  // The previous element's position among the members. With set('a','b'), "b,a" gives 1 then 0 and
  // "a,a" gives 0 twice; an index not above the previous one therefore marks a value that is
  // stored reordered or without its repeat.
  std::size_t last = 0;
  bool first = true;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // For the last element `comma` is npos, and substr cuts the huge count down to what is left. A
    // trailing comma yields an empty element, which is looked up like the others.
    const std::string_view element = text.substr(start, comma - start);
    std::size_t index = 0;
    const int match = MatchMember(members, element, case_blind, &index);
    if (match < 0) {
      std::string why = "'";
      why.append(element).append("' is no member of ").append(column.column_type);
      return Refused(why);
    }
    // Stored once each, in the members' order.
    changed = changed || match > 0 || (!first && index <= last);
    last = index;
    first = false;
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  if (changed) {
    return Changed("stored as the members are spelt, once each, in their order");
  }
  return std::nullopt;
}

// "YYYY-MM-DD HH:MM:SS" of an SQLite time text without an offset; nothing
// when it is no such text.
std::optional<std::string> WallClock(std::string_view text) {
  if (text.size() < 10) {
    return std::nullopt;
  }
  // 10 characters are a date and are filled up with midnight, 19 already have seconds, and lengths
  // from 11 to 18 give nothing. Anything longer is cut here and its tail checked below.
  std::string normal(text.substr(0, std::min<std::size_t>(text.size(), 19)));
  if (normal.size() == 10) {
    normal += " 00:00:00";
  }
  if (normal.size() != 19) {
    return std::nullopt;
  }
  if (normal[10] == 'T') {
    normal[10] = ' ';
  }
  for (std::size_t i = 0; i < normal.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(normal[i])) != 0;
    // 0 marks a place that has to hold a digit.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
    if (expected != 0 ? normal[i] != expected : !digit) {
      return std::nullopt;
    }
  }
  // The rest may be a fraction, and nothing else (an offset is the
  // server's to refuse).
  const std::string_view rest = text.substr(std::min<std::size_t>(text.size(), 19));
  if (!rest.empty() && (rest[0] != '.' || rest.find_first_not_of("0123456789", 1) !=
                                              std::string_view::npos)) {
    return std::nullopt;
  }
  return normal;
}

std::optional<ValueVerdict> JudgeTextInto(const MariaColumnType& column, MariaKind kind,
                                          std::string_view text) {
  if (kind == MariaKind::kText) {
    // Validity comes first, as the character count and the four-byte flag hold only for a text
    // read to its end.
    const Utf8 read = ReadUtf8(text);
    if (!read.valid) {
      return Refused("no valid UTF-8");
    }
    // Catches utf8 and utf8mb3 and lets utf8mb4 through.
    if (read.has_four_bytes && column.character_set.starts_with("utf8") &&
        column.character_set != "utf8mb4") {
      return Refused("a four-byte character, which " + column.character_set +
                     " cannot hold");
    }
    if (column.data_type == "enum" || column.data_type == "set") {
      return JudgeMembers(column, text);
    }
    // CHAR and VARCHAR are limited in characters, the other types in bytes: a two-byte character
    // counts once against the first and twice against the second.
    const bool counted_in_characters = column.data_type == "char" || column.data_type == "varchar";
    if (counted_in_characters && column.max_characters && read.characters > *column.max_characters) {
      return Refused("longer than " + std::to_string(*column.max_characters) + " characters");
    }
    if (!counted_in_characters && column.data_type != "json" && column.max_bytes &&
        static_cast<int64_t>(text.size()) > *column.max_bytes) {
      return Refused("longer than " + std::to_string(*column.max_bytes) + " bytes");
    }
    return std::nullopt;
  }
  const std::optional<OffsetTime> with_offset =
      kind == MariaKind::kDatetime || kind == MariaKind::kTimestamp ? SplitOffset(text)
                                                                    : std::nullopt;
  if (kind == MariaKind::kDatetime && with_offset) {
    return Changed("the offset " + with_offset->offset +
                   " dropped: stored as its wall-clock time");
  }
  // 2038-01-19 04:14:07+01:00 is 03:14:07 in UTC and so still fits. ToUtc's temporary string lives
  // until WallClock has returned its own copy, and a text WallClock cannot read gets no verdict.
  if (kind == MariaKind::kTimestamp) {
    // An offset's instant is stored in UTC: its range is UTC's.
    const std::optional<std::string> at = WallClock(with_offset ? ToUtc(*with_offset) : text);
    // Zero-padded texts of fixed width sort in the order of time, so comparing strings is enough.
    // The fraction is already cut off, so half a second past the upper limit passes.
    if (at && (*at < "1970-01-01 00:00:01" || *at > "2038-01-19 03:14:07")) {
      return Refused("outside TIMESTAMP's 1970-01-01 00:00:01 to 2038-01-19 03:14:07");
    }
  }
  return std::nullopt;
}

std::optional<ValueVerdict> JudgeBytes(const MariaColumnType& column, MariaKind kind,
                                       std::string_view bytes) {
  // A BLOB bound for a text column follows the text rules, the UTF-8 check included.
  if (kind == MariaKind::kText) {
    return JudgeTextInto(column, kind, bytes);
  }
  if (kind != MariaKind::kBinary) {
    return std::nullopt;
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (column.max_bytes && size > *column.max_bytes) {
    return Refused("longer than " + std::to_string(*column.max_bytes) + " bytes");
  }
  if (column.data_type == "binary" && column.max_bytes && size < *column.max_bytes) {
    return Changed("padded with zero bytes to " + std::to_string(*column.max_bytes));
  }
  return std::nullopt;
}

}  // namespace

std::optional<ValueVerdict> JudgeValue(const MariaColumnType& column,
                                       const Database_Statement& row, int value_column) {
  const MariaKind kind = KindOfMariaType(column.data_type);
  if (std::optional<std::string> never = KindRefusal(kind, row, value_column)) {
    return Refused(*never);
  }
  switch (row.ColumnType(value_column)) {
    case Database_Statement::Integer:
      // Judged as the digits AppendMariaLiteral writes for it, so 1234 is too long for VARCHAR(3).
      if (kind == MariaKind::kText) {
        return JudgeTextInto(column, kind, std::to_string(row.ColumnInt64(value_column)));
      }
      return JudgeInteger(column, kind, row.ColumnInt64(value_column));
    case Database_Statement::Real: {
      const double value = row.ColumnDouble(value_column);
      if (kind == MariaKind::kText) {
        return JudgeTextInto(column, kind, std::isfinite(value) ? Shortest(value) : "Infinity");
      }
      return JudgeReal(column, kind, value);
    }
    case Database_Statement::Text:
      return JudgeTextInto(column, kind, row.ColumnText(value_column));
    case Database_Statement::Blob:
      return JudgeBytes(column, kind, row.ColumnBlob(value_column));
    // NULL ends here: the column's description carries nothing on whether it takes one.
    default:
      return std::nullopt;
  }
}
