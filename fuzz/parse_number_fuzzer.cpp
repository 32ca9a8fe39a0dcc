// Fuzzes ParseNumber and Variant.
//
// The whole input is first read as one text and parsed, and the result is
// compared with a reference reading of another form: a lexer cuts the text
// into unit tokens and numerals, a table gives each unit's scale, and each
// numeral's value comes from the C library's strtold in extended precision.
// Then the same bytes drive a sequence of stores and conversions on one
// long-lived Variant, each conversion compared with what the last stored value
// must give. That catches a stale cache (a conversion computed for an earlier
// value) as well as wrong conversions.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/parse_number.h"
#include "util/text.h"
#include "util/variant.h"

namespace {

constexpr double kInt32Min = static_cast<double>(std::numeric_limits<int32_t>::min());
constexpr double kInt32Max = static_cast<double>(std::numeric_limits<int32_t>::max());

// Truncation toward zero, saturating at the 32-bit limits, NaN giving 0.
int32_t ExpectedInt(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  const double truncated = std::trunc(x);
  if (truncated <= kInt32Min) {
    return std::numeric_limits<int32_t>::min();
  }
  if (truncated >= kInt32Max) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(truncated);
}

std::string ExpectedIntText(int32_t value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%i", value);
  return buffer.data();
}

std::string ExpectedFloatText(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  std::array<char, 1024> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%lf", value);
  return buffer.data();
}

// "%d" would read a non-zero number: white space, an optional sign, then a
// run of digits of which one is not 0.
bool LeadingIntegerIsNonZero(const std::string& text) {
  static const std::regex kNonZeroInteger("[ \t\n\v\f\r]*[+-]?0*[1-9]");
  return std::regex_search(text, kNonZeroInteger, std::regex_constants::match_continuous);
}

bool ExpectedTextBool(const std::string& text) {
  std::string lower = text;
  for (char& byte : lower) {
    byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  }
  return lower == "yes" || lower == "true" || lower == "enabled" || LeadingIntegerIsNonZero(text);
}

bool IsParsedByte(char byte) {
  switch (byte) {
    case '-':
    case '.':
    case '%':
    case 's':
    case 'S':
    case 'm':
    case 'M':
    case 'k':
    case 'K':
    case 'h':
    case 'H':
    case 'd':
    case 'D':
      return true;
    default:
      return byte >= '0' && byte <= '9';
  }
}

bool AllDigits(const std::string& text) {
  for (const char byte : text) {
    if (byte < '0' || byte > '9') {
      return false;
    }
  }
  return true;
}

// Texts whose value can be stated exactly: up to 15 digits, optionally
// followed by one unit. The scaled units divide, as the units table says.
void CheckExactValues(const std::string& text, double parsed) {
  if (text.empty() || text.size() > 17) {
    return;
  }
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > 15) {
    return;
  }
  const double number = std::strtod(text.substr(0, digits).c_str(), nullptr);
  const std::string unit = text.substr(digits);
  if (unit.empty() || unit == "s") {
    FUZZ_CHECK(parsed == number);
  } else if (unit == "ms" || unit == "Ms") {
    FUZZ_CHECK(parsed == number / 1000.0);
  } else if (unit == "%") {
    FUZZ_CHECK(parsed == number / 100.0);
  } else if (unit == "m" || unit == "M" || unit == "mS") {
    FUZZ_CHECK(parsed == number * 60.0);
  } else if (unit == "k") {
    FUZZ_CHECK(parsed == number * 1000.0);
  } else if (unit == "h") {
    FUZZ_CHECK(parsed == number * 3600.0);
  } else if (unit == "d") {
    FUZZ_CHECK(parsed == number * 86400.0);
  }
}

// The reference reading. A unit token closes the numeral before it; its scale
// multiplies, or divides for the units that are written as fractions.
struct Unit {
  std::string_view letters;  // as read after lower-casing, except the s of ms
  long double scale;
  bool divides;
};
constexpr Unit kUnits[] = {
    {"ms", 1000.0L, true}, {"s", 1.0L, false},    {"m", 60.0L, false},    {"%", 100.0L, true},
    {"k", 1000.0L, false}, {"h", 3600.0L, false}, {"d", 86400.0L, false},
};

// The unit that starts at `at`, or null. Only a lower-case s after the m
// makes milliseconds: the text's own byte is compared, not its lower case.
const Unit* UnitAt(const std::string& text, size_t at) {
  const char letter = ToLowerAscii(text[at]);
  if (letter == 'm' && at + 1 < text.size() && text[at + 1] == 's') {
    return &kUnits[0];
  }
  for (const Unit& unit : kUnits) {
    if (unit.letters.size() == 1 && unit.letters[0] == letter) {
      return &unit;
    }
  }
  return nullptr;
}

