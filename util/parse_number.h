// ParseNumber: the reading of a text as a number that Variant's numeric forms
// use, with unit letters for durations, percentages and thousands.

#ifndef VARNOK_UTIL_PARSE_NUMBER_H_
#define VARNOK_UTIL_PARSE_NUMBER_H_

#include <string>

// Reads `text` as a sum of terms, each a decimal number closed by a unit
// letter, and returns it in double precision ("1h30m" is 5400, "250ms" is
// 0.25, "50%" is 0.5, "1.5k" is 1500). The text is read once, left to right:
// - a digit extends the current term: before a '.', term * 10 + digit; after
//   one, term + digit * place, the place starting at 0.1 and divided by 10 for
//   each further digit (so "0.7" is 7 * 0.1, the double just above 0.7);
// - '.' starts (or restarts) the fraction: "1.2.3" is 1 + 0.2 + 0.3 = 1.5;
// - a unit letter, either case, adds the term scaled to the total and starts
//   a new term: s * 1, m * 60, k * 1000, h * 3600, d * 86400, % / 100, and an
//   m followed directly by a lower-case s is one unit, ms / 1000 ("5Ms" is
//   0.005, "5MS" 300). Dividing rather than multiplying by 1/1000 or 1/100
//   keeps "9ms" exactly 9 / 1000.0;
// - '-', anywhere and any number of times, makes the result negative;
// - every other byte (blanks, '+', ',', other letters) is skipped: "1e3" is 13,
//   "1,000" is 1000, "hello" is 0.
// The result is the total plus the last term (digits after the last unit count
// as they are); the empty text gives 0. Stored values rely on these quirks.
double ParseNumber(const std::string& text);

#endif  // VARNOK_UTIL_PARSE_NUMBER_H_
