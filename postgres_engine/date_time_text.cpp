/*
 * Scans a text once, left to right, into the fields of a DateTimeText, and separately judges
 * whether those fields can name a real moment. ReadIsoDateTime hands the text to a reader whose
 * single position only moves forward, so the first character out of place ends the read.
 * CheckFields is meant for fields from a successful read, since shape is tested there and ranges
 * are not. HasTimeDependentWord is independent of both and looks only at runs of letters.
 */
#include "postgres_engine/date_time_text.h"

#include <array>
#include <cstddef>

#include "postgres_engine/text_chars.h"

using pg_text::IsDigit;
using pg_text::IsSpace;
using pg_text::Lower;
using pg_text::SameLetters;
using pg_text::Trimmed;

namespace {

// Reads DateTimeText's form from the text, the blanks around it aside.
class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : text_(Trimmed(text)) {}

  bool Read(DateTimeText& out) {
    // Clears whatever an earlier read left in `out`. After a false return it may hold the fields
    // read before the failure, so callers must not use it then.
    out = DateTimeText();
    // A colon as the third character marks a time alone, as in 10:30; a date has a digit of its
    // four-digit year there.
    if (text_.size() >= 3 && text_[2] == ':') {
      if (!ReadTime(out)) {
        return false;
      }
    } else {
      if (!ReadNumber(4, out.year) || !Take('-') || !ReadNumber(2, out.month) || !Take('-') ||
          !ReadNumber(2, out.day)) {
        return false;
      }
      out.has_date = true;
      if (at_ == text_.size()) {
        return true;
      }
      if (text_[at_] == 'T') {
        ++at_;
      } else if (!SkipBlanks()) {
        return false;
      }
      if (!ReadTime(out)) {
        return false;
      }
    }
    SkipBlanks();
    if (at_ < text_.size() && !ReadZone(out)) {
      return false;
    }
    return at_ == text_.size();
  }

 private:
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool SkipBlanks() {
    const std::size_t start = at_;
    while (at_ < text_.size() && IsSpace(text_[at_])) {
      ++at_;
    }
    return at_ > start;
  }
  // Takes exactly `digits` digits. A surplus digit stays unread and fails the next step: in
  // 12024-01-01 the year becomes 1202, and Take('-') then meets the 4.
  bool ReadNumber(int digits, int& out) {
    out = 0;
    for (int i = 0; i < digits; ++i, ++at_) {
      if (at_ >= text_.size() || !IsDigit(text_[at_])) {
        return false;
      }
      out = out * 10 + (text_[at_] - '0');
    }
    return true;
  }
  bool ReadTime(DateTimeText& out) {
    if (!ReadNumber(2, out.hour) || !Take(':') || !ReadNumber(2, out.minute)) {
      return false;
    }
    out.has_time = true;
    if (!Take(':')) {
      return true;
    }
    if (!ReadNumber(2, out.second)) {
      return false;
    }
    if (!Take('.')) {
      return true;
    }
    int digits = 0;
    // The position of the last nonzero digit, which leaves trailing zeros out: .1200 has four
    // digits but counts as 2, and .000 counts as 0.
    int significant = 0;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      ++digits;
      if (text_[at_] != '0') {
        significant = digits;
        out.fraction_nonzero = true;
      }
      ++at_;
    }
    out.fraction_digits = significant;
    return digits > 0;
  }
  // Needs at least one character left, because it looks at rest.front(); Read makes sure of that.
  // The sign is checked but not stored, so zone_hours is 5 for both +05 and -05.
  bool ReadZone(DateTimeText& out) {
    const std::string_view rest = text_.substr(at_);
    if (SameLetters(rest, "z") || SameLetters(rest, "utc") || SameLetters(rest, "gmt")) {
      at_ = text_.size();
      out.zone = DateTimeText::Zone::kZero;
      return true;
    }
    if (rest.front() != '+' && rest.front() != '-') {
      return false;
    }
    ++at_;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!ReadNumber(2, hours)) {
      return false;
    }
    if (at_ < text_.size()) {
      // The result is ignored because the colon is optional: +05:30 and +0530 read alike.
      Take(':');
      if (!ReadNumber(2, minutes)) {
        return false;
      }
      if (at_ < text_.size()) {
        Take(':');
        if (!ReadNumber(2, seconds)) {
          return false;
        }
      }
    }
    out.zone_hours = hours;
    out.zone = hours == 0 && minutes == 0 && seconds == 0 ? DateTimeText::Zone::kZero
                                                          : DateTimeText::Zone::kOther;
    return minutes < 60 && seconds < 60;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the array, so it must already be known to be 1 to 12. February 2024 gives
  // 29, February 1900 gives 28.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

bool HasTimeDependentWord(std::string_view text) {
  constexpr std::string_view kWords[] = {"now", "today", "tomorrow", "yesterday"};
  std::size_t i = 0;
  while (i < text.size()) {
    if (Lower(text[i]) < 'a' || Lower(text[i]) > 'z') {
      ++i;
      continue;
    }
    // Whole runs of letters are compared, so "now" is found in "now()" but not in "known".
    const std::size_t start = i;
    while (i < text.size() && Lower(text[i]) >= 'a' && Lower(text[i]) <= 'z') {
      ++i;
    }
    for (std::string_view word : kWords) {
      if (SameLetters(text.substr(start, i - start), word)) {
        return true;
      }
    }
  }
  return false;
}

bool ReadIsoDateTime(std::string_view text, DateTimeText& out) {
  return DateTimeReader(text).Read(out);
}

FieldCheck CheckFields(const DateTimeText& value) {
  // The order of the tests matters: the month's range is settled before DaysInMonth uses it as an
  // index. An impossible date is invalid whatever its time says.
  if (value.has_date && (value.year == 0 || value.month < 1 || value.month > 12 || value.day < 1 ||
                         value.day > DaysInMonth(value.year, value.month))) {
    return FieldCheck::kInvalid;
  }
  if (value.has_time) {
    // Comes before the range checks below, so 24:00 goes to the server instead of being refused as
    // an hour above 23.
    if (value.hour == 24 || value.second == 60 || value.zone_hours > 15) {
      return FieldCheck::kServers;
    }
    if (value.hour > 24 || value.minute > 59 || value.second > 60) {
      return FieldCheck::kInvalid;
    }
  }
  return FieldCheck::kValid;
}
