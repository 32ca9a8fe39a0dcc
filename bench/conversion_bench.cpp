// Conversion benchmark: times the whole conversion through the real tool
// against the SQLite shell doing the same copy, over a matrix of shapes of
// data (bench/shapes.h) at a few sizes, and prints a Markdown table of
// medians. The shell runs twice per round: as an operator would run it (its
// default page cache), and given the same page cache for TO as the tool, so
// the two times separate the copy method from the cache size.
//
//   conversion_bench [--shapes a,b] [--sizes 500000,5000000] [--runs N] ...
//   conversion_bench --help
//
// It measures and reports; it judges nothing. A run of any side that does not
// exit with status 0, or whose copy does not hold FROM's rows, stops the
// benchmark, since its timing would be of something other than a complete
// conversion.
//
// The benchmark does its own SQLite work (generating data, reading schemas,
// checking the copies) through bench/sqlite_file.h, on SQLite's C API
// directly, and uses nothing of database/ or converter/: a fault in the code
// it measures must not be able to bend the measurement or the check of its
// result.
//
// `--sizes 2000 --runs 1` is a smoke run of the harness itself: seconds.

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/mariadb_runner.h"
#include "bench/options.h"
#include "bench/postgres_runner.h"
#include "bench/report.h"
#include "bench/runner.h"
#include "bench/shapes.h"

#ifndef VARNOK_CONVERT_PATH
#define VARNOK_CONVERT_PATH "varnok-convert"
#endif
#ifndef VARNOK_BENCH_WORK_DIR
#define VARNOK_BENCH_WORK_DIR "bench-data"
#endif

namespace bench {
namespace {

namespace fs = std::filesystem;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool AlreadyRun(const std::vector<CaseResult>& results, const Shape& shape, int64_t units) {
  for (const CaseResult& result : results) {
    if (result.shape == &shape && result.units == units) {
      return true;
    }
  }
  return false;
}

int Run(int argc, char** argv) {
  const double start = Now();
  Options options = ParseOptions(argc, argv, VARNOK_CONVERT_PATH, VARNOK_BENCH_WORK_DIR);
  fs::create_directories(options.work_dir);
  options.work_dir = fs::absolute(options.work_dir).string();
  if (options.tool.find('/') != std::string::npos && !fs::exists(options.tool)) {
    throw std::runtime_error("no converter at " + options.tool +
                             " (build the varnok-convert target, or pass --tool)");
  }
  std::vector<CaseResult> results;
  std::vector<ServerCaseResult> postgres_results;
  std::vector<ServerCaseResult> maria_results;
  std::vector<std::string> notes;
  for (const Shape* shape : options.shapes) {
    for (const int64_t size : options.sizes) {
      // A shape at its natural size makes the same data at every larger
      // size: timing it again would only repeat a row of the table.
      if (AlreadyRun(results, *shape, shape->UnitsFor(size))) {
        notes.push_back(shape->name + " at " + std::to_string(size) +
                        ": the same data as at a smaller size (its natural size), not run again.");
        continue;
      }
      if (shape->to_postgres) {
        postgres_results.push_back(MeasurePostgresCase(options, *shape, size));
      } else if (shape->to_mariadb) {
        maria_results.push_back(MeasureMariaCase(options, *shape, size));
      } else {
        results.push_back(MeasureCase(options, *shape, size));
      }
    }
  }
  PrintReport(options, results, postgres_results, maria_results, notes, Now() - start);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "conversion_bench: %s\n", error.what());
    return 1;
  }
}
