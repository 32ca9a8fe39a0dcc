// Relative-time phrases: the distance between two points in time, in seconds,
// as "1 minute ago", "5 weeks from now" or "now".

#ifndef VARNOK_UTIL_TIMEAGO_H_
#define VARNOK_UTIL_TIMEAGO_H_

#include <string>

// Describes `then` as seen from `now`: the count of the largest unit (second,
// minute, hour, day, week) that fits the difference at least once, remainder
// dropped, then " ago" when `then` is not after `now`, else " from now".
// Differences below one second, and NaN, give "now". Weeks beyond the 32-bit
// range are shown as 2147483647 weeks.
std::string TimeAgo(double then, double now);

#endif  // VARNOK_UTIL_TIMEAGO_H_
