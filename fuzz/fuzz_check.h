// Shared helpers of the fuzz targets: an invariant check that stops the run
// with a readable line (libFuzzer then keeps the input as a crash), and the
// comparisons the targets need for doubles.

#ifndef VARNOK_FUZZ_FUZZ_CHECK_H_
#define VARNOK_FUZZ_FUZZ_CHECK_H_

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, condition);
  std::abort();
}

// Same value, NaN matching NaN and -0.0 told apart from +0.0.
inline bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string Printable(const std::string& text) {
  std::string out;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= 32 && code < 127) {
      out.push_back(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
      out += escaped;
    }
  }
  return out;
}

}  // namespace fuzz

// A macro so that the report names the failed condition and its line.
#define FUZZ_CHECK(condition)                       \
  do {                                              \
    if (!(condition)) {                             \
      ::fuzz::Fail(#condition, __FILE__, __LINE__); \
    }                                               \
  } while (false)

#endif  // VARNOK_FUZZ_FUZZ_CHECK_H_
