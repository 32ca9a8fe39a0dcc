/*
 * Byte-wise text helpers that classify characters by range comparison, which keeps them
 * independent of the locale and of whether char is signed. The strip functions share two scans,
 * one from each end, and the case functions apply a mapping to single bytes. Results are returned
 * as new values, except that ReverseInPlace alters the caller's string. ParseDecimal reports bad
 * input by throwing.
 */
#include "util/text.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Narrower than IsAsciiSpace: stripping keeps vertical tabs and form feeds.
bool IsStripWhitespace(char byte) {
  return IsAsciiSpace(byte) && byte != '\v' && byte != '\f';
}

bool IsAsciiLower(char byte) {
  return byte >= 'a' && byte <= 'z';
}
bool IsAsciiUpper(char byte) {
  return byte >= 'A' && byte <= 'Z';
}
bool IsAsciiDigit(char byte) {
  return byte >= '0' && byte <= '9';
}

char UpperAscii(char byte) {
  return IsAsciiLower(byte) ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Returned by both scans for an empty or whitespace-only text. It equals npos, so SplitText can
// compare the result of find with it as well.
constexpr size_t kNotFound = std::string::npos;

size_t FirstNonWhitespace(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsStripWhitespace(text[i])) {
      return i;
    }
  }
  return kNotFound;
}

size_t LastNonWhitespace(const std::string& text) {
  // i stays one above the index examined: size_t is unsigned, so a loop counting down while i >= 0
  // would not end.
  for (size_t i = text.size(); i > 0; --i) {
    if (!IsStripWhitespace(text[i - 1])) {
      return i - 1;
    }
  }
  return kNotFound;
}

}  // namespace

bool IsAsciiSpace(char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

char ToLowerAscii(char byte) {
  return IsAsciiUpper(byte) ? static_cast<char>(byte - 'A' + 'a') : byte;
}

void ReverseInPlace(std::string& text) {
  std::reverse(text.begin(), text.end());
}

std::string StripLeft(std::string text) {
  const size_t first = FirstNonWhitespace(text);
  if (first == kNotFound) {
    return std::string();
  }
  return text.substr(first);
}

std::string StripRight(std::string text) {
  const size_t last = LastNonWhitespace(text);
  if (last == kNotFound) {
    return text;
  }
  text.resize(last + 1);
  return text;
}

std::string StripBoth(std::string text) {
  const size_t first = FirstNonWhitespace(text);
  if (first == kNotFound) {
    return std::string();
  }
  // For "  ab " first is 2 and the last index is 3, giving a length of 3 - 2 + 1 = 2. The second
  // scan must succeed, since the first one found a byte to keep.
  return text.substr(first, LastNonWhitespace(text) - first + 1);
}

uint32_t ParseDecimal(const std::string& text) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Read from the last byte to the first, so the error reported is the first
  // one met in that order. Once the place value passes kMax only zeros may
  // follow (leading zeros); it is not multiplied further, so nothing wraps.
  uint64_t value = 0;
  // The power of ten that belongs to the current digit: "305" adds 5 * 1, skips the 0 and adds 3 *
  // 100.
  uint64_t place = 1;
  for (size_t i = text.size(); i > 0; --i) {
    const char byte = text[i - 1];
    if (!IsAsciiDigit(byte)) {
      throw std::invalid_argument("Non-numeric argument");
    }
    const uint64_t digit = static_cast<uint64_t>(byte - '0');
    if (digit != 0) {
      if (place > kMax) {
        throw std::out_of_range("Numeric argument out of range");
      }
      value += digit * place;  // at most kMax + 9 * kMax: no 64-bit overflow
      if (value > kMax) {
        throw std::out_of_range("Numeric argument out of range");
      }
    }
    // Growth stops at 10000000000, the first power of ten above kMax. From the eleventh digit from
    // the right onward only 0 is accepted, so "00000000042" still gives 42.
    if (place <= kMax) {
      place *= 10;
    }
  }
  return static_cast<uint32_t>(value);
}

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ToLowerAscii);
  return text;
}

std::string ToUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
  return text;
}

// Bytes after the first keep their case: "fOO bar" becomes "FOO bar".
std::string CapitalizeFirst(std::string text) {
  if (!text.empty()) {
    text[0] = UpperAscii(text[0]);
  }
  return text;
}

std::vector<std::string> SplitText(char delimiter, const std::string& text) {
  return SplitText(std::string(1, delimiter), text);
}

std::vector<std::string> SplitText(const std::string& delimiter, const std::string& text) {
  std::vector<std::string> pieces;
  // An empty delimiter would match at piece_start on each pass without advancing it, and the loop
  // below would not end.
  if (delimiter.empty()) {
    return pieces;
  }
  size_t piece_start = 0;
  for (;;) {
    const size_t match = text.find(delimiter, piece_start);
    if (match == kNotFound) {
      // When the text ends with a delimiter, piece_start equals text.size(); substr accepts that
      // position and yields the final empty piece.
      pieces.push_back(text.substr(piece_start));
      return pieces;
    }
    pieces.push_back(text.substr(piece_start, match - piece_start));
    // Resumes behind the whole delimiter, so "aaa" cut at "aa" gives "" and "a".
    piece_start = match + delimiter.size();
  }
}
