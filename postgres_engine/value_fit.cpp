/*
 * Foretells what a PostgreSQL column does with a value of FROM: keep it, store something else, or
 * refuse it. JudgeValue is the entry for one value: it checks a text's bytes, then JudgeByFamily
 * and JudgeText pick the judge for the column's family, which FamilyOfType finds from the type's
 * OID. The judges answer through Exact, Changed or AskServer, the last for forms they do not
 * model. OutcomeOf sorts a change into refused or warned, DescribeChange words it, and
 * JudgesEachValue tells beforehand whether a column's values of one storage class need judging. No
 * state is kept between calls.
 */
#include "postgres_engine/value_fit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "database/statement.h"
#include "postgres_engine/date_time_text.h"
#include "postgres_engine/json_text.h"
#include "postgres_engine/text_chars.h"

using pg_text::IsDigit;
using pg_text::IsHex;
using pg_text::IsSpace;
using pg_text::Lower;
using pg_text::SameLetters;
using pg_text::Trimmed;

namespace {

constexpr int kInteger = Database_Statement::Integer, kReal = Database_Statement::Real,
              kText = Database_Statement::Text, kBlob = Database_Statement::Blob;

// The OIDs of PostgreSQL's built-in types, fixed since their creation.
constexpr unsigned kBoolOid = 16, kByteaOid = 17, kNameOid = 19, kInt8Oid = 20, kInt2Oid = 21,
                   kInt4Oid = 23, kTextOid = 25, kJsonOid = 114, kCidrOid = 650, kFloat4Oid = 700,
                   kFloat8Oid = 701, kMoneyOid = 790, kInetOid = 869, kBpcharOid = 1042,
                   kVarcharOid = 1043, kDateOid = 1082, kTimeOid = 1083, kTimestampOid = 1114,
                   kTimestampTzOid = 1184, kTimeTzOid = 1266, kNumericOid = 1700, kUuidOid = 2950,
                   kJsonbOid = 3802;

// A typmod's header (VARHDRSZ), which length and numeric modifiers include.
constexpr int32_t kModifierHeader = 4;
// The bytes a name keeps (NAMEDATALEN - 1).
constexpr std::size_t kNameBytes = 63;
// Decimal exponents beyond this are the server's to judge (numeric's input
// refuses some of them).
constexpr int64_t kLargestExponent = 1000;

Fit Exact() {
  return {};
}
// The outcome is derived from the change by OutcomeOf, so the two cannot contradict each other.
Fit Changed(FitChange change) {
  return {OutcomeOf(change), change, false};
}
// kExact is only provisional here: ask_server marks the judgement as open, and a caller has to
// look at it before relying on the outcome.
Fit AskServer() {
  return {FitOutcome::kExact, FitChange::kNone, true};
}

// What a text holds that PostgreSQL cannot store.
enum class TextFault { kNone, kZeroByte, kInvalidUtf8 };

// One pass over the text, eight ASCII bytes at a time where it can.
TextFault FaultOfText(std::string_view text) {
  // Taking 1 from each byte sets a high bit where the byte was zero: 0x00 becomes 0xff, while 0x41
  // becomes 0x40. Bytes that had the high bit already are ruled out by the first half of the test.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A word is loaded only while eight bytes remain. The tail, and a word with a zero or
    // non-ASCII byte, take the path below one character at a time, and the fast path is tried
    // again after each.
    if (i + 8 <= n) {
      uint64_t word = 0;
      // Copied rather than read through a cast pointer, because text.data() + i need not be
      // aligned for a uint64_t. Byte order does not matter to the test.
      std::memcpy(&word, text.data() + i, sizeof word);
      // No byte with its high bit set, and no zero byte.
      if ((word & kHighBits) == 0 && ((word - kOnes) & ~word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) {
      return TextFault::kZeroByte;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    uint32_t code = 0;
    // The lead byte gives the length and the first bits of the code. 0xc0 and 0xc1 are left out
    // because they could only begin overlong forms of ASCII; a stray continuation byte (0x80 to
    // 0xbf) ends in the last branch too.
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
      code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      code = c & 0x07;
    } else {
      return TextFault::kInvalidUtf8;
    }
    // A sequence cut off by the end of the text. This has to come before the loop, which reads
    // text[i + k] unchecked.
    if (i + length > n) {
      return TextFault::kInvalidUtf8;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        return TextFault::kInvalidUtf8;
      }
      // Each continuation byte adds six bits: e2 82 ac gives 2, then 2 x 64 + 2 = 130, then 130 x
      // 64 + 44 = 8364, which is U+20AC.
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff)) {
      return TextFault::kInvalidUtf8;
    }
    i += length;
  }
  return TextFault::kNone;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which equals the characters only in
// valid UTF-8. JudgeValue has run FaultOfText on a TEXT before this is reached, and the text of a
// number is ASCII.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }
  return count;
}

// The byte offset of character `index` (which exists) of valid UTF-8.
std::size_t OffsetOfCharacter(std::string_view text, std::size_t index) {
  // Characters that began before the current byte. In "aéb" the two bytes of é count once, so
  // character 2 is found at offset 3.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      if (seen == index) {
        return i;
      }
      ++seen;
    }
  }
  return text.size();
}

