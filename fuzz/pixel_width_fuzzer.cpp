// Fuzzes the pixel-width functions.
//
// Input layout: a limit (mostly small, sometimes any 32-bit value), a suffix
// of up to 16 bytes, and the rest as the text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "util/pixel_width.h"

namespace {

int64_t Glyph(char byte) {
  return GlyphWidths[static_cast<unsigned char>(byte)];
}

int64_t SumOfGlyphs(const std::string& text) {
  int64_t width = 0;
  for (const char byte : text) {
    width += Glyph(byte);
  }
  return width;
}

int32_t ConsumeLimit(FuzzedDataProvider& input) {
  // Around the glyph widths is where the interesting cuts are.
  if (input.ConsumeBool()) {
    return input.ConsumeIntegralInRange<int32_t>(-3, 40);
  }
  return input.ConsumeIntegral<int32_t>();
}

void CheckWidths(const std::string& text, size_t split) {
  const int32_t width = PixelWidth(text);
  FUZZ_CHECK(width == SumOfGlyphs(text));
  FUZZ_CHECK(width == PixelWidth(text.substr(0, split)) + PixelWidth(text.substr(split)));

  const size_t last_space = text.rfind(' ');
  const std::string last_word =
      last_space == std::string::npos ? text : text.substr(last_space + 1);
  FUZZ_CHECK(LastWordPixelWidth(text) == PixelWidth(last_word));
}

void CheckFit(const std::string& text, int32_t limit, const std::string& suffix) {
  const std::string fitted = FitToPixelWidth(text, limit, suffix);
  FUZZ_CHECK(fitted.size() <= text.size() && text.compare(0, fitted.size(), fitted) == 0);
  // Only a byte can overflow: the empty text stays even below a limit of 0.
  if (PixelWidth(text) <= limit || text.empty()) {
    FUZZ_CHECK(fitted == text);
    return;
  }
  // Overflowed: the longest prefix that leaves room for the suffix, which may
  // be the empty text when even the suffix does not fit.
  const int64_t suffix_width = PixelWidth(suffix);
  const int64_t fitted_width = PixelWidth(fitted);
  FUZZ_CHECK(fitted.size() < text.size());
  FUZZ_CHECK(fitted.empty() || fitted_width + suffix_width <= limit);
  FUZZ_CHECK(fitted_width + Glyph(text[fitted.size()]) + suffix_width > limit);
}

// Walks the result against the text: every byte of the text in order, plus
// spaces that were inserted, each between two non-space bytes of one word,
// where the piece before it could not take the next byte within `limit`.
void CheckBreak(const std::string& text, int32_t limit) {
  const std::string broken = BreakWideWords(text, limit);
  size_t from = 0;
  int64_t piece_width = 0;
  size_t piece_size = 0;
  for (size_t at = 0; at < broken.size(); ++at) {
    const char byte = broken[at];
    if (from < text.size() && byte == text[from]) {
      ++from;
      if (byte == ' ') {
        piece_width = 0;
        piece_size = 0;
      } else {
        piece_width += Glyph(byte);
        ++piece_size;
        FUZZ_CHECK(piece_width <= limit || piece_size == 1);
      }
      continue;
    }
    // Not the text's next byte: it has to be an inserted space.
    FUZZ_CHECK(byte == ' ' && from < text.size() && text[from] != ' ');
    FUZZ_CHECK(piece_size > 0);
    FUZZ_CHECK(piece_width + Glyph(text[from]) > limit);
    piece_width = 0;
    piece_size = 0;
  }
  FUZZ_CHECK(from == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int32_t limit = ConsumeLimit(input);
  const std::string suffix = input.ConsumeRandomLengthString(16);
  const std::string text = input.ConsumeRemainingBytesAsString();

  CheckWidths(text, text.size() / 2);
  CheckFit(text, limit, suffix);
  CheckBreak(text, limit);
  return 0;
}
