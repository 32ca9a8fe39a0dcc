#include "util/numeric.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>
#include <utility>

namespace {

// Plain flag on purpose: the helpers serve one thread, and a double seeding
// by two threads would be harmless.
bool random_seeded = false;

uint64_t RandomU64() {
  const uint64_t high = RandomU32();
  return (high << 32) | RandomU32();
}

// A uniform value from 0 to count - 1. Draws whose value falls into the
// incomplete last block of `count` values are thrown away, so no offset is
// favoured; less than half of all draws can be rejected.
uint64_t UniformBelow(uint64_t count) {
  const uint64_t incomplete_block = (0 - count) % count;  // 2^64 mod count
  for (;;) {
    const uint64_t draw = RandomU64();
    if (draw >= incomplete_block) {
      return draw % count;
    }
  }
}

}  // namespace

void SeedRandomOnce() {
  if (random_seeded) {
    return;
  }
  random_seeded = true;
  std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

uint32_t RandomU32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | (static_cast<uint32_t>(std::rand()) & 0xFFu);
  }
  return value;
}

int32_t RandomIntInRange(int32_t min, int32_t max) {
  SeedRandomOnce();
  if (min > max) {
    std::swap(min, max);
  }
  // At most 2^32 values: the count and the offset both fit 64 bits.
  const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  const uint64_t offset = UniformBelow(count);
  return static_cast<int32_t>(static_cast<int64_t>(min) + static_cast<int64_t>(offset));
}

double RandomRealInRange(double min, double max) {
  SeedRandomOnce();
  const double fraction = static_cast<double>(RandomU32()) / 4294967295.0;
  return min + fraction * (max - min);
}

double RoundHalfUp(double x) {
  return std::floor(x + 0.5);
}

int32_t TruncateToInt32(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(x);
}

int32_t MillisecondsToSleep(double x) {
  return std::max(TruncateToInt32(x * 1000.0), int32_t{0});
}

void SleepSeconds(double x) {
  const int32_t milliseconds = MillisecondsToSleep(x);
  if (milliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}
