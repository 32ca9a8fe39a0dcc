// The benchmark's data: an old-version game-server database of a chosen size
// and the install script of the newer schema it is converted into.
//
// The old database has five tables: accounts (AUTOINCREMENT, a UNIQUE name,
// a blob hash), characters (reals, a long optional text), items (most of the
// rows: small integers, an optional blob, a rare short text), mail
// (AUTOINCREMENT, long texts) and logs. The newer schema drops
// accounts.legacy_flags and adds items.bound; everything else matches.
//
// Contents are a pure function of the row count, the fixed seed and the
// generator version, so a generated file is reused as long as its name (which
// carries all three) is present. Generation writes a temporary file and
// renames it when complete, so an interrupted run leaves nothing reusable.

#ifndef VARNOK_BENCH_DATASET_H_
#define VARNOK_BENCH_DATASET_H_

#include <cstdint>
#include <string>

namespace bench {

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

// Path of the old database of `total_rows` rows in `work_dir`; generates it
// first when it is not there. `generated` tells whether it had to.
std::string EnsureOldDatabase(const std::string& work_dir, int64_t total_rows, bool* generated);

// Writes the newer schema's install script into `work_dir`; returns its path.
std::string WriteInstallScript(const std::string& work_dir);

}  // namespace bench

#endif  // VARNOK_BENCH_DATASET_H_
