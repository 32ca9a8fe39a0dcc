/*
 * Pins down the glyph table and the four functions that measure, cut and split text by it.
 * Expected widths are literal pixel sums, so a changed table entry shows up both as a wrong number
 * and in the cuts and breaks that depend on it. The last test checks a property instead of fixed
 * results: it breaks one sentence at a range of limits, splits it again with SplitText and
 * measures each piece.
 */
#include "util/pixel_width.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace {

// The total catches a slip in an entry that is not sampled, unless two slips cancel each other
// out.
TEST(GlyphWidthsTest, SampleEntriesAndTotal) {
  EXPECT_EQ(3, GlyphWidths[0]);
  EXPECT_EQ(3, GlyphWidths[31]);
  EXPECT_EQ(0, GlyphWidths[128]);
  EXPECT_EQ(0, GlyphWidths[159]);
  EXPECT_EQ(11, GlyphWidths['@']);
  EXPECT_EQ(11, GlyphWidths['W']);
  EXPECT_EQ(2, GlyphWidths['\'']);
  EXPECT_EQ(2, GlyphWidths['|']);
  EXPECT_EQ(3, GlyphWidths[127]);
  EXPECT_EQ(9, GlyphWidths[169]);
  EXPECT_EQ(10, GlyphWidths[198]);
  EXPECT_EQ(6, GlyphWidths[215]);
  EXPECT_EQ(10, GlyphWidths[230]);
  EXPECT_EQ(5, GlyphWidths[253]);
  EXPECT_EQ(5, GlyphWidths[255]);
  int sum = 0;
  for (const int32_t width : GlyphWidths) {
    sum += width;
  }
  EXPECT_EQ(1204, sum);
}

TEST(PixelWidthTest, Widths) {
  // H 8, e 6, l 2, l 2 and o 6 make 24.
  EXPECT_EQ(24, PixelWidth("Hello"));
  EXPECT_EQ(0, PixelWidth(""));
  EXPECT_EQ(33, PixelWidth("abcdef"));
  EXPECT_EQ(3 + 10 + 0, PixelWidth("\x01\xE6\x80"));  // bytes read as unsigned

  EXPECT_EQ(12, LastWordPixelWidth("ab cd"));
  EXPECT_EQ(0, LastWordPixelWidth("ab "));
  EXPECT_EQ(0, LastWordPixelWidth(""));
  EXPECT_EQ(24, LastWordPixelWidth("Hello"));
  EXPECT_EQ(15, LastWordPixelWidth("a  b\tc"));  // a tab is no word separator
}

TEST(FitToPixelWidthTest, CutsTheLongestPrefixThatLeavesRoomForTheSuffix) {
  struct Case {
    std::string text;
    int32_t limit;
    std::string suffix;
    std::string expected;
  };
  // Each dot is 3 pixels wide, so a limit of 17 leaves 8, just enough for the H, and 16 leaves 7,
  // which holds nothing. The last text is written as two literals because a hex escape takes in
  // every hex digit behind it and would swallow the c.
  const Case cases[] = {
      {"Hello", 24, "...", "Hello"},  // fits: the suffix plays no part
      {"Hello", 100, "", "Hello"},
      {"Hello", 23, "", "Hell"},
      {"Hello", 23, "...", "He"},  // 14 pixels + 9 for the suffix
      {"Hello", 22, "...", "H"},
      {"Hello", 21, "...", "H"},
      {"Hello", 17, "...", "H"},
      {"Hello", 16, "...", ""},
      {"Hello", 10, "...", ""},
      {"Hello", 8, "...", ""},  // not even the suffix fits
      {"Hello", 0, "", ""},
      {"Hello", -5, "", ""},
      {"", -5, "...", ""},
      {"ab\x80\x80"
       "c",
       12, "", "ab\x80\x80"},  // zero-width bytes still fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit) + " / " + c.suffix);
    EXPECT_EQ(c.expected, FitToPixelWidth(c.text, c.limit, c.suffix));
  }
}

TEST(BreakWideWordsTest, SplitsRunsWiderThanTheLimit) {
  struct Case {
    std::string text;
    int32_t limit;
    std::string expected;
  };
  // At a limit of 20 the bytes a, b and c use 18 pixels and d would make 24, so the break falls
  // before d.
  const Case cases[] = {
      {"abcdef", 20, "abc def"},
      {"abcdef", 12, "ab cd ef"},
      {"abcdef", 33, "abcdef"},
      {"abcdef", 100, "abcdef"},
      {"abcdef abcdef", 20, "abc def abc def"},
      {"ab  cd", 6, "a b  c d"},  // existing spaces stay and reset the width
      {"", 5, ""},
      {"   ", 0, "   "},
      // A byte wider than the limit stands as a piece of its own.
      {"W", 5, "W"},
      {"WW", 5, "W W"},
      {"aWa", 5, "a W a"},
      {"abc", 0, "a b c"},
      {"abc", -100, "a b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(c.expected, BreakWideWords(c.text, c.limit));
  }
}

TEST(BreakWideWordsTest, EveryPieceFitsTheLimit) {
  const std::string text = "The quick brown fox jumps over WWWWWWWW lazy dogs, 0123456789";
  // 11 is the widest entry in the table, so from here up no byte has to stand alone above the
  // limit. At 10 each W would fail the check.
  for (int32_t limit = 11; limit <= 40; ++limit) {
    SCOPED_TRACE(limit);
    const std::string broken = BreakWideWords(text, limit);
    for (const std::string& piece : SplitText(' ', broken)) {
      EXPECT_LE(PixelWidth(piece), limit) << piece;
    }
  }
}

}  // namespace
