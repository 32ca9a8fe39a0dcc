// Byte-string helpers: whitespace stripping, case mapping, reversal, strict
// decimal parsing and splitting. Every function works on single bytes; bytes
// above 127 are never letters or whitespace. (Measuring text in pixels is in
// util/pixel_width.h.)

#ifndef VARNOK_UTIL_TEXT_H_
#define VARNOK_UTIL_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

// The white space of the C library's isspace in the C locale: space, tab,
// line feed, vertical tab, form feed and carriage return.
bool IsAsciiSpace(char byte);

// 'A' to 'Z' become 'a' to 'z'; every other byte stays (tolower in the C
// locale, without its int and sign traps).
char ToLowerAscii(char byte);

// Reverses the caller's text in place.
void ReverseInPlace(std::string& text);

// Whitespace for stripping is exactly space, tab, line feed and carriage
// return: vertical tab and form feed stay.
// StripLeft and StripBoth return the empty text for a text of whitespace only;
// StripRight returns such a text unchanged.
std::string StripLeft(std::string text);
std::string StripRight(std::string text);
std::string StripBoth(std::string text);

// Parses a text of ASCII digits only (the empty text is 0). Throws
// std::invalid_argument("Non-numeric argument") for any other byte and
// std::out_of_range("Numeric argument out of range") above 4294967295.
// The text is read from its last byte to its first and the first fault met in
// that order is the one thrown: "x99999999999" is out of range, while
// "99999999999x" is non-numeric.
uint32_t ParseDecimal(const std::string& text);

// ASCII-only case mapping.
std::string ToLower(std::string text);
std::string ToUpper(std::string text);
std::string CapitalizeFirst(std::string text);

// Cuts `text` at every delimiter; n delimiters give n + 1 pieces, empty pieces
// included. An empty text delimiter gives no pieces at all. Matches of a longer
// delimiter are found left to right and never overlap.
std::vector<std::string> SplitText(char delimiter, const std::string& text);
std::vector<std::string> SplitText(const std::string& delimiter, const std::string& text);

#endif  // VARNOK_UTIL_TEXT_H_
