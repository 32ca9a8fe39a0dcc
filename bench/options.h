// The benchmark's command line.

#ifndef VARNOK_BENCH_OPTIONS_H_
#define VARNOK_BENCH_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/shapes.h"

namespace bench {

// The page cache the tool gives TO, in KiB: the same-cache reference gets this
// much. It must equal the copy engine's own TO cache size (converter/); when
// that changes, change this with it, or pass --cache-kib.
constexpr int64_t kToolCacheKib = 6144;

struct Options {
  int runs = 3;
  int64_t cache_kib = kToolCacheKib;
  std::vector<int64_t> sizes = {500'000, 5'000'000};
  std::vector<const Shape*> shapes;
  std::string tool;
  // A second build of the tool, timed beside it in the postgres shape: a
  // change measured before and after in the same run. Empty: none.
  std::string tool_before;
  std::string reference = "sqlite3";
  std::string work_dir;
};

// Parses the arguments over the defaults `tool` and `work_dir`. Prints the
// usage and exits on --help; throws std::invalid_argument on a bad argument.
Options ParseOptions(int argc, char** argv, const std::string& tool, const std::string& work_dir);

}  // namespace bench

#endif  // VARNOK_BENCH_OPTIONS_H_
