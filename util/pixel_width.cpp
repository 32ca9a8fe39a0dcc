/*
 * Adds up per-byte widths from a fixed table and uses the sums to cut a text or to break its long
 * words. Each function makes a single pass from left to right with a running 64-bit width, and the
 * two that return a width narrow it to 32 bits at the end. Text is handled byte by byte, and only
 * the space byte ends a word.
 */
#include "util/pixel_width.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

int32_t GlyphWidthOf(char byte) {
  // Where char is signed, byte 0xE6 is -26. The cast turns it into 230, a valid index.
  return GlyphWidths[static_cast<unsigned char>(byte)];
}

// Widths are summed in 64 bits so that no text, however long, can overflow.
int32_t ClampWidth(int64_t width) {
  return static_cast<int32_t>(std::min<int64_t>(width, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Each row holds 16 entries and ends with the index of its first one, so 'H' (72) is the ninth
// entry of row 64. No entry is negative, which the cutting loop relies on.
const std::array<int32_t, 256> GlyphWidths = {
    3,  3, 3, 3, 3, 3, 3,  3,  3, 3, 3, 3, 3, 3, 3, 3,  // 0
    3,  3, 3, 3, 3, 3, 3,  3,  3, 3, 3, 3, 3, 3, 3, 3,  // 16
    3,  3, 5, 7, 6, 8, 6,  2,  3, 3, 4, 6, 3, 3, 3, 5,  // 32
    6,  6, 6, 6, 6, 6, 6,  6,  6, 6, 3, 3, 6, 6, 6, 6,  // 48
    11, 7, 7, 7, 8, 7, 6,  8,  8, 3, 5, 7, 6, 9, 8, 8,  // 64
    7,  8, 8, 7, 7, 8, 7,  11, 7, 7, 7, 3, 5, 3, 6, 6,  // 80
    3,  6, 6, 6, 6, 6, 3,  6,  6, 2, 2, 6, 2, 8, 6, 6,  // 96
    6,  6, 3, 5, 3, 6, 6,  8,  5, 5, 5, 4, 2, 4, 7, 3,  // 112
    0,  0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0,  // 128
    0,  0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0,  // 144
    3,  3, 6, 6, 6, 6, 2,  6,  3, 9, 4, 6, 6, 3, 8, 6,  // 160
    4,  6, 3, 3, 3, 6, 6,  3,  3, 3, 4, 6, 8, 8, 8, 6,  // 176
    7,  7, 7, 7, 7, 7, 10, 7,  7, 7, 7, 7, 3, 3, 3, 3,  // 192
    8,  8, 8, 8, 8, 8, 8,  6,  8, 8, 8, 8, 8, 7, 7, 6,  // 208
    6,  6, 6, 6, 6, 6, 10, 6,  6, 6, 6, 6, 2, 4, 4, 4,  // 224
    6,  6, 6, 6, 6, 6, 6,  6,  6, 6, 6, 6, 6, 5, 6, 5,  // 240
};

int32_t PixelWidth(const std::string& text) {
  int64_t width = 0;
  for (const char byte : text) {
    width += GlyphWidthOf(byte);
  }
  return ClampWidth(width);
}

int32_t LastWordPixelWidth(const std::string& text) {
  int64_t width = 0;
  for (const char byte : text) {
    // For "ab cd" the width runs 6, 12, 0, 6, 12.
    width = byte == ' ' ? 0 : width + GlyphWidthOf(byte);
  }
  return ClampWidth(std::max<int64_t>(width, 0));
}

std::string FitToPixelWidth(const std::string& text, int32_t limit, const std::string& suffix) {
  if (PixelWidth(text) <= limit) {
    return text;
  }
  // The room left once the suffix is drawn behind the cut.
  const int64_t room = static_cast<int64_t>(limit) - PixelWidth(suffix);
  // The room may be negative when the suffix is wider than the limit. No byte passes the test then
  // and the result is empty.
  int64_t width = 0;
  size_t length = 0;
  while (length < text.size() && width + GlyphWidthOf(text[length]) <= room) {
    width += GlyphWidthOf(text[length]);
    ++length;
  }
  return text.substr(0, length);
}

std::string BreakWideWords(const std::string& text, int32_t limit) {
  std::string broken;
  broken.reserve(text.size());
  int64_t width = 0;
  // Kept apart from the width because a piece made of zero-width bytes has width 0 but is not
  // empty, and a wide byte after it still needs a break.
  bool piece_empty = true;
  for (const char byte : text) {
    if (byte == ' ') {
      broken.push_back(byte);
      width = 0;
      piece_empty = true;
      continue;
    }
    const int32_t glyph = GlyphWidthOf(byte);
    // A byte wider than the limit starts its own piece but is never split
    // off from nothing: that would add spaces without end.
    if (!piece_empty && width + glyph > limit) {
      // The flag can stay false here, since the current byte goes into the new piece right away.
      broken.push_back(' ');
      width = 0;
    }
    broken.push_back(byte);
    width += glyph;
    piece_empty = false;
  }
  return broken;
}
