// Measuring single-byte text in pixels with a fixed table of glyph widths, and
// two layout helpers built on it: cutting a text to a width and breaking words
// that are too wide. Words are separated by the space byte only.

#ifndef VARNOK_UTIL_PIXEL_WIDTH_H_
#define VARNOK_UTIL_PIXEL_WIDTH_H_

#include <array>
#include <cstdint>
#include <string>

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

#endif  // VARNOK_UTIL_PIXEL_WIDTH_H_
