// Byte-string helpers: whitespace stripping, case mapping, reversal, strict
// decimal parsing, splitting, and measuring text in pixels. Every function
// works on single bytes; bytes above 127 are never letters or whitespace.
//
// Whitespace here is exactly space, tab, line feed and carriage return. The
// pixel-width functions separate words at the space byte only.

#ifndef VARNOK_UTIL_TEXT_H_
#define VARNOK_UTIL_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Reverses the caller's text in place.
void ReverseInPlace(std::string& text);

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

// Width in pixels of each byte value when drawn, indexed by the unsigned byte.
extern const std::array<int32_t, 256> GlyphWidths;

// Sum of the glyph widths of all bytes (at most INT32_MAX).
int32_t PixelWidth(const std::string& text);

// Width of the part after the last space: 0 for a text ending in a space.
int32_t LastWordPixelWidth(const std::string& text);

// `text` itself when it is at most `limit` pixels wide; otherwise the longest
// prefix that leaves room for `suffix` within `limit`, and the empty text when
// not even the suffix fits. The suffix is not appended: the caller does that.
std::string FitToPixelWidth(const std::string& text, int32_t limit, const std::string& suffix);

// Inserts spaces so that every run of non-space bytes is cut, left to right,
// into pieces of at most `limit` pixels, each as long as the limit allows. A
// byte wider than `limit` by itself stands alone as a piece of its own, so a
// limit of 0 or below leaves one visible byte per piece.
std::string BreakWideWords(const std::string& text, int32_t limit);

#endif  // VARNOK_UTIL_TEXT_H_
