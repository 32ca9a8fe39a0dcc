// The characters that PostgreSQL's input functions treat alike, as the
// readers of value_fit.h, date_time_text.h and json_text.h test them: ASCII
// only, whatever the locale.

#ifndef VARNOK_POSTGRES_ENGINE_TEXT_CHARS_H_
#define VARNOK_POSTGRES_ENGINE_TEXT_CHARS_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace pg_text {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// Hex digits by a table: a column of random UUIDs has no pattern for a
// branch to learn.
inline constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> digits{};
  for (const char c : std::string_view("0123456789abcdefABCDEF")) {
    digits[static_cast<unsigned char>(c)] = true;
  }
  return digits;
}();
inline bool IsHex(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}
inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The same letters, in any case.
inline bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Without blanks at either end.
inline std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace pg_text

#endif  // VARNOK_POSTGRES_ENGINE_TEXT_CHARS_H_
