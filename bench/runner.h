// Measures one case, a shape at a size: prepares its old database, then runs
// every side once per round, back to back, in an order that rotates from
// round to round, and reports the medians. The sides are the tool, the
// shell's reference (its default page cache), the same reference given the
// tool's page cache for TO, the shell's copy as an operator who knows the
// costs types it (in one transaction, the indexes made after the rows:
// copy_plan.h), and, for the shapes that ask for it, the shell's VACUUM
// INTO of FROM.
//
// Each side's copy is then checked (bench/copy_check.h); a side that exits
// non-zero, or whose copy fails the check, stops the benchmark, since its
// timing would be of something other than a complete conversion.

#ifndef VARNOK_BENCH_RUNNER_H_
#define VARNOK_BENCH_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/options.h"
#include "bench/shapes.h"

namespace bench {

// The sides, in the order of the report's columns.
enum SideKind : size_t {
  kTool = 0,
  kShell,
  kShellSameCache,
  kShellIndexesAfter,
  kVacuumInto,
  kSideKinds
};

// Its name in the report and the messages.
const char* SideName(SideKind side);

struct SideResult {
  bool measured = false;  // VACUUM INTO is timed for some shapes only
  double seconds = 0;     // median wall time
  long peak_kib = 0;      // highest peak resident set of any run
};

struct CaseResult {
  const Shape* shape = nullptr;
  int64_t size = 0;   // as requested
  int64_t units = 0;  // what the generator made for it
  int64_t rows = 0;   // rows of FROM's copied tables, all together
  SideResult sides[kSideKinds];
  // Each round's tool time over that round's fastest shell side: the sides
  // of a round ran back to back, so on a shared machine this is the steadier
  // figure.
  std::vector<double> round_ratios;
  // This process's own resident set at the forks (see RunChild).
  long bench_rss_kib = 0;

  const SideResult& side(SideKind kind) const { return sides[kind]; }
  // The fastest of the three shell references: the one the tool is
  // compared to.
  double BestShellSeconds() const;
};

CaseResult MeasureCase(const Options& options, const Shape& shape, int64_t size);

}  // namespace bench

#endif  // VARNOK_BENCH_RUNNER_H_
