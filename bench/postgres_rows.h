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
#include "bench/server_case.h"

namespace bench {

class PostgresServer;

// `table`'s rows of FROM as COPY's text format reads them, in the order of
// its columns: integers in decimal, booleans as t/f, doubles as the shortest
// decimal that reads back as the same double, blobs as \x and hexadecimal,
// texts escaped.
void WriteCopyFile(const std::string& from_path, const PgTable& table, const std::string& path);

// Reads every table of TO's `database` back (through psql, in id order, as
// text: doubles in their shortest exact form, bytea in hexadecimal,
// timestamps in UTC) beside FROM's rows in id order, and compares every
// value: a double bit for bit, a blob byte for byte, everything else as
// text.
Exactness CheckPostgresCopy(const PostgresServer& server, const std::string& database,
                            const std::string& from_path, const std::string& log_path);

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_ROWS_H_
