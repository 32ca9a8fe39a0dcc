// The data of the `postgres` shape: an old SQLite game-server database whose
// rows go into the same application's PostgreSQL schema of the newer
// version, already installed in TO and already holding rows.
//
// accounts: an AUTOINCREMENT id with ids missing (deleted accounts), and a
// counter above the largest id (the last accounts were deleted too), so a
// sequence set from max(id) alone would hand out a used id again; a name; an
// INTEGER 0/1 into boolean; a REAL of random doubles (all 64 bits random,
// finite: every exponent, subnormals included) into double precision; a
// BLOB, or NULL, into bytea; a timestamp TEXT into timestamptz; a JSON TEXT
// into jsonb.
// characters: a serial id into an identity column, a foreign key to
// accounts, a non-unique index on it, a level into a domain with a CHECK,
// doubles of ordinary positions, a timestamp that may be NULL, a class TEXT
// into an enum, a UUID TEXT into uuid. The review before the confirmation
// judges the jsonb, uuid and timestamps itself and asks the server about
// the enum's and the domain's distinct values.
//
// The timestamps are written as PostgreSQL shows a timestamptz in UTC
// ("2019-03-04 05:06:07.12345+00"), so that the check can compare them as
// text.
//
// The column lists here are the one description of the tables that the
// three candidates' commands, the floor's files and the exactness check are
// all made from.

#ifndef VARNOK_BENCH_POSTGRES_GAME_H_
#define VARNOK_BENCH_POSTGRES_GAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class SqliteFile;

// How a column's value is carried and compared.
enum class PgKind { kInteger, kText, kBoolean, kDouble, kBytea, kTimestamp };

struct PgColumn {
  std::string name;
  PgKind kind;
};

struct PgTable {
  std::string name;
  // The first is the id, the key the rows are compared by.
  std::vector<PgColumn> columns;
  // The sequence that gives the id's next value in TO.
  std::string sequence;
};

// In the order the rows are loaded: a table before those referencing it.
const std::vector<PgTable>& PostgresGameTables();

// The foreign key and the non-unique index that a load without them drops
// and makes again.
struct PgRebuilt {
  std::string table;
  std::string name;
  std::string definition;  // after ALTER TABLE ... ADD CONSTRAINT name, or the CREATE INDEX
};
extern const PgRebuilt kPostgresGameForeignKey;
extern const PgRebuilt kPostgresGameIndex;

// FROM's schema, split where the rows go in; TO's PostgreSQL schema.
extern const char* const kPostgresGameFromTables;
extern const char* const kPostgresGameFromIndexes;
extern const char* const kPostgresGameInstall;

// Fills FROM's tables, already created in `db`, with `total_rows` rows (a
// fifth of them accounts), every timestamp followed by `time_suffix`, and
// sets the accounts counter above the largest id.
void FillGame(SqliteFile& db, int64_t total_rows, std::string_view time_suffix);

// FillGame with timestamps as PostgreSQL shows them in UTC.
void FillPostgresGame(SqliteFile& db, int64_t total_rows);

}  // namespace bench

#endif  // VARNOK_BENCH_POSTGRES_GAME_H_
