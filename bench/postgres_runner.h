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

#include <cstdint>

#include "bench/options.h"
#include "bench/server_case.h"
#include "bench/shapes.h"

namespace bench {

ServerCaseResult MeasurePostgresCase(const Options& options, const Shape& shape, int64_t size);

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_RUNNER_H_
