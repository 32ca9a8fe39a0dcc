// SQLite's time texts with an offset ("2024-02-29 10:00:00+02:00",
// "2024-02-29T08:00Z"), which MariaDB and MySQL refuse in a DATETIME or
// TIMESTAMP column: the wall-clock time they hold, and the same instant in
// UTC.

#ifndef VARNOK_MARIADB_ENGINE_TIME_TEXT_H_
#define VARNOK_MARIADB_ENGINE_TIME_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

struct OffsetTime {
  // "YYYY-MM-DD HH:MM:SS", with the text's fraction of a second if any
  // (":00" when the text gave no seconds).
  std::string wall;
  // The offset as written ("+02:00", "Z") and in minutes east of UTC.
  std::string offset;
  int offset_minutes = 0;
};

// The parts of `text` when it is a date and time of SQLite's forms
// (YYYY-MM-DD, 'T' or a blank, HH:MM, :SS and a fraction optional)
// followed by an offset (Z, or +HH:MM / -HH:MM, a blank before it
// allowed); nothing otherwise.
std::optional<OffsetTime> SplitOffset(std::string_view text);

// The instant of `time` in UTC, as "YYYY-MM-DD HH:MM:SS[.fraction]".
std::string ToUtc(const OffsetTime& time);

#endif  // VARNOK_MARIADB_ENGINE_TIME_TEXT_H_
