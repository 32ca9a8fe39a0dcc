#include "util/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace {

bool IsStripWhitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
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

char LowerAscii(char byte) {
  return IsAsciiUpper(byte) ? static_cast<char>(byte - 'A' + 'a') : byte;
}

char UpperAscii(char byte) {
  return IsAsciiLower(byte) ? static_cast<char>(byte - 'a' + 'A') : byte;
}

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
  for (size_t i = text.size(); i > 0; --i) {
    if (!IsStripWhitespace(text[i - 1])) {
      return i - 1;
    }
  }
  return kNotFound;
}

int32_t GlyphWidthOf(char byte) {
  return GlyphWidths[static_cast<unsigned char>(byte)];
}

// Widths are summed in 64 bits so that no text, however long, can overflow.
int32_t ClampWidth(int64_t width) {
  return static_cast<int32_t>(std::min<int64_t>(width, std::numeric_limits<int32_t>::max()));
}

}  // namespace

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
  return text.substr(first, LastNonWhitespace(text) - first + 1);
}

uint32_t ParseDecimal(const std::string& text) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Read from the last byte to the first, so the error reported is the first
  // one met in that order. Once the place value passes kMax only zeros may
  // follow (leading zeros); it is not multiplied further, so nothing wraps.
  uint64_t value = 0;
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
    if (place <= kMax) {
      place *= 10;
    }
  }
  return static_cast<uint32_t>(value);
}

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
  return text;
}

std::string ToUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
  return text;
}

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
  if (delimiter.empty()) {
    return pieces;
  }
  size_t piece_start = 0;
  for (;;) {
    const size_t match = text.find(delimiter, piece_start);
    if (match == kNotFound) {
      pieces.push_back(text.substr(piece_start));
      return pieces;
    }
    pieces.push_back(text.substr(piece_start, match - piece_start));
    piece_start = match + delimiter.size();
  }
}

// Pixel-width text layout.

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
      broken.push_back(' ');
      width = 0;
    }
    broken.push_back(byte);
    width += glyph;
    piece_empty = false;
  }
  return broken;
}
