// The `mariadb` shape: the old game-server database of the `postgres` shape
// (the same tables, columns and values, described by postgres_game.h), its
// timestamps in UTC as SQLite writes them ("2019-03-04 05:06:07.12345",
// without PostgreSQL's "+00"), whose rows go into the same application's
// schema of the newer version as it ships for MariaDB and MySQL, already
// installed in an empty TO.
//
// In MySQL's types: the ids AUTO_INCREMENT (BIGINT, INT), the flag BOOLEAN,
// the reals DOUBLE, the avatar a BLOB, the timestamps TIMESTAMP(6) (an
// instant, as timestamptz is; the tool's session is in UTC), the
// settings JSON, the level a TINYINT with a CHECK, the class an ENUM, the
// token CHAR(36); the foreign key and the index on characters.account_id;
// every table InnoDB, every text utf8mb4.

#ifndef VARNOK_BENCH_MARIADB_GAME_H_
#define VARNOK_BENCH_MARIADB_GAME_H_

#include <cstdint>

namespace bench {

class SqliteFile;

extern const char* const kMariaGameInstall;

// FillGame (postgres_game.h) with timestamps without an offset.
void FillMariaGame(SqliteFile& db, int64_t total_rows);

}  // namespace bench

#endif  // VARNOK_BENCH_MARIADB_GAME_H_