// The shortest decimal that reads back as exactly `value`, as the copy
// writes a REAL.
std::string Shortest(double value) {
  // to_chars would write "nan" and "inf"; these are the spellings PostgreSQL itself shows.
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  // The longest results, such as -2.2250738585072014e-308, have 24 characters, so the call cannot
  // run out of room and result.ec is not looked at. No terminator is written, hence the end taken
  // from result.ptr.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// True when the cast to int64_t is defined and loses nothing. The upper bound is exclusive because
// 2^63 is a double but not an int64_t, while -2^63 is both; isfinite is needed since trunc leaves
// an infinity equal to itself.
bool IsInt64Integral(double value) {
  return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
         value < 9223372036854775808.0;
}

// The text the copy sends for an INTEGER or REAL (copy_value.h).
std::string NumberText(const FromValue& value, bool into_integer) {
  if (value.storage_class == kInteger) {
    return std::to_string(value.integer);
  }
  if (into_integer && IsInt64Integral(value.real)) {
    return std::to_string(static_cast<int64_t>(value.real));
  }
  return Shortest(value.real);
}

// ------------------------------------------------------------ integers

struct IntegerRange {
  int64_t min;
  int64_t max;
};

// The default is bigint, whose range is all of int64_t, so JudgeIntegerValue finds nothing to
// refuse there.
IntegerRange RangeOf(FitFamily family) {
  switch (family) {
    case FitFamily::kSmallint:
      return {-32768, 32767};
    case FitFamily::kInteger:
      return {-2147483648LL, 2147483647LL};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

Fit JudgeIntegerValue(int64_t value, FitFamily family) {
  const IntegerRange range = RangeOf(family);
  return value < range.min || value > range.max ? Changed(FitChange::kOutOfRange) : Exact();
}

// A text as the integer types' input reads it: blanks around an optional
// sign and decimal digits. Anything else is the server's to judge.
Fit JudgeIntegerText(std::string_view text, FitFamily family) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return AskServer();
  }
  // The magnitude is gathered unsigned, so that 2^63 fits, which no positive int64_t holds.
  constexpr uint64_t kLargestMagnitude = uint64_t{1} << 63;  // of -2^63
  uint64_t magnitude = 0;
  bool beyond = false;
  for (char c : text) {
    if (!IsDigit(c)) {
      return AskServer();
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying: magnitude x 10 + digit stays within 2^63 exactly when magnitude
    // is at most (2^63 - digit) / 10. Once beyond, the loop still runs on, since a later character
    // that is no digit makes the text the server's to judge instead.
    beyond = beyond || magnitude > (kLargestMagnitude - digit) / 10;
    if (!beyond) {
      magnitude = magnitude * 10 + digit;
    }
  }
  const IntegerRange range = RangeOf(family);
  // The negative side reaches one further: "-32768" fits a smallint and "32768" does not. The
  // minimum is negated as unsigned because -INT64_MIN would overflow.
  const uint64_t limit =
      negative ? uint64_t{0} - static_cast<uint64_t>(range.min) : static_cast<uint64_t>(range.max);
  return beyond || magnitude > limit ? Changed(FitChange::kOutOfRange) : Exact();
}

Fit JudgeInteger(const FromValue& value, FitFamily family) {
  switch (value.storage_class) {
    case kInteger:
      return JudgeIntegerValue(value.integer, family);
    case kReal:
      if (IsInt64Integral(value.real)) {
        return JudgeIntegerValue(static_cast<int64_t>(value.real), family);
      }
      // A finite value with a fraction, such as 2.5, is told apart from one that is merely too
      // large, such as 1e19. NaN and the infinities count as out of range.
      return std::isfinite(value.real) && std::trunc(value.real) != value.real
                 ? Changed(FitChange::kFraction)
                 : Changed(FitChange::kOutOfRange);
    // Only a TEXT gets here, as JudgeValue returns early for NULL and a BLOB.
    default:
      return JudgeIntegerText(value.bytes, family);
  }
}

// ------------------------------------------------------------ decimals

// A decimal number: (-)digits x 10^exponent, the digits without leading or
// trailing zeros (none for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool infinite = false;
  bool nan = false;
};

// numeric's input: blanks, a sign, digits with a point, an exponent, or
// NaN and the infinities. False for anything else.
bool ParseDecimal(std::string_view text, Decimal& out, bool allow_exponent) {
  text = Trimmed(text);
  // Clears what an earlier reading left. After a false return `out` may still hold a sign, so it
  // means something only when the result is true.
  out = Decimal();
  // Tested before a sign is taken, so "-nan" finds no digits further down and goes to the server.
  if (SameLetters(text, "nan")) {
    out.nan = true;
    return true;
  }
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (SameLetters(text, "infinity") || SameLetters(text, "inf")) {
    out.infinite = true;
    return true;
  }
  std::string digits;
  // How many digits stand before the point, -1 while none was seen. A second point ends the loop
  // and then fails as not being an exponent's letter.
  int64_t point = -1;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      digits += text[i];
    } else if (text[i] == '.' && point < 0) {
      point = static_cast<int64_t>(digits.size());
    } else {
      break;
    }
  }
  // No digits at all ("", "." or a lone sign), or more than 2000 of them, which are left to the
  // server like large exponents.
  if (digits.empty() || digits.size() > 2 * kLargestExponent) {
    return false;
  }
  int64_t exponent = 0;
  if (i < text.size()) {
    if (!allow_exponent || Lower(text[i]) != 'e') {
      return false;
    }
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative_exponent = text[i] == '-';
      ++i;
    }
    if (i == text.size()) {
      return false;
    }
    for (; i < text.size(); ++i) {
      if (!IsDigit(text[i])) {
        return false;
      }
      exponent = exponent * 10 + (text[i] - '0');
      // Checked at every digit, so the exponent cannot overflow however long its text is.
      if (exponent > kLargestExponent) {
        return false;
      }
    }
    exponent = negative_exponent ? -exponent : exponent;
  }
  if (point < 0) {
    point = static_cast<int64_t>(digits.size());
  }
  // value = 0.digits x 10^point x 10^exponent = digits x 10^(point - size + exponent)
  exponent += point - static_cast<int64_t>(digits.size());
  // Zeros at both ends are stripped, each trailing one raising the exponent. "0012.50" has the
  // digits 001250 and the point after 4, so the exponent is 4 - 6 = -2; positions 2 to 4 are kept,
  // giving 125 and exponent -1, which is 12.5.
  const std::size_t first = digits.find_first_not_of('0');
  // Zero has no digits, but `negative` stays as read: that is how the callers recognize "-0".
  if (first == std::string::npos) {
    out.digits.clear();
    out.exponent = 0;
    return true;
  }
  std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<int64_t>(digits.size() - 1 - last);
  out.digits = digits.substr(first, last - first + 1);
  out.exponent = exponent;
  return true;
}

