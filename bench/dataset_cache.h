// The generated old databases, kept in a work folder and reused by name.
//
// A file's contents are a pure function of its shape's data, the unit count,
// the fixed seed and the generator version, and its name carries all four,
// so a file found under its name is reused as it is. Generation writes a
// temporary file, in a child process, and renames it when complete: an
// interrupted run leaves nothing that could be mistaken for a whole file, and
// the generator's page cache never sits in the benchmark's own resident set
// (which every child forked later would start out with).

#ifndef VARNOK_BENCH_DATASET_CACHE_H_
#define VARNOK_BENCH_DATASET_CACHE_H_

#include <cstdint>
#include <string>

#include "bench/shapes.h"

namespace bench {

// Path of `shape`'s old database of `units` units in `work_dir`; generates it
// first when it is not there. `generated` tells whether it had to.
std::string EnsureOldDatabase(const std::string& work_dir, const Shape& shape, int64_t units,
                              bool* generated);

// Writes `install_sql`, `shape`'s install script, into `work_dir` (over the
// previous case's); returns its path.
std::string WriteInstallScript(const std::string& work_dir, const Shape& shape,
                               const std::string& install_sql);

}  // namespace bench

#endif  // VARNOK_BENCH_DATASET_CACHE_H_
