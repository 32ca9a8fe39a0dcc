/*
 * Splits an SQLite time text that ends in an offset into its wall-clock part and that offset, and
 * turns such a pair into UTC by counting minutes since 1970. SplitOffset checks the text's shape
 * and pads missing seconds, so ToUtc can read the fields at fixed positions and ignore the results
 * of its digit reads; an OffsetTime passed to ToUtc has to keep that layout. The day-count helpers
 * begin the year in March, which puts the leap day last.
 */
#include "mariadb_engine/time_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

// Leaves *value untouched when the text is too short or holds a non-digit.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
  if (at + count > text.size()) {
    return false;
  }
  int parsed = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    parsed = parsed * 10 + (text[i] - '0');
  }
  *value = parsed;
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 gives (-1 - 399) / 400 = -1, where plain division
  // would give 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May 308
  // / 5 = 61.
  const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_cycle = days - era * 146097;
  // Takes out the leap days passed so far before dividing, so that the era's last day, 146096,
  // still lands in year 399.
  const int64_t of_era = (of_cycle - of_cycle / 1460 + of_cycle / 36524 - of_cycle / 146096) / 365;
  const int64_t of_year = of_cycle - (365 * of_era + of_era / 4 - of_era / 100);
  const int64_t shifted = (5 * of_year + 2) / 153;
  *day = static_cast<int>(of_year - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = era * 400 + of_era + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::optional<OffsetTime> SplitOffset(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The size test has to precede text[4] and the later single-character reads, which it keeps in
  // bounds.
  if (!Digits(text, 0, 4, &year) || text.size() < 16 || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      (text[10] != ' ' && text[10] != 'T') || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute)) {
    return std::nullopt;
  }
  OffsetTime time;
  time.wall = std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 5));
  std::size_t at = 16;
  int second = 0;
  if (at < text.size() && text[at] == ':') {
    if (!Digits(text, at + 1, 2, &second)) {
      return std::nullopt;
    }
    time.wall += std::string(text.substr(at, 3));
    at += 3;
    if (at < text.size() && text[at] == '.') {
      const std::size_t start = at;
      for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      }
      time.wall += std::string(text.substr(start, at - start));
    }
  } else {
    time.wall += ":00";
  }
  if (at < text.size() && text[at] == ' ') {
    ++at;
  }
  const std::string_view offset = text.substr(at);
  int offset_hours = 0, offset_minutes = 0;
  if (offset == "Z" || offset == "z") {
    time.offset = "Z";
  } else if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
             Digits(offset, 1, 2, &offset_hours) && offset[3] == ':' &&
             Digits(offset, 4, 2, &offset_minutes)) {
    time.offset = std::string(offset);
    // "-05:30" gives -(5 * 60 + 30) = -330.
    time.offset_minutes = (offset[0] == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes);
  } else {
    return std::nullopt;
  }
  return time;
}

std::string ToUtc(const OffsetTime& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  Digits(time.wall, 0, 4, &year);
  Digits(time.wall, 5, 2, &month);
  Digits(time.wall, 8, 2, &day);
  Digits(time.wall, 11, 2, &hour);
  Digits(time.wall, 14, 2, &minute);
  const int64_t minutes =
      DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute - time.offset_minutes;
  // Rounds down, so that the time of day stays within 0 to 1439. 1970-01-01 01:30 at +02:00 is
  // minute -30: day -1, minute 1410, hence 1969-12-31 23:30.
  const int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  const int64_t of_day = minutes - days * 1440;
  int64_t utc_year = 0;
  int utc_month = 0, utc_day = 0;
  CivilFromDays(days, &utc_year, &utc_month, &utc_day);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d %02d:%02d",
                static_cast<long long>(utc_year), utc_month, utc_day,
                static_cast<int>(of_day / 60), static_cast<int>(of_day % 60));
  // The seconds and their fraction stay as written.
  return buffer + time.wall.substr(16);
}