// Digits of `value` rounded (half away from zero) to units of 10^-scale:
// how many digits that integer has, and whether rounding changed the value.
struct Rounded {
  int64_t digit_count = 0;
  bool changed = false;
};

// Works on the digits alone, so no precision is lost however long the number is. The value must be
// finite, since an infinity has no digits and would pass for zero.
Rounded RoundToScale(const Decimal& value, int64_t scale) {
  Rounded rounded;
  if (value.digits.empty()) {
    return rounded;
  }
  const auto size = static_cast<int64_t>(value.digits.size());
  // Digits of the value at or above the unit 10^-scale.
  const int64_t kept = size + value.exponent + scale;
  // Nothing lies below the unit, so nothing is rounded. The count includes zeros that the scale
  // adds: 0.001 at scale 5 is 100 units, and 1 - 3 + 5 = 3 digits.
  if (kept >= size) {
    rounded.digit_count = kept;
    return rounded;
  }
  // The digits have no trailing zeros, so whatever is cut off here contains a nonzero digit.
  rounded.changed = true;
  // Less than a tenth of a unit, which rounds to zero: 0.001 at scale 1 gives 1 - 3 + 1 = -1.
  if (kept < 0) {
    return rounded;
  }
  const bool up = value.digits[static_cast<std::size_t>(kept)] >= '5';
  // The first digit is the one just below the unit, so rounding yields either 1 or nothing: 0.05
  // at scale 1 becomes 0.1, one digit.
  if (kept == 0) {
    rounded.digit_count = up ? 1 : 0;
    return rounded;
  }
  rounded.digit_count = kept;
  // Rounding up adds a digit only if all the kept ones are nines. When the whole number is nines,
  // the search returns npos, which also compares as large enough.
  if (up && value.digits.find_first_not_of('9') >= static_cast<std::size_t>(kept)) {
    ++rounded.digit_count;  // 9.99 -> 10.0
  }
  return rounded;
}

Fit JudgeNumericText(std::string_view text, int32_t typmod) {
  Decimal value;
  if (!ParseDecimal(text, value, true)) {
    return AskServer();
  }
  // NaN is taken whatever the precision, unlike the infinities below.
  if (value.nan) {
    return Exact();
  }
  // Without a modifier numeric keeps each digit read here and the infinities too, so only the sign
  // of a zero can be lost.
  if (typmod < kModifierHeader) {
    return value.negative && value.digits.empty() && !value.infinite
               ? Changed(FitChange::kNegativeZero)
               : Exact();
  }
  if (value.infinite) {
    return Changed(FitChange::kOutOfRange);
  }
  // The modifier holds the precision above bit 16 and the scale in the low 11 bits as a signed
  // number. numeric(5,2) has typmod 327686; less 4 that is 5 x 65536 + 2. The xor and the
  // subtraction extend the sign: 0x7fd becomes -3.
  const int32_t modifier = typmod - kModifierHeader;
  const int64_t precision = (modifier >> 16) & 0xffff;
  const int64_t scale = ((modifier & 0x7ff) ^ 1024) - 1024;
  const Rounded rounded = RoundToScale(value, scale);
  // The range is judged after rounding and before the loss of digits: 999.995 in numeric(5,2)
  // rounds to 1000.00, six digits against five, and is refused rather than just rounded.
  if (rounded.digit_count > precision) {
    return Changed(FitChange::kOutOfRange);
  }
  if (rounded.changed) {
    return Changed(FitChange::kMoreDigits);
  }
  // A number that rounds to zero, such as -0.001, was already reported for its digits; this is a
  // zero written with a minus.
  return value.negative && value.digits.empty() ? Changed(FitChange::kNegativeZero) : Exact();
}

