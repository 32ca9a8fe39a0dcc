// The data of the `wide-100` shapes: one table of 100 columns (integers,
// reals, short texts and a few blobs, some NULL), copied into the same
// schema (`wide-100`) and into one that drops a column and adds one
// (`wide-100-changed`). Wide rows spill onto overflow pages and make every
// column list long, which is what these shapes measure.

#ifndef VARNOK_BENCH_HUNDRED_COLUMNS_H_
#define VARNOK_BENCH_HUNDRED_COLUMNS_H_

#include <cstdint>
#include <string>

namespace bench {

class SqliteFile;

std::string HundredColumnsTables();
// The changed schema: without the column c099, with an added one.
std::string HundredColumnsChangedInstall();

void FillHundredColumns(SqliteFile& db, int64_t rows);

}  // namespace bench

#endif  // VARNOK_BENCH_HUNDRED_COLUMNS_H_
