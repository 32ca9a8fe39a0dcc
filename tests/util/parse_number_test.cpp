#include "util/parse_number.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseNumberTest, UnitsSignsAndQuirks) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"", 0},
      {"42", 42},
      {"-3.5", -3.5},
      {"3-", -3},
      {"--3", -3},  // a minus sets the sign, it never toggles it
      {"1.5k", 1500},
      {"1h30m", 5400},
      {"2m30s", 150},
      {"1d", 86400},
      {"250ms", 0.25},
      {"5Ms", 0.005},
      {"5MS", 300},  // only a lower-case s after the m makes
                     // milliseconds
      {"5m", 300},   // an m at the very end is minutes
      {"50%", 0.5},
      {"12.5%", 0.125},
      {"m5", 5},
      {"1.2.3", 1.5},
      {"1e3", 13},
      {"1,000", 1000},
      {"10 apples", 10},
      {"hello", 0},
      {"2H", 7200},
      {"1.5h15", 5415},  // digits after the last unit are added as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(c.expected, ParseNumber(c.text));
  }
}

TEST(ParseNumberTest, MillisecondsAndPercentagesDivideExactly) {
  // Multiplying by 1/1000 or 1/100 instead is off in the last bit here.
  EXPECT_EQ(9 / 1000.0, ParseNumber("9ms"));
  EXPECT_EQ(35 / 100.0, ParseNumber("35%"));
  EXPECT_EQ(0.009, ParseNumber("9ms"));
  EXPECT_EQ(0.35, ParseNumber("35%"));
}

TEST(ParseNumberTest, FractionDigitsAreScaledOneByOne) {
  // 7 * 0.1 in double precision, not the nearest double to 0.7.
  EXPECT_EQ(7 * 0.1, ParseNumber("0.7"));
  EXPECT_NE(0.7, ParseNumber("0.7"));
  EXPECT_EQ(2 * 0.1 + 5 * (0.1 / 10.0), ParseNumber("0.25"));
}

}  // namespace