// money's input in its plain form (a sign, digits, a point); money keeps
// `fraction_digits` and rounds at the first digit beyond them. Other
// forms (a currency sign, separators, parentheses) are the server's.
Fit JudgeMoneyText(std::string_view text, int fraction_digits) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Units of the last kept digit; money is a 64-bit integer of them.
  constexpr uint64_t kLargestUnits = uint64_t{1} << 63;
  uint64_t units = 0;
  // Digits seen after the point, -1 until the point itself. A second point is no digit and goes to
  // the server.
  int fraction = -1;
  bool any_digit = false;
  bool changed = false;
  bool round_up = false;
  for (char c : text) {
    if (c == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (!IsDigit(c)) {
      return AskServer();
    }
    any_digit = true;
    // Digits beyond those money keeps are not added to the units. The first of them decides the
    // rounding, and any that is not zero marks a change: with two digits kept, "1.230" is exact
    // and "1.235" rounds up.
    if (fraction >= fraction_digits) {
      if (fraction == fraction_digits) {
        round_up = c >= '5';
      }
      changed = changed || c != '0';
      ++fraction;
      continue;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as in JudgeIntegerText, so units never exceeds 2^63.
    if (units > (kLargestUnits - digit) / 10) {
      return Changed(FitChange::kOutOfRange);
    }
    units = units * 10 + digit;
    if (fraction >= 0) {
      ++fraction;
    }
  }
  if (!any_digit) {
    return AskServer();
  }
  // Fills up missing fractional digits, so that the units are of the last kept one: with two
  // digits kept, "12.5" goes from 125 to 1250, and "12" from 12 to 1200.
  for (int f = fraction < 0 ? 0 : std::min(fraction, fraction_digits); f < fraction_digits; ++f) {
    if (units > kLargestUnits / 10) {
      return Changed(FitChange::kOutOfRange);
    }
    units *= 10;
  }
  // Only a negative amount may reach 2^63 units. The rounding is added before the comparison,
  // since it can push an amount over the limit.
  const uint64_t limit = negative ? kLargestUnits : kLargestUnits - 1;
  if (units + (round_up ? 1 : 0) > limit) {
    return Changed(FitChange::kOutOfRange);
  }
  return changed ? Changed(FitChange::kMoreDigits) : Exact();
}

// ------------------------------------------------------------ floating point

bool ReadFloat(std::string_view text, double& out) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text has to be used up, so "1.5x" is not a number here. A value beyond the type's
  // range is false as well, and so goes to the server when it comes from a TEXT.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ReadFloat(std::string_view text, float& out) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool DoubleHoldsExactly(int64_t value) {
  const auto rounded = static_cast<double>(value);
  // The bound comes first because INT64_MAX rounds up to 2^63, and casting that back would be
  // undefined. 9007199254740993 comes back as 9007199254740992, so it is not held exactly.
  return rounded < 9223372036854775808.0 && static_cast<int64_t>(rounded) == value;
}

// The same test for 24 bits of precision: 16777216 is held, 16777217 is not.
bool FloatHoldsExactly(int64_t value) {
  const auto rounded = static_cast<float>(value);
  return rounded < 9223372036854775808.0F && static_cast<int64_t>(rounded) == value;
}

Fit JudgeFloat(const FromValue& value, FitFamily family) {
  const bool four_bytes = family == FitFamily::kReal;
  switch (value.storage_class) {
    case kInteger:
      return (four_bytes ? FloatHoldsExactly(value.integer) : DoubleHoldsExactly(value.integer))
                 ? Exact()
                 : Changed(FitChange::kInexactInteger);
    case kReal: {
      // An 8-byte column holds a REAL as it is, and NaN and the infinities exist in both types.
      if (!four_bytes || !std::isfinite(value.real)) {
        return Exact();
      }
      // The server reads the copy's shortest decimal with strtof.
      float stored = 0;
      if (!ReadFloat(Shortest(value.real), stored)) {
        // Beyond real's range, or below its smallest value: PostgreSQL
        // refuses both, but a subnormal it takes; the server says which.
        return std::fabs(value.real) > 3.4028234663852886e38 ? Changed(FitChange::kOutOfRange)
                                                             : AskServer();
      }
      // Widening a float to double is exact, so a difference here is what the column would lose:
      // 0.5 comes back the same, 0.1 does not.
      return static_cast<double>(stored) == value.real ? Exact() : Changed(FitChange::kInexactReal);
    }
    default: {
      if (four_bytes) {
        float ignored = 0;
        return ReadFloat(value.bytes, ignored) ? Exact() : AskServer();
      }
      double ignored = 0;
      return ReadFloat(value.bytes, ignored) ? Exact() : AskServer();
    }
  }
}

// ------------------------------------------------------------ boolean

// boolean's input: blanks around any prefix of true, false, yes, no, at
// least two letters of on and off, or 1 and 0, in any letter case.
bool ReadsAsBoolean(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) {
    return false;
  }
  // The text must be the beginning of the word, `least` letters or more: "tr" passes for true,
  // while "truex" is longer than the word and fails. "o" alone could be on or off, hence the 2
  // below.
  const auto prefix_of = [&](std::string_view word, std::size_t least) {
    return text.size() >= least && text.size() <= word.size() &&
           SameLetters(text, word.substr(0, text.size()));
  };
  switch (Lower(text.front())) {
    case 't':
      return prefix_of("true", 1);
    case 'f':
      return prefix_of("false", 1);
    case 'y':
      return prefix_of("yes", 1);
    case 'n':
      return prefix_of("no", 1);
    case 'o':
      return prefix_of("on", 2) || prefix_of("off", 2);
    case '1':
    case '0':
      return text.size() == 1;
    default:
      return false;
  }
}

