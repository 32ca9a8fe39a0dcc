#include "util/parse_number.h"

#include "util/text.h"

double ParseNumber(const std::string& text) {
  bool negative = false;
  bool in_fraction = false;
  double place = 0.1;
  double term = 0.0;
  double total = 0.0;
  // Adds the term read so far, scaled by its unit, and starts a new one.
  // Milliseconds and percentages divide: multiplying by 1/1000 or 1/100 is off
  // in the last bit for many terms (9ms would not be 0.009).
  auto start_new_term = [&] {
    term = 0.0;
    in_fraction = false;
    place = 0.1;
  };
  auto close_term = [&](double scale) {
    total += term * scale;
    start_new_term();
  };
  auto close_term_divided = [&](double divisor) {
    total += term / divisor;
    start_new_term();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '-') {
      negative = true;
      continue;
    }
    switch (ToLowerAscii(byte)) {
      case 's':
        close_term(1.0);
        continue;
      case 'm':
        // Only a lower-case s makes milliseconds: "5Ms" is 0.005, "5MS" 300.
        if (i + 1 < text.size() && text[i + 1] == 's') {
          ++i;
          close_term_divided(1000.0);
        } else {
          close_term(60.0);
        }
        continue;
      case '%':
        close_term_divided(100.0);
        continue;
      case 'k':
        close_term(1000.0);
        continue;
      case 'h':
        close_term(3600.0);
        continue;
      case 'd':
        close_term(86400.0);
        continue;
      default:
        break;
    }
    if (byte >= '0' && byte <= '9') {
      const double digit = static_cast<double>(byte - '0');
      if (in_fraction) {
        term += digit * place;
        place /= 10.0;
      } else {
        term = term * 10.0 + digit;
      }
    } else if (byte == '.') {
      in_fraction = true;
      place = 0.1;
    }
    // Anything else (blanks, '+', ',', other letters) is skipped.
  }
  const double value = term + total;
  return negative ? -value : value;
}
