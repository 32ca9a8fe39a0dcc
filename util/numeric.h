// Numeric helpers: a lazily seeded source of random values on top of the C
// library's generator, random integers and reals within a range, rounding half
// up, a saturating double-to-integer truncation and sleeping.
//
// The random functions keep one process-wide "seeded" flag without a lock; they
// are meant for a single thread. Two threads that seed at once only reseed.

#ifndef VARNOK_UTIL_NUMERIC_H_
#define VARNOK_UTIL_NUMERIC_H_

#include <cstdint>

// Seeds the C library's generator with the current time, once per process.
void SeedRandomOnce();

// 32 random bits built from the low 8 bits of four rand() results, the first
// one in the top byte. Does not seed: called first, it uses the default seed.
uint32_t RandomU32();

// A random integer from `min` to `max`, both included, each about equally
// likely; reversed ends (`min` > `max`) are swapped. Seeds on first use.
int32_t RandomIntInRange(int32_t min, int32_t max);

// min + f * (max - min) with f a random fraction from 0 to 1, both included, so
// either end can come out; for `min` > `max` the result lies between them just
// the same. Seeds on first use.
double RandomRealInRange(double min, double max);

// floor(x + 0.5): halves go towards positive infinity, for negatives as well.
double RoundHalfUp(double x);

// `x` truncated toward zero; values beyond the 32-bit range give the nearest
// limit and NaN gives 0, so any double has a defined result.
int32_t TruncateToInt32(double x);

// Suspends the calling thread for `x` seconds counted in whole milliseconds
// (truncated toward zero, at most 2147483647). Negative, zero and NaN return
// at once.
void SleepSeconds(double x);
// The whole milliseconds SleepSeconds(x) sleeps: from 0 to 2147483647.
int32_t MillisecondsToSleep(double x);

#endif  // VARNOK_UTIL_NUMERIC_H_