Fit JudgeBoolean(const FromValue& value) {
  switch (value.storage_class) {
    case kInteger:
      return value.integer == 0 || value.integer == 1 ? Exact() : Changed(FitChange::kNotZeroOrOne);
    // Compared by value, so a negative zero counts as 0.
    case kReal:
      return value.real == 0.0 || value.real == 1.0 ? Exact() : Changed(FitChange::kNotZeroOrOne);
    default:
      return ReadsAsBoolean(value.bytes) ? Exact() : Changed(FitChange::kNotBoolean);
  }
}

// ------------------------------------------------------------ texts

// varchar(n) and char(n) refuse a longer value unless what is beyond n is
// blanks, which they cut (char(n) keeps no trailing blanks anyway).
Fit JudgeLength(std::string_view text, int32_t typmod, bool blanks_matter) {
  // A column without a length, which keeps a text of any length.
  if (typmod < kModifierHeader) {
    return Exact();
  }
  // The limit counts characters, not bytes: varchar(10) has typmod 14 and so the limit 10.
  const auto limit = static_cast<std::size_t>(typmod - kModifierHeader);
  // A text never has more characters than bytes, so a short one is settled by its size without
  // counting.
  if (text.size() <= limit || CharacterCount(text) <= limit) {
    return Exact();
  }
  // Character `limit` exists, since the count above was greater, as OffsetOfCharacter requires.
  const std::size_t cut = OffsetOfCharacter(text, limit);
  if (text.find_first_not_of(' ', cut) != std::string_view::npos) {
    return Changed(FitChange::kTooLong);
  }
  // "ab" with two blanks after it, in a column of two characters: varchar loses the blanks, which
  // is reported; in char they carry no meaning, so nothing is.
  return blanks_matter ? Changed(FitChange::kBlanksCut) : Exact();
}

// bytea's hex form ('\x' and pairs of hex digits, blanks between pairs),
// or an escape form without a backslash (each byte itself).
Fit JudgeByteaText(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) {
    return Exact();
  }
  // Other texts with a backslash are in the escape form, whose sequences are left to the server.
  if (text.substr(0, 2) != "\\x") {
    return AskServer();
  }
  std::size_t i = 2;
  while (i < text.size()) {
    // A blank is passed over only between pairs: in "\x4 1" the 4 has no partner beside it, and
    // the text goes to the server.
    if (IsSpace(text[i])) {
      ++i;
    } else if (i + 1 < text.size() && IsHex(text[i]) && IsHex(text[i + 1])) {
      i += 2;
    } else {
      return AskServer();
    }
  }
  return Exact();
}

// ------------------------------------------------------------ dates and times

// The fractional digits of a second that a time or timestamp column keeps.
int SecondDigits(int32_t typmod) {
  // Without a modifier (-1) six digits are kept, down to microseconds; timestamp(3) keeps three.
  return typmod >= 0 && typmod < 6 ? typmod : 6;
}

Fit JudgeDateTimeText(std::string_view text, const FitColumn& column) {
  // A text in the ISO form holds no word but T, Z, UTC or GMT.
  DateTimeText value;
  if (!ReadIsoDateTime(text, value)) {
    // The server would take such a word, yet OutcomeOf counts it as refused, because what is
    // stored would depend on when the run happens.
    return HasTimeDependentWord(text) ? Changed(FitChange::kTimeDependent) : AskServer();
  }
  switch (CheckFields(value)) {
    case FieldCheck::kInvalid:
      return Changed(FitChange::kNoSuchDate);
    case FieldCheck::kServers:
      return AskServer();
    case FieldCheck::kValid:
      break;
  }
  const bool offset = value.zone == DateTimeText::Zone::kOther;
  const bool more_second_digits = value.fraction_digits > SecondDigits(column.typmod);
  switch (column.family) {
    case FitFamily::kDate:
      if (!value.has_date) {
        return AskServer();
      }
      // A midnight loses nothing: "2024-05-01 00:00:00" is exact in a date column, "2024-05-01
      // 10:30:00" is not. An offset is dropped along with the time, so it is reported even at
      // midnight.
      return value.hour != 0 || value.minute != 0 || value.second != 0 || value.fraction_nonzero ||
                     offset
                 ? Changed(FitChange::kTimeDropped)
                 : Exact();
    case FitFamily::kTimestamp:
    case FitFamily::kTimestampTz:
      if (!value.has_date) {
        return AskServer();
      }
      // One value reports one change, and a lost offset goes before surplus digits of the second.
      // timestamptz applies the offset, so there it is no loss.
      if (offset && column.family == FitFamily::kTimestamp) {
        return Changed(FitChange::kOffsetDropped);
      }
      return more_second_digits ? Changed(FitChange::kMoreSecondDigits) : Exact();
    default:  // time, timetz
      if (value.has_date || !value.has_time) {
        return AskServer();
      }
      if (offset && column.family == FitFamily::kTime) {
        return Changed(FitChange::kOffsetDropped);
      }
      return more_second_digits ? Changed(FitChange::kMoreSecondDigits) : Exact();
  }
}

