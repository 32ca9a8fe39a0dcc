// Measures the `mariadb` shape at one size: FROM is an SQLite file, TO a
// database of the benchmark's own MariaDB server (mariadb_server.h) in which
// the application's schema (mariadb_game.h) is installed, its tables empty.
// The candidates:
//
// - the tool: `varnok-convert --yes FROM mariadb://...?socket=...` (and,
//   with --tool-before, a second build of it);
// - the pipeline operators use: per table
//   `sqlite3 -csv FROM "SELECT ..." | mariadb --local-infile=1 -e "LOAD DATA
//   LOCAL INFILE '/dev/stdin' INTO TABLE t ..."`, leaving AUTO_INCREMENT
//   where the loads put it (above the largest id);
// - the floor of one connection: the server's own LOAD DATA LOCAL INFILE of
//   files prepared beforehand in its default format (untimed), in one
//   transaction with the foreign keys and the unique checks off (the
//   server's fastest path into empty InnoDB tables), then each table's
//   AUTO_INCREMENT set above FROM's counter: the time the server itself
//   needs.
//
// Before every run TO is made again (dropped, created, the schema installed)
// and the server's dirty pages are written out (untimed), so that every
// candidate starts from the same state and pays for no earlier candidate's
// writes. The rounds are server_case.h's; after each run TO is read back and
// compared with FROM value by value (mariadb_rows.h).

#ifndef VARNOK_BENCH_MARIADB_RUNNER_H_
#define VARNOK_BENCH_MARIADB_RUNNER_H_

#include <cstdint>

#include "bench/options.h"
#include "bench/server_case.h"
#include "bench/shapes.h"

namespace bench {

ServerCaseResult MeasureMariaCase(const Options& options, const Shape& shape, int64_t size);

}  // namespace bench

#endif  // VARNOK_BENCH_MARIADB_RUNNER_H_
