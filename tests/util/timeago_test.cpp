/*
 * Checks the phrase TimeAgo builds from two times in seconds. The sign of now minus then picks
 * "ago" or "from now", and the largest unit that fits once gives the count, cut down to a whole
 * number.
 */
#include "util/timeago.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr double kWeek = 604800;

TEST(TimeAgoTest, Phrases) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double then;
    double now;
    std::string expected;
  };
  // 13 days are 1.86 weeks and give 1 week, and 2 hours 59 minutes stay at 2 hours. Weeks are the
  // largest unit, so their count grows without a further step until it stops at 2147483647, which
  // also takes in infinite differences.
  const Case cases[] = {
      {0, 0, "now"},
      {0, 0.999, "now"},
      {0.999, 0, "now"},
      {0, 1, "1 second ago"},
      {1, 0, "1 second from now"},
      {0, 2, "2 seconds ago"},
      {0, 59.9, "59 seconds ago"},
      {0, kMinute, "1 minute ago"},
      {0, 90, "1 minute ago"},
      {0, 2 * kMinute, "2 minutes ago"},
      {0, kHour, "1 hour ago"},
      {0, 2 * kHour + 59 * kMinute, "2 hours ago"},
      {0, kDay, "1 day ago"},
      {2 * kDay, 0, "2 days from now"},
      {0, kWeek, "1 week ago"},
      {13 * kDay, 0, "1 week from now"},
      {0, 5 * kWeek + 6 * kDay, "5 weeks ago"},
      {1000.5, 1000.5 + 90, "1 minute ago"},  // only the difference matters
      {0, kWeek * 2147483647.0, "2147483647 weeks ago"},
      {0, 1e300, "2147483647 weeks ago"},
      {1e300, 0, "2147483647 weeks from now"},
      {0, kInf, "2147483647 weeks ago"},
      {0, -kInf, "2147483647 weeks from now"},
      {0, kNaN, "now"},
      {kInf, kInf, "now"},  // inf - inf is NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.then) + " -> " + std::to_string(c.now));
    EXPECT_EQ(c.expected, TimeAgo(c.then, c.now));
  }
}

}  // namespace