// A numeral is the digits and points between two units, the skipped bytes
// taken out: "1 2.5.25" is the groups "12", "5" and "25". The first group is
// the whole part; each later group is a fraction of its own, since a point
// restarts the fraction.
long double NumeralValue(const std::string& numeral) {
  long double value = 0.0L;
  size_t start = 0;
  bool whole_part = true;
  for (;;) {
    const size_t point = numeral.find('.', start);
    const std::string group = numeral.substr(start, point - start);
    if (!group.empty()) {
      const std::string spelled = whole_part ? group : "0." + group;
      value += std::strtold(spelled.c_str(), nullptr);
    }
    if (point == std::string::npos) {
      return value;
    }
    whole_part = false;
    start = point + 1;
  }
}

struct Reading {
  long double value = 0.0L;  // without the sign
  // The largest numeral or running total met on the way: where it passes the
  // double range, the parser's own sum is infinite however a unit scales it.
  long double largest_step = 0.0L;
  bool negative = false;
};

Reading ReferenceReading(const std::string& text) {
  Reading reading;
  std::string numeral;
  auto add = [&](long double term) {
    reading.value += term;
    reading.largest_step = std::max({reading.largest_step, reading.value, term});
  };
  auto close_numeral = [&](const Unit* unit) {
    const long double number = NumeralValue(numeral);
    reading.largest_step = std::max(reading.largest_step, number);
    numeral.clear();
    if (unit == nullptr) {
      add(number);
    } else {
      add(unit->divides ? number / unit->scale : number * unit->scale);
    }
  };
  for (size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    if (byte == '-') {
      reading.negative = true;
    } else if (const Unit* unit = UnitAt(text, at)) {
      close_numeral(unit);
      at += unit->letters.size() - 1;
    } else if ((byte >= '0' && byte <= '9') || byte == '.') {
      numeral.push_back(byte);
    }
  }
  close_numeral(nullptr);
  return reading;
}

// The parser adds digit by digit in double precision, one rounding per step
// and no cancellation (every part is non-negative): its result is within a
// relative error of a few ulps per byte of the reference. Fraction digits far
// below the smallest double vanish: that is what the absolute slack allows.
void CheckAgainstReference(const std::string& text, double parsed) {
  const Reading reading = ReferenceReading(text);
  FUZZ_CHECK(std::signbit(parsed) == reading.negative);
  const long double magnitude = std::fabs(static_cast<long double>(parsed));
  const long double relative =
      4.0L * static_cast<long double>(text.size() + 2) * std::numeric_limits<double>::epsilon();
  constexpr long double kLargest = std::numeric_limits<double>::max();
  if (reading.largest_step * (1.0L - relative) > kLargest) {
    FUZZ_CHECK(std::isinf(parsed));
    return;
  }
  if (reading.largest_step * (1.0L + relative) > kLargest && std::isinf(parsed)) {
    return;  // at the edge of the range: rounding may go either way
  }
  FUZZ_CHECK(std::isfinite(parsed));
  FUZZ_CHECK(std::fabs(magnitude - reading.value) <= reading.value * relative + 1e-290L);
}

void CheckParseNumber(const std::string& text) {
  const double parsed = ParseNumber(text);
  // Every term is a sum of non-negative parts: no NaN can arise, and the sign
  // comes from the '-' flag alone.
  FUZZ_CHECK(!std::isnan(parsed));
  CheckAgainstReference(text, parsed);
  FUZZ_CHECK(fuzz::SameDouble(ParseNumber(text + "-"), -std::fabs(parsed)));

  // Bytes the parser skips may be swapped for other skipped bytes ('s' is
  // never one of them, so the look-ahead after an 'm' cannot change).
  std::string skipped_replaced = text;
  for (char& byte : skipped_replaced) {
    if (!IsParsedByte(byte)) {
      byte = ' ';
    }
  }
  FUZZ_CHECK(fuzz::SameDouble(ParseNumber(skipped_replaced), parsed));

  if (AllDigits(text) && text.size() <= 15) {
    FUZZ_CHECK(parsed == (text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr)));
  }
  CheckExactValues(text, parsed);

  FUZZ_CHECK(fuzz::SameDouble(ToFloat(text), parsed));
  FUZZ_CHECK(ToInt(text) == ExpectedInt(parsed));
}

void CheckIntConversions(int32_t value) {
  const std::string text = ToString(value);
  FUZZ_CHECK(text == ExpectedIntText(value));
  FUZZ_CHECK(ToInt(text) == value);
  FUZZ_CHECK(ToFloat(text) == static_cast<double>(value));
}

void CheckDoubleConversions(double value) {
  const std::string text = ToString(value);
  FUZZ_CHECK(text == ExpectedFloatText(value));
  if (std::isfinite(value)) {
    // "%lf" rounds to six decimals and the parser adds digit by digit, so the
    // text reads back close to the value; near the top of the range the
    // rounding may carry the sum to infinity.
    const double back = ToFloat(text);
    const double magnitude = std::fabs(value);
    const bool close = std::fabs(back - value) <= 1e-6 + 1e-12 * magnitude;
    FUZZ_CHECK(close || (std::isinf(back) && magnitude > 1e307));
  }
}

