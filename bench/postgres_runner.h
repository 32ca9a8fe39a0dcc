// Measures the `postgres` shape at one size: FROM is an SQLite file, TO a
// database of the benchmark's own server (postgres_server.h) in which the
// application's schema is installed and the rows of a previous load are
// already present, so that every candidate empties the tables too. The
// candidates:
//
// - the tool: `varnok-convert --yes FROM URI` (and, with --tool-before, a
//   second build of it, to measure a change of the tool in the same run);
// - the pipeline operators use: TRUNCATE, then per table
//   `sqlite3 -csv FROM "SELECT ..." | psql -c "\copy t (...) FROM STDIN
//   WITH (FORMAT csv)"`, then setval of each sequence to max(id);
// - the floor of one connection: the server's own COPY of files prepared
//   beforehand in COPY's text format (untimed), in one transaction that also
//   empties the tables, drops the foreign key and the non-unique index before
//   and makes them again after: the time the server itself needs.
//
// Before every run TO is made again from a template database holding the
// installed schema and the rows (untimed), followed by a checkpoint, so that
// every candidate starts from the same state. The candidates run back to
// back in each round, in an order that rotates; the medians of the rounds
// are reported. After each run TO is read back and compared with FROM value
// by value (postgres_rows.h); a candidate that exits non-zero stops the
// benchmark, one that changes values is reported with their count.

#ifndef VARNOK_BENCH_POSTGRES_RUNNER_H_
#define VARNOK_BENCH_POSTGRES_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/shapes.h"

namespace bench {

enum PgCandidate : size_t { kPgTool = 0, kPgToolBefore, kPgPipeline, kPgFloor, kPgCandidates };

const char* PgCandidateName(PgCandidate candidate);

struct PgCandidateResult {
  bool measured = false;
  double seconds = 0;               // median wall time
  std::vector<double> run_seconds;  // each round's, in the order of the rounds
  double cpu_seconds = 0;           // median user + system time of the process and its children
  long peak_kib = 0;                // highest peak resident set of any run
  // The most values changed in any run, and whether every run left every
  // sequence right.
  int64_t values_changed = 0;
  bool sequences_right = true;
  std::string sequences;  // the last run's sequences, for the notes
};

struct PostgresCaseResult {
  const Shape* shape = nullptr;
  int64_t size = 0;
  int64_t rows = 0;
  std::string server_version;
  PgCandidateResult candidates[kPgCandidates];
  long bench_rss_kib = 0;

  const PgCandidateResult& candidate(PgCandidate kind) const { return candidates[kind]; }
};

PostgresCaseResult MeasurePostgresCase(const Options& options, const Shape& shape, int64_t size);

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_RUNNER_H_
