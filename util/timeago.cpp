/*
 * Phrases a time difference by trying the units from week down to second and stopping at the first
 * with a whole count of at least one. The sign of the difference only selects the suffix; counting
 * uses the absolute value.
 */
#include "util/timeago.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "util/numeric.h"
#include "util/variant.h"

namespace {

struct TimeUnit {
  int32_t seconds;
  std::string_view name;
};

}  // namespace

std::string TimeAgo(double then, double now) {
  // Must stay in ascending order, because the loop walks it backwards to try the largest unit
  // first.
  static const std::array<TimeUnit, 5> kUnits = {{
      {1, "second"},
      {60, "minute"},
      {3600, "hour"},
      {86400, "day"},
      {604800, "week"},
  }};
  const double difference = now - then;
  // NaN compares false, so it lands on " from now"; it never gets a count.
  const char* const suffix = difference >= 0 ? " ago" : " from now";
  const double distance = std::fabs(difference);
  for (auto unit = kUnits.rbegin(); unit != kUnits.rend(); ++unit) {
    // For 90 seconds the week, day and hour counts are 0, then 90 / 60 = 1.5 truncates to 1: "1
    // minute".
    const int32_t count = TruncateToInt32(distance / unit->seconds);
    if (count >= 1) {
      std::string phrase = ToString(count);
      phrase += ' ';
      phrase += unit->name;
      if (count != 1) {
        phrase += 's';
      }
      return phrase + suffix;
    }
  }
  return "now";
}