// The value last stored into the Variant under test and what each conversion
// must make of it.
struct Stored {
  Variant::Type type = Variant::Int;
  int32_t integer = 0;
  double real = 0.0;
  bool boolean = false;
  std::string text;

  int32_t Int() const {
    switch (type) {
      case Variant::Int:
        return integer;
      case Variant::Float:
        return ExpectedInt(real);
      case Variant::String:
        return ExpectedInt(ParseNumber(text));
      case Variant::Bool:
        return boolean ? 1 : 0;
    }
    std::abort();
  }
  double Float() const {
    switch (type) {
      case Variant::Int:
        return static_cast<double>(integer);
      case Variant::Float:
        return real;
      case Variant::String:
        return ParseNumber(text);
      case Variant::Bool:
        return boolean ? 1.0 : 0.0;
    }
    std::abort();
  }
  std::string Text() const {
    switch (type) {
      case Variant::Int:
        return ExpectedIntText(integer);
      case Variant::Float:
        return ExpectedFloatText(real);
      case Variant::String:
        return text;
      case Variant::Bool:
        return boolean ? "yes" : "no";
    }
    std::abort();
  }
  bool Bool() const {
    switch (type) {
      case Variant::Int:
        return integer != 0;
      case Variant::Float:
        return real != 0.0 && !std::isnan(real);
      case Variant::String:
        return ExpectedTextBool(text);
      case Variant::Bool:
        return boolean;
    }
    std::abort();
  }
};

void CheckAllConversions(Variant value, const Stored& stored) {
  FUZZ_CHECK(value.GetType() == stored.type);
  FUZZ_CHECK(value.GetInt() == stored.Int());
  FUZZ_CHECK(fuzz::SameDouble(value.GetFloat(), stored.Float()));
  FUZZ_CHECK(value.GetString() == stored.Text());
  FUZZ_CHECK(value.GetBool() == stored.Bool());
}

double ConsumeAnyDouble(FuzzedDataProvider& input) {
  // Raw bits, so that NaNs, infinities, subnormals and -0.0 all come up.
  const auto bits = input.ConsumeIntegral<uint64_t>();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void RunVariantSequence(FuzzedDataProvider& input) {
  Variant value;
  Stored stored;
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 13)) {
      case 0:
        stored = Stored{Variant::Int, input.ConsumeIntegral<int32_t>(), 0.0, false, ""};
        value.SetInt(stored.integer);
        CheckIntConversions(stored.integer);
        break;
      case 1:
        stored = Stored{Variant::Int, input.ConsumeIntegral<int32_t>(), 0.0, false, ""};
        value = stored.integer;
        break;
      case 2:
        stored = Stored{Variant::Float, 0, ConsumeAnyDouble(input), false, ""};
        value.SetFloat(stored.real);
        CheckDoubleConversions(stored.real);
        break;
      case 3:
        stored = Stored{Variant::Float, 0, ConsumeAnyDouble(input), false, ""};
        value = stored.real;
        break;
      case 4:
        stored = Stored{Variant::Bool, 0, 0.0, input.ConsumeBool(), ""};
        value.SetBool(stored.boolean);
        break;
      case 5:
        stored = Stored{Variant::Bool, 0, 0.0, input.ConsumeBool(), ""};
        value = stored.boolean;
        break;
      case 6:
        stored = Stored{Variant::String, 0, 0.0, false, input.ConsumeRandomLengthString(64)};
        value.SetString(stored.text);
        break;
      case 7:
        stored = Stored{Variant::String, 0, 0.0, false, input.ConsumeRandomLengthString(64)};
        value = stored.text;
        break;
      case 8: {
        // A C string ends at its first zero byte.
        const std::string bytes = input.ConsumeRandomLengthString(64);
        stored = Stored{Variant::String, 0, 0.0, false, std::string(bytes.c_str())};
        value = bytes.c_str();
        break;
      }
      case 9:
        // Conversions go through a copy, which must carry the cache along
        // and leave the original untouched.
        CheckAllConversions(value, stored);
        break;
      case 10:
        FUZZ_CHECK(value.GetInt() == stored.Int());
        break;
      case 11:
        FUZZ_CHECK(fuzz::SameDouble(value.GetFloat(), stored.Float()));
        break;
      case 12:
        FUZZ_CHECK(value.GetString() == stored.Text());
        break;
      case 13:
        FUZZ_CHECK(value.GetBool() == stored.Bool());
        break;
    }
  }
  CheckAllConversions(value, stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckParseNumber(text);
  CheckAllConversions(Variant(text), Stored{Variant::String, 0, 0.0, false, text});

  FuzzedDataProvider input(data, size);
  RunVariantSequence(input);
  return 0;
}
