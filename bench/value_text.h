// Values as the benchmark's own files and checks spell them, whatever the
// server: the same spelling for every case, written here rather than taken
// from the tool, so that a formatting fault of the tool cannot pass a check.

#ifndef VARNOK_BENCH_VALUE_TEXT_H_
#define VARNOK_BENCH_VALUE_TEXT_H_

#include <string>
#include <string_view>

namespace bench {

// The bytes in lower-case hexadecimal, two digits each.
std::string HexOf(std::string_view bytes);

// The shortest decimal that reads back as the same double.
std::string ShortestDouble(double value);

// Whether `text` reads, whole, as a double with exactly `value`'s bits.
bool SameDoubleBits(const std::string& text, double value);

}  // namespace bench

#endif  // VARNOK_BENCH_VALUE_TEXT_H_
