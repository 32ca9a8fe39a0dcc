/*
 * Checks random draws, rounding, narrowing to int32_t and the conversion of seconds to
 * milliseconds. The random tests share the process-wide state of std::rand, which the fixture
 * resets before each of them, so their draws do not depend on which test ran earlier. Range tests
 * gather draws in Histogram and compare the counts with wide statistical bounds. The numeric tests
 * walk tables of inputs and expected results, with the input traced so that a failure names its
 * row.
 */
#include "util/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Seeds through the library first, so that its own seeding cannot disturb the
// fixed sequence afterwards.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedRandomOnce();
    // A fixed seed makes the statistical bounds below pass or fail the same way on every run with
    // the same C library.
    std::srand(20240601u);
  }
};

TEST_F(RandomTest, SeedsOnlyOnce) {
  std::srand(42u);
  const int first = std::rand();
  std::srand(42u);
  // SetUp has already used up the one seeding, so this call must leave the sequence at its start;
  // a reseed here would change the next draw.
  SeedRandomOnce();
  EXPECT_EQ(first, std::rand());
}

TEST_F(RandomTest, U32TakesTheLowByteOfFourDrawsHighestFirst) {
  std::srand(7u);
  uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) {
    // Draws with low bytes 1, 2, 3, 4 give 0x01020304. The loop fixes the order of the draws,
    // which calls inside one expression would not.
    expected = (expected << 8) | (static_cast<uint32_t>(std::rand()) & 0xFFu);
  }
  std::srand(7u);
  EXPECT_EQ(expected, RandomU32());
}

// Draws `draws` values from [min, max] and checks every one is in range.
std::map<int32_t, int> Histogram(int32_t min, int32_t max, int draws) {
  std::map<int32_t, int> counts;
  for (int i = 0; i < draws; ++i) {
    const int32_t value = RandomIntInRange(min, max);
    EXPECT_GE(value, std::min(min, max));
    EXPECT_LE(value, std::max(min, max));
    ++counts[value];
  }
  return counts;
}

TEST_F(RandomTest, IntInRangeCoversBothEndsEquallyWhenTheRangeSpansZero) {
  constexpr int kDraws = 30000;
  const std::map<int32_t, int> counts = Histogram(-1, 1, kDraws);
  // A value that was never drawn has no entry, so the loop below could not notice it; the size
  // check must come first.
  ASSERT_EQ(3u, counts.size());
  for (const auto& [value, count] : counts) {
    SCOPED_TRACE(value);
    // An even share is 10000 of 30000 draws; the count must lie between 9000 and 11100.
    EXPECT_GT(count, kDraws * 30 / 100);
    EXPECT_LT(count, kDraws * 37 / 100);
  }
}

TEST_F(RandomTest, IntInRangeIsNearUniform) {
  for (const int32_t max : {9, 6}) {
    SCOPED_TRACE(max);
    constexpr int kDraws = 100000;
    const std::map<int32_t, int> counts = Histogram(0, max, kDraws);
    ASSERT_EQ(static_cast<size_t>(max) + 1, counts.size());
    const double expected = static_cast<double>(kDraws) / (max + 1);
    double chi_square = 0;
    for (const auto& [value, count] : counts) {
      // With ten values, 10000 draws of each are expected; if every count were off by 100, each
      // would add 1, for a sum of 10.
      chi_square += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chi_square, 50.0);  // far beyond the 1e-6 tail for 9 degrees of freedom
  }
}

TEST_F(RandomTest, IntInRangeSingleValueReversedEndsAndExtremes) {
  EXPECT_EQ((std::map<int32_t, int>{{5, 1000}}), Histogram(5, 5, 1000));
  EXPECT_EQ(3u, Histogram(3, 1, 300).size());  // ends swapped
  // At the top of the type, an exclusive upper end of kIntMax + 1 would not fit in int32_t.
  EXPECT_EQ(2u, Histogram(kIntMax - 1, kIntMax, 200).size());
  EXPECT_EQ(2u, Histogram(kIntMin, kIntMin + 1, 200).size());

  int negatives = 0;
  constexpr int kDraws = 10000;
  for (int i = 0; i < kDraws; ++i) {
    // The full range holds 2^32 values, a width that overflows 32 bits. Exactly half are negative,
    // so about 5000 are expected.
    negatives += RandomIntInRange(kIntMin, kIntMax) < 0 ? 1 : 0;
  }
  EXPECT_GT(negatives, kDraws * 45 / 100);
  EXPECT_LT(negatives, kDraws * 55 / 100);
}

TEST_F(RandomTest, RealInRangeStaysBetweenItsEnds) {
  bool low_seen = false;
  bool high_seen = false;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(2.0, RandomRealInRange(2.0, 2.0));
    const double up = RandomRealInRange(0.0, 1.0);
    EXPECT_GE(up, 0.0);
    EXPECT_LE(up, 1.0);
    low_seen |= up < 0.1;
    high_seen |= up > 0.9;
    const double down = RandomRealInRange(1.0, -3.0);
    EXPECT_GE(down, -3.0);
    EXPECT_LE(down, 1.0);
  }
  EXPECT_TRUE(low_seen);
  EXPECT_TRUE(high_seen);
}

TEST(RoundHalfUpTest, HalvesGoUp) {
  struct Case {
    double x;
    double expected;
  };
  // Ties go toward positive infinity: -2.5 gives -2, where std::round would give -3.
  const Case cases[] = {
      {2.5, 3},   {-2.5, -2},
      {-2.6, -3}, {2.49, 2},
      {7.0, 7},   {-0.5, 0},
      {0.5, 1},   {0.49999999999999994, 1},  // the sum is taken in double precision
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(c.expected, RoundHalfUp(c.x));
  }
}

TEST(TruncateToInt32Test, TowardZeroSaturatingNaNIsZero) {
  struct Case {
    double x;
    int32_t expected;
  };
  // A plain cast of NaN or of a value outside the range is undefined behaviour, so the rows step
  // just past both limits.
  const Case cases[] = {
      {3.9, 3},
      {-3.9, -3},
      {2147483647.0, kIntMax},
      {2147483648.0, kIntMax},
      {1e300, kIntMax},
      {kInf, kIntMax},
      {-2147483648.0, kIntMin},
      {-2147483649.0, kIntMin},
      {-kInf, kIntMin},
      {kNaN, 0},
      {-0.9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(c.expected, TruncateToInt32(c.x));
  }
}

TEST(SleepSecondsTest, SleepsWholeMillisecondsWithinTheirRange) {
  // How long a real sleep takes is not checked: only the count it is given.
  struct Case {
    double seconds;
    int32_t milliseconds;
  };
  // Fractions of a millisecond are dropped: 0.0015 s is 1.5 ms and gives 1. Negative input gives
  // 0, so -0.0015 must not become -1, and 1e10 s stops at the int32_t maximum.
  const Case cases[] = {
      {0.0015, 1},  {2.0, 2000}, {0.0004, 0},        {0.0, 0},           {-1.0, 0},
      {-kInf, 0},   {kNaN, 0},   {kInf, 2147483647}, {1e10, 2147483647}, {2147483.647, 2147483647},
      {-0.0015, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(MillisecondsToSleep(c.seconds), c.milliseconds);
  }
  SleepSeconds(-1.0);  // returns at once rather than sleeping "forever"
  SleepSeconds(kNaN);
}

}  // namespace
