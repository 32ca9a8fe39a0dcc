/*
 * Turns bytes and doubles into text, and checks a double's spelling by parsing it back.
 */
#include "bench/value_text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace bench {

std::string HexOf(std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Where char is signed, 0xff would otherwise shift to a negative index.
    const auto b = static_cast<unsigned char>(byte);
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 0x0f];
  }
  return hex;
}

std::string ShortestDouble(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null.
  return std::string(text, result.ptr);
}

bool SameDoubleBits(const std::string& text, double value) {
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  // Unlike ==, comparing bits tells -0.0 from 0.0; empty text fails the first test.
  return end != text.c_str() && *end == '\0' && std::memcmp(&read, &value, sizeof read) == 0;
}

}  // namespace bench
