// Fuzzes the byte-string helpers: splitting, stripping, case mapping,
// reversal and the strict decimal parser.
//
// Input layout: one byte gives the length of a delimiter (0 to 3 bytes), the
// delimiter follows, and the rest is the text every function is run on.

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/text.h"

namespace {

// The strip functions' whitespace, by their contract: these four bytes only.
constexpr std::string_view kStripWhitespace(" \t\n\r", 4);

bool IsStripWhitespace(char byte) {
  return kStripWhitespace.find(byte) != std::string_view::npos;
}

bool AllStripWhitespace(const std::string& text) {
  return text.find_first_not_of(kStripWhitespace) == std::string::npos;
}

std::string Join(const std::vector<std::string>& pieces, const std::string& delimiter) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      joined += delimiter;
    }
    joined += pieces[i];
  }
  return joined;
}

size_t CountByte(const std::string& text, char byte) {
  size_t count = 0;
  for (const char each : text) {
    count += each == byte ? 1 : 0;
  }
  return count;
}

void CheckSplit(const std::string& delimiter, const std::string& text) {
  const std::vector<std::string> pieces = SplitText(delimiter, text);
  if (delimiter.empty()) {
    FUZZ_CHECK(pieces.empty());
    return;
  }
  FUZZ_CHECK(Join(pieces, delimiter) == text);
  // Matches are taken left to right, so no piece can hold a whole delimiter.
  for (const std::string& piece : pieces) {
    FUZZ_CHECK(piece.find(delimiter) == std::string::npos);
  }
  if (delimiter.size() == 1) {
    FUZZ_CHECK(SplitText(delimiter[0], text) == pieces);
  }

  // The one-byte form with the delimiter's first byte.
  const char byte = delimiter[0];
  const std::vector<std::string> byte_pieces = SplitText(byte, text);
  FUZZ_CHECK(byte_pieces.size() == CountByte(text, byte) + 1);
  FUZZ_CHECK(Join(byte_pieces, std::string(1, byte)) == text);
}

void CheckStrip(const std::string& text) {
  const std::string left = StripLeft(text);
  const std::string right = StripRight(text);
  const std::string both = StripBoth(text);

  if (AllStripWhitespace(text)) {
    FUZZ_CHECK(left.empty());
    FUZZ_CHECK(right == text);
    FUZZ_CHECK(both.empty());
    return;
  }
  // A suffix, a prefix and an inner part of the text, cut only at whitespace,
  // ending at a byte that is not whitespace.
  const size_t cut_left = text.size() - left.size();
  FUZZ_CHECK(left.size() <= text.size() && text.compare(cut_left, left.size(), left) == 0);
  FUZZ_CHECK(AllStripWhitespace(text.substr(0, cut_left)) && !IsStripWhitespace(left.front()));

  FUZZ_CHECK(right.size() <= text.size() && text.compare(0, right.size(), right) == 0);
  FUZZ_CHECK(AllStripWhitespace(text.substr(right.size())) && !IsStripWhitespace(right.back()));

  FUZZ_CHECK(both == left.substr(0, left.size() - (text.size() - right.size())));
  FUZZ_CHECK(both == StripLeft(right));
  FUZZ_CHECK(StripLeft(left) == left);
  FUZZ_CHECK(StripRight(right) == right);
  FUZZ_CHECK(StripBoth(both) == both);
}

void CheckCase(const std::string& text) {
  const std::string lower = ToLower(text);
  const std::string upper = ToUpper(text);
  const std::string capitalized = CapitalizeFirst(text);
  FUZZ_CHECK(lower.size() == text.size());
  FUZZ_CHECK(upper.size() == text.size());
  FUZZ_CHECK(capitalized.size() == text.size());
  // The C locale: only ASCII letters change.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    FUZZ_CHECK(lower[i] == static_cast<char>(std::tolower(byte)));
    FUZZ_CHECK(upper[i] == static_cast<char>(std::toupper(byte)));
  }
  if (!text.empty()) {
    const bool lower_ascii = text[0] >= 'a' && text[0] <= 'z';
    FUZZ_CHECK(capitalized[0] == (lower_ascii ? static_cast<char>(text[0] - 32) : text[0]));
    FUZZ_CHECK(capitalized.compare(1, std::string::npos, text, 1) == 0);
  }
}

void CheckReverse(const std::string& text) {
  std::string reversed = text;
  ReverseInPlace(reversed);
  FUZZ_CHECK(reversed.size() == text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(reversed[i] == text[text.size() - 1 - i]);
  }
  ReverseInPlace(reversed);
  FUZZ_CHECK(reversed == text);
}

constexpr uint64_t kUint32Max = 4294967295u;

// The value of a text of digits, or kUint32Max + 1 for anything larger.
uint64_t DigitsValue(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    return 0;
  }
  if (digits.size() - first > 10) {
    return kUint32Max + 1;
  }
  return std::strtoull(digits.c_str() + first, nullptr, 10);
}

// The text is read from its end: the first fault met in that order is the one
// reported, so the digits behind the last non-digit decide between the two.
void CheckParseDecimal(const std::string& text) {
  const size_t last_non_digit = text.find_last_not_of("0123456789");
  const std::string trailing_digits =
      last_non_digit == std::string::npos ? text : text.substr(last_non_digit + 1);
  const bool too_large = DigitsValue(trailing_digits) > kUint32Max;
  try {
    const uint32_t value = ParseDecimal(text);
    FUZZ_CHECK(last_non_digit == std::string::npos && !too_large);
    FUZZ_CHECK(value == DigitsValue(text));
  } catch (const std::invalid_argument& error) {
    FUZZ_CHECK(last_non_digit != std::string::npos && !too_large);
    FUZZ_CHECK(std::string(error.what()) == "Non-numeric argument");
  } catch (const std::out_of_range&) {
    FUZZ_CHECK(too_large);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t delimiter_size = input.ConsumeIntegralInRange<size_t>(0, 3);
  const std::string delimiter = input.ConsumeBytesAsString(delimiter_size);
  const std::string text = input.ConsumeRemainingBytesAsString();

  CheckSplit(delimiter, text);
  CheckStrip(text);
  CheckCase(text);
  CheckReverse(text);
  CheckParseDecimal(text);
  // Short digit strings rarely survive the prefix; parse the delimiter too.
  CheckParseDecimal(delimiter);
  return 0;
}
