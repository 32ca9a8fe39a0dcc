// The data of the `changed` shape: an old-version game-server database and
// the install script of the newer schema it is converted into.
//
// The old database has five tables: accounts (AUTOINCREMENT, a UNIQUE name,
// a blob hash), characters (reals, a long optional text), items (most of the
// rows: small integers, an optional blob, a rare short text), mail
// (AUTOINCREMENT, long texts) and logs. The newer schema drops
// accounts.legacy_flags, adds items.bound and an index on mail; everything
// else matches.

#ifndef VARNOK_BENCH_GAME_SERVER_H_
#define VARNOK_BENCH_GAME_SERVER_H_

#include <cstdint>

namespace bench {

class SqliteFile;

// The old schema: its tables, and the indexes that are built once the rows
// are in (one sort instead of millions of tree inserts).
extern const char* const kGameServerTables;
extern const char* const kGameServerIndexes;
// The newer schema as the tool receives it.
extern const char* const kGameServerInstall;

// Rows per table for one size; the parts add up to the requested total.
struct RowPlan {
  int64_t accounts = 0;
  int64_t characters = 0;
  int64_t items = 0;
  int64_t mail = 0;
  int64_t logs = 0;

  int64_t Total() const { return accounts + characters + items + mail + logs; }
};

// Splits `total_rows` (at least 100) over the tables, items taking most.
RowPlan PlanRows(int64_t total_rows);

// Fills the tables of kGameServerTables, already created in `db`, with
// `total_rows` rows in all.
void FillGameServer(SqliteFile& db, int64_t total_rows);

}  // namespace bench

#endif  // VARNOK_BENCH_GAME_SERVER_H_
