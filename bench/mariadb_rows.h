// The rows of the `mariadb` shape on the MariaDB side: the floor's input
// files, made beforehand in LOAD DATA's own format, and the check of what
// each candidate left in TO, value by value against FROM.
//
// Both are written here from FROM's values and the column lists of
// postgres_game.h, with the benchmark's own formatting, not the tool's: a
// fault shared with the tool could not then pass the check. The floor's
// files pass the same check after every floor run, so their formatting is
// checked too.

#ifndef VARNOK_BENCH_MARIADB_ROWS_H_
#define VARNOK_BENCH_MARIADB_ROWS_H_

#include <string>
#include <string_view>

#include "bench/postgres_game.h"
#include "bench/server_case.h"

namespace bench {

class MariaServer;

// Name written as a MariaDB identifier: in backquotes, inner ones doubled.
std::string MariaIdentifier(std::string_view name);

// Text written as a MariaDB string literal: in single quotes, inner quotes
// and backslashes doubled.
std::string MariaLiteral(std::string_view text);

// `table`'s column names as a MariaDB column list: "`a`, `b`".
std::string MariaColumnList(const PgTable& table);

// A timestamp of FROM ("2019-03-04 05:06:07.12345", UTC) as TIMESTAMP(6)
// shows it in a session of time zone '+00:00': "2019-03-04 05:06:07.123450".
// A text of another form is returned as it is.
std::string MariaTimestamp(std::string_view from_text);

// `table`'s rows of FROM as LOAD DATA reads them by default, in the order of
// its columns: fields split by tabs, rows by line feeds, NULL as \N, a
// backslash, tab, line feed, carriage return and NUL escaped with a
// backslash; integers and booleans in decimal, doubles as the shortest
// decimal that reads back as the same double, blobs as their bytes, texts
// (timestamps too) as they are.
void WriteLoadFile(const std::string& from_path, const PgTable& table, const std::string& path);

// Reads every table of TO's `database` back (through the mariadb client, in
// id order, in a session of time zone '+00:00': doubles in their shortest
// exact form, blobs in hexadecimal) beside FROM's rows in id order, and
// compares every value: a double bit for bit, a blob byte for byte,
// everything else as text. Then each table's AUTO_INCREMENT, which must be
// above FROM's largest id, FROM's AUTOINCREMENT counter and TO's largest id.
Exactness CheckMariaCopy(const MariaServer& server, const std::string& database,
                         const std::string& from_path, const std::string& log_path);

}  // namespace bench

#endif  // VARNOK_BENCH_MARIADB_ROWS_H_
