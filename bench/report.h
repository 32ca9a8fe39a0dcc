// The benchmark's report: the machine, the method, and one Markdown table
// row per shape and size that the README can take as it is, followed by the
// per-row cost of each shape run at more than one size; then the tables of
// the cases whose TO is PostgreSQL or MariaDB, with their own candidates. It
// reports; it judges nothing.

#ifndef VARNOK_BENCH_REPORT_H_
#define VARNOK_BENCH_REPORT_H_

#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/runner.h"
#include "bench/server_case.h"

namespace bench {

// `notes` are printed after the table as they are (cases not run, and why);
// `total_seconds` is the whole run, generation included.
void PrintReport(const Options& options, const std::vector<CaseResult>& results,
                 const std::vector<ServerCaseResult>& postgres_results,
                 const std::vector<ServerCaseResult>& maria_results,
                 const std::vector<std::string>& notes, double total_seconds);

}  // namespace bench

#endif  // VARNOK_BENCH_REPORT_H_
