// Dates and times as PostgreSQL's input reads them, in the one form read
// here for certain: ISO 8601 (what SQLite's date functions and most
// applications write). Any other text is for the server to judge.

#ifndef VARNOK_POSTGRES_ENGINE_DATE_TIME_TEXT_H_
#define VARNOK_POSTGRES_ENGINE_DATE_TIME_TEXT_H_

#include <string_view>

// Whether the text holds one of the words that PostgreSQL's date and time
// input reads as a moment of the run (now, today, tomorrow, yesterday, in
// any case): what they stand for changes with the day the conversion runs.
bool HasTimeDependentWord(std::string_view text);

// An ISO 8601 date and time as read here: YYYY-MM-DD, then T or blanks and
// HH:MM[:SS[.fraction]], then an offset (Z, UTC, GMT, +HH[:MM[:SS]]); or
// the time alone. The fields are only read, not checked.
struct DateTimeText {
  bool has_date = false;
  bool has_time = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int fraction_digits = 0;  // without trailing zeros
  bool fraction_nonzero = false;
  enum class Zone { kNone, kZero, kOther } zone = Zone::kNone;
  int zone_hours = 0;
};

// False when the text (blanks around it aside) is not in that form.
bool ReadIsoDateTime(std::string_view text, DateTimeText& out);

// Whether the fields name no date or time at all (the server would refuse
// them); a leap second, 24:00 and a far offset are the server's to judge.
enum class FieldCheck { kValid, kInvalid, kServers };
FieldCheck CheckFields(const DateTimeText& value);

#endif  // VARNOK_POSTGRES_ENGINE_DATE_TIME_TEXT_H_