// ------------------------------------------------------------ JSON

Fit JudgeJsonText(std::string_view text, FitFamily family) {
  const JsonReading reading = ReadJsonText(text, family == FitFamily::kJsonb);
  // A text that the reader does not follow is not called invalid here; the server decides.
  if (!reading.readable) {
    return AskServer();
  }
  return reading.duplicate_keys ? Changed(FitChange::kDuplicateKeys) : Exact();
}

// ------------------------------------------------------------ uuid, inet, cidr

// uuid's input: 32 hex digits, a hyphen allowed after each group of four,
// the whole within braces or not; nothing else, no blanks.
bool ReadsAsUuid(std::string_view text) {
  // The form uuid shows, and most texts of UUIDs are in: 8-4-4-4-12.
  if (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' &&
      text[23] == '-') {
    // All characters are looked at without leaving early, which spares a branch on random data.
    // With four hyphens in place, the other 32 have to be hex digits.
    bool hex = true;
    for (std::size_t i = 0; i < 36; ++i) {
      hex &= i == 8 || i == 13 || i == 18 || i == 23 || IsHex(text[i]);
    }
    return hex;
  }
  std::size_t at = 0;
  const bool braces = !text.empty() && text.front() == '{';
  at += braces ? 1 : 0;
  for (int byte = 0; byte < 16; ++byte) {
    if (at + 2 > text.size() || !IsHex(text[at]) || !IsHex(text[at + 1])) {
      return false;
    }
    at += 2;
    // An odd `byte` ends a group of four digits, where one hyphen may stand. After the last group
    // (byte 15) none may, so a hyphen at the end is left over and fails below.
    if (at < text.size() && text[at] == '-' && byte % 2 == 1 && byte < 15) {
      ++at;
    }
  }
  if (braces) {
    if (at >= text.size() || text[at] != '}') {
      return false;
    }
    ++at;
  }
  return at == text.size();
}

// An address as read here: IPv4 in four plain decimal parts, or IPv6 as
// inet_pton reads it, then /bits; the bytes and the bits.
bool ReadAddress(std::string_view text, std::vector<unsigned char>& bytes, int& bits) {
  const std::size_t slash = text.find('/');
  // Copied because inet_pton needs a terminated string. Without a slash, find gives npos and the
  // copy is the whole text.
  const std::string address(text.substr(0, slash));
  const bool v6 = address.find(':') != std::string::npos;
  if (!v6) {
    int parts = 0;
    std::size_t i = 0;
    // Running up to and including the size lets a point at the end, as in "1.2.3.", yield an empty
    // part, which is refused. After a proper last part i is past the size and the loop ends.
    while (i <= address.size()) {
      const std::size_t end = std::min(address.find('.', i), address.size());
      const std::string_view part = std::string_view(address).substr(i, end - i);
      int value = 0;
      const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
      if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
          result.ec != std::errc() || result.ptr != part.data() + part.size() || value > 255) {
        return false;
      }
      bytes.push_back(static_cast<unsigned char>(value));
      ++parts;
      i = end + 1;
    }
    if (parts != 4) {
      return false;
    }
  } else {
    unsigned char raw[16];
    if (inet_pton(AF_INET6, address.c_str(), raw) != 1) {
      return false;
    }
    bytes.assign(raw, raw + 16);
  }
  // Without "/bits" the mask covers the whole address: 32 bits or 128.
  const int most = static_cast<int>(bytes.size()) * 8;
  bits = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (digits.empty() || digits.size() > 3 || result.ec != std::errc() ||
        result.ptr != digits.data() + digits.size() || bits > most || bits < 0) {
      return false;
    }
  }
  return true;
}

// A cidr keeps no bits right of its mask.
bool HostBitsAreZero(const std::vector<unsigned char>& bytes, int bits) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int first_bit = static_cast<int>(i) * 8;
    const int kept = std::clamp(bits - first_bit, 0, 8);
    const auto mask = static_cast<unsigned char>(kept == 8 ? 0xff : (0xff00 >> kept) & 0xff);
    if ((bytes[i] & ~mask) != 0) {
      return false;
    }
  }
  return true;
}

Fit JudgeAddressText(std::string_view text, FitFamily family) {
  std::vector<unsigned char> bytes;
  int bits = 0;
  // ReadAddress appends the IPv4 parts, so `bytes` has to be empty when it is called.
  if (!ReadAddress(text, bytes, bits)) {
    return AskServer();
  }
  if (family == FitFamily::kCidr && !HostBitsAreZero(bytes, bits)) {
    return AskServer();
  }
  return Exact();
}

// ------------------------------------------------------------ one value

