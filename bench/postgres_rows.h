// The rows of the `postgres` shape on the PostgreSQL side: the floor's input
// files, made beforehand in COPY's text format, and the check of what each
// candidate left in TO, value by value against FROM.
//
// Both are written here from FROM's values and the column lists of
// postgres_game.h, with the benchmark's own formatting, not the tool's: a
// fault shared with the tool could not then pass the check. The floor's
// files pass the same check after every floor run, so their formatting is
// checked too.

#ifndef VARNOK_BENCH_POSTGRES_ROWS_H_
#define VARNOK_BENCH_POSTGRES_ROWS_H_

#include <cstdint>
#include <string>

#include "bench/postgres_game.h"

namespace bench {

class PostgresServer;

// `table`'s rows of FROM as COPY's text format reads them, in the order of
// its columns: integers in decimal, booleans as t/f, doubles as the shortest
// decimal that reads back as the same double, blobs as \x and hexadecimal,
// texts escaped.
void WriteCopyFile(const std::string& from_path, const PgTable& table, const std::string& path);

// What one candidate left in TO, against FROM.
struct Exactness {
  int64_t rows_from = 0;
  int64_t rows_to = 0;
  // Values of FROM that TO holds otherwise, or not at all (a missing row's
  // values count, and so do a surplus row's).
  int64_t values_changed = 0;
  // Every sequence's next value is above FROM's largest id, FROM's
  // AUTOINCREMENT counter and TO's largest id.
  bool sequences_right = true;
  // The first difference found, for the progress line; empty when none.
  std::string first_difference;
  // Each sequence's next value against what it must be above, e.g.
  // "accounts_id_seq 1000001 (> 1000017? no)".
  std::string sequences;
};

// Reads every table of TO's `database` back (through psql, in id order, as
// text: doubles in their shortest exact form, bytea in hexadecimal,
// timestamps in UTC) beside FROM's rows in id order, and compares every
// value: a double bit for bit, a blob byte for byte, everything else as
// text.
Exactness CheckPostgresCopy(const PostgresServer& server, const std::string& database,
                            const std::string& from_path, const std::string& log_path);

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_ROWS_H_
