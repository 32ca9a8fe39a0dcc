// Deterministic synthetic values for the generated databases: a seeded
// generator and the few kinds of text and bytes the shapes are made of.
//
// Every generated file must be a pure function of its seed, so that a file
// found under its name can be reused without looking inside it.

#ifndef VARNOK_BENCH_RANDOM_DATA_H_
#define VARNOK_BENCH_RANDOM_DATA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// The seed of every generated database; it is part of each file's name.
constexpr uint64_t kSeed = 0x5eed'2024'0b5e'c0deULL;

// SplitMix64's finalizer: a bijection on 64-bit values, so distinct inputs
// give distinct, well-spread outputs (unique keys in random order).
constexpr uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// SplitMix64: fast, tiny state, good enough spread for synthetic records.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() { return Mix(state_ += 0x9e3779b97f4a7c15ULL); }
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    const uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int64_t>(Next() % span);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double probability) { return Unit() < probability; }

  template <size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& choices) {
    return choices[Next() % N];
  }

 private:
  uint64_t state_;
};

// `length` random bytes, any value.
std::string RandomBytes(Random& random, size_t length);

// `length` random lowercase letters.
std::string RandomLetters(Random& random, size_t length);

// Sixteen hexadecimal digits of `value`: a fixed-width text key.
std::string Hex(uint64_t value);

}  // namespace bench

#endif  // VARNOK_BENCH_RANDOM_DATA_H_