// The judgement of a value's text (a TEXT's, or the copy's for a number)
// by the column's family.
Fit JudgeText(std::string_view text, const FitColumn& column) {
  // boolean and the floating-point families do not come here, as JudgeByFamily takes them before;
  // the default is left with kOther, which only the server can judge.
  switch (column.family) {
    case FitFamily::kSmallint:
    case FitFamily::kInteger:
    case FitFamily::kBigint:
      return JudgeIntegerText(text, column.family);
    case FitFamily::kNumeric:
      return JudgeNumericText(text, column.typmod);
    case FitFamily::kMoney:
      return JudgeMoneyText(text, column.money_digits);
    case FitFamily::kVarchar:
      return JudgeLength(text, column.typmod, true);
    case FitFamily::kChar:
      return JudgeLength(text, column.typmod, false);
    // A name is limited in bytes, unlike varchar and char, so no characters are counted.
    case FitFamily::kName:
      return text.size() > kNameBytes ? Changed(FitChange::kNameCut) : Exact();
    case FitFamily::kText:
      return Exact();
    case FitFamily::kBytea:
      return JudgeByteaText(text);
    case FitFamily::kDate:
    case FitFamily::kTime:
    case FitFamily::kTimeTz:
    case FitFamily::kTimestamp:
    case FitFamily::kTimestampTz:
      return JudgeDateTimeText(text, column);
    case FitFamily::kJson:
    case FitFamily::kJsonb:
      return JudgeJsonText(text, column.family);
    case FitFamily::kUuid:
      // ReadsAsUuid covers the whole of uuid's input syntax, so a text it fails is refused
      // outright instead of being put to the server.
      return ReadsAsUuid(text) ? Exact() : Changed(FitChange::kNoUuid);
    case FitFamily::kInet:
    case FitFamily::kCidr:
      return JudgeAddressText(text, column.family);
    default:
      return AskServer();
  }
}

Fit JudgeByFamily(const FitColumn& column, const FromValue& value) {
  switch (column.family) {
    case FitFamily::kBoolean:
      return JudgeBoolean(value);
    case FitFamily::kSmallint:
    case FitFamily::kInteger:
    case FitFamily::kBigint:
      return JudgeInteger(value, column.family);
    case FitFamily::kReal:
    case FitFamily::kDouble:
      return JudgeFloat(value, column.family);
    // In the other families a number is judged by the text that the copy sends: the integer 12345
    // is too long for a varchar(4).
    default:
      if (value.storage_class == kInteger || value.storage_class == kReal) {
        return JudgeText(NumberText(value, false), column);
      }
      return JudgeText(value.bytes, column);
  }
}

}  // namespace

// An OID that is not listed, such as an enum's, gives kOther, for which JudgeText asks the server.
FitFamily FamilyOfType(unsigned base_type_oid) {
  switch (base_type_oid) {
    case kBoolOid:
      return FitFamily::kBoolean;
    case kInt2Oid:
      return FitFamily::kSmallint;
    case kInt4Oid:
      return FitFamily::kInteger;
    case kInt8Oid:
      return FitFamily::kBigint;
    case kNumericOid:
      return FitFamily::kNumeric;
    case kFloat4Oid:
      return FitFamily::kReal;
    case kFloat8Oid:
      return FitFamily::kDouble;
    case kMoneyOid:
      return FitFamily::kMoney;
    case kTextOid:
      return FitFamily::kText;
    case kVarcharOid:
      return FitFamily::kVarchar;
    case kBpcharOid:
      return FitFamily::kChar;
    case kNameOid:
      return FitFamily::kName;
    case kByteaOid:
      return FitFamily::kBytea;
    case kDateOid:
      return FitFamily::kDate;
    case kTimeOid:
      return FitFamily::kTime;
    case kTimeTzOid:
      return FitFamily::kTimeTz;
    case kTimestampOid:
      return FitFamily::kTimestamp;
    case kTimestampTzOid:
      return FitFamily::kTimestampTz;
    case kJsonOid:
      return FitFamily::kJson;
    case kJsonbOid:
      return FitFamily::kJsonb;
    case kUuidOid:
      return FitFamily::kUuid;
    case kInetOid:
      return FitFamily::kInet;
    case kCidrOid:
      return FitFamily::kCidr;
    default:
      return FitFamily::kOther;
  }
}

Fit JudgeValue(const FitColumn& column, const FromValue& value) {
  // An unfit BLOB comes back as exact too, so this result does not say that the column takes its
  // storage class; the review reports such classes separately.
  if (value.storage_class != kInteger && value.storage_class != kReal &&
      value.storage_class != kText) {
    // NULL, and a BLOB (bytea's bytes, or a class the column never takes).
    return column.server_checks && value.storage_class == kBlob ? AskServer() : Exact();
  }
  // This has to come first: a zero byte or invalid UTF-8 is refused whatever the family, and the
  // counting of characters later on relies on valid UTF-8.
  if (value.storage_class == kText) {
    switch (FaultOfText(value.bytes)) {
      case TextFault::kZeroByte:
        return Changed(FitChange::kZeroByte);
      case TextFault::kInvalidUtf8:
        return Changed(FitChange::kInvalidUtf8);
      case TextFault::kNone:
        break;
    }
  }
  Fit fit = JudgeByFamily(column, value);
  // With server_checks a value that is fine or merely changed still has to pass the server. A
  // refusal is final, so the question is spared.
  if (column.server_checks && fit.outcome != FitOutcome::kRefused) {
    fit.ask_server = true;
  }
  return fit;
}

// False means that JudgeValue would find each value of this storage class exact with nothing to
// ask, so they need not be read one by one. The two functions have to be changed together, or a
// finding is missed.
bool JudgesEachValue(const FitColumn& column, int storage_class) {
  if (column.server_checks) {
    return storage_class != Database_Statement::Null;
  }
  switch (storage_class) {
    // A bare numeric takes any integer, but one with a precision may not: 1000 has too many digits
    // for numeric(3).
    case kInteger:
      // Its decimal text is a valid number of JSON and any length of text.
      return column.family != FitFamily::kBigint && column.family != FitFamily::kText &&
             column.family != FitFamily::kJson && column.family != FitFamily::kJsonb &&
             !(column.family == FitFamily::kNumeric && column.typmod < 4);
    // A REAL is judged even for a numeric without a modifier, because -0.0 is sent as "-0" and
    // loses its sign there.
    case kReal:
      return column.family != FitFamily::kDouble && column.family != FitFamily::kText;
    case kText:
      return true;  // a zero byte, invalid UTF-8
    default:
      return false;  // NULL; a BLOB is exact in bytea and unfit elsewhere
  }
}

FitOutcome OutcomeOf(FitChange change) {
  switch (change) {
    case FitChange::kNone:
      return FitOutcome::kExact;
    case FitChange::kOutOfRange:
    case FitChange::kTooLong:
    case FitChange::kFraction:
    case FitChange::kNotZeroOrOne:
    case FitChange::kNotBoolean:
    case FitChange::kTimeDependent:
    case FitChange::kZeroByte:
    case FitChange::kInvalidUtf8:
    case FitChange::kNoSuchDate:
    case FitChange::kNoUuid:
      return FitOutcome::kRefused;
    // A FitChange that is not listed above counts as a warning, with which the run goes on; a new
    // one that must stop the run needs a case of its own.
    default:
      return FitOutcome::kWarned;
  }
}

// Gives the predicate of a sentence whose subject the caller supplies, the verb agreeing with
// `values`: 1 takes the singular, any other count, 0 included, the plural.
std::string DescribeChange(FitChange change, const FitColumn& column, int64_t values) {
  const bool one = values == 1;
  const auto pick = [one](const char* singular, const char* plural) {
    return std::string(one ? singular : plural);
  };
  // For varchar(10) the typmod 14 gives "10". Only kTooLong and kBlanksCut use it, and JudgeLength
  // reports those only for a column with a length, so "?" does not show up in them.
  const std::string length =
      column.typmod >= kModifierHeader ? std::to_string(column.typmod - kModifierHeader) : "?";
  // Without a default, a compiler that warns about unhandled enumerators can point out a change
  // that has no words yet; such a value would get the empty string at the end.
  switch (change) {
    case FitChange::kNone:
      return pick("is stored as it is", "are stored as they are");
    case FitChange::kOutOfRange:
      return pick("is", "are") + " outside the range of the column's type";
    case FitChange::kTooLong:
      return pick("is", "are") + " longer than the column's " + length + " characters";
    case FitChange::kFraction:
      return pick("is a REAL value", "are REAL values") +
             " with a fraction, which an integer column cannot keep";
    case FitChange::kNotZeroOrOne:
      return pick("is a number", "are numbers") +
             " other than 0 and 1, which a boolean column does not take";
    case FitChange::kNotBoolean:
      return pick("is a text", "are texts") + " that PostgreSQL does not read as a truth value";
    case FitChange::kTimeDependent:
      return pick("names", "name") +
             " a moment by when the conversion runs (now, today, tomorrow, yesterday), "
             "which PostgreSQL would store as that day of the run";
    case FitChange::kZeroByte:
      return pick("holds", "hold") + " a zero byte, which PostgreSQL cannot store";
    case FitChange::kInvalidUtf8:
      return pick("is a text that is", "are texts that are") + " not valid UTF-8";
    case FitChange::kNoSuchDate:
      return pick("is a date or time that does", "are dates or times that do") + " not exist";
    case FitChange::kNoUuid:
      return pick("is a text", "are texts") + " that PostgreSQL does not read as a UUID";
    case FitChange::kMoreDigits:
      return pick("has", "have") + " more fractional digits than the column keeps";
    case FitChange::kInexactReal:
      return pick("is a REAL value", "are REAL values") +
             " that the 4-byte real type cannot hold exactly";
    case FitChange::kInexactInteger:
      return pick("is an integer", "are integers") +
             " that the floating-point type cannot hold exactly";
    case FitChange::kNegativeZero:
      return pick("is", "are") + " a negative zero, which numeric keeps without its sign";
    case FitChange::kOffsetDropped:
      return pick("carries", "carry") +
             " a time-zone offset, which a type without time zone ignores (the offset is "
             "dropped, not applied)";
    case FitChange::kTimeDropped:
      return pick("holds", "hold") + " a time of day, which a date drops";
    case FitChange::kDuplicateKeys:
      return pick("is a JSON object", "are JSON objects") +
             " with a key twice, of which jsonb keeps only the last";
    case FitChange::kBlanksCut:
      return pick("is", "are") + " longer than the column's " + length +
             " characters by trailing blanks, which are cut";
    // The 63 is written out here and has to follow kNameBytes if that changes.
    case FitChange::kNameCut:
      return pick("is", "are") + " longer than the 63 bytes that a name keeps";
    case FitChange::kMoreSecondDigits:
      return pick("has", "have") + " more fractional digits of a second than the column keeps";
  }
  return "";
}
