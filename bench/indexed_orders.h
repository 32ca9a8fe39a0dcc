// The data of the `changed-unique` shape: one table of orders whose new
// schema drops a column and adds one, with a UNIQUE index on a random serial
// and five non-unique indexes on random and clustered keys. The plain
// shell keeps all six up to date row by row; an operator who knows better
// creates them after the rows.

#ifndef VARNOK_BENCH_INDEXED_ORDERS_H_
#define VARNOK_BENCH_INDEXED_ORDERS_H_

#include <cstdint>

namespace bench {

class SqliteFile;

extern const char* const kIndexedOrdersTables;
extern const char* const kIndexedOrdersIndexes;
// The newer schema: orders without legacy_code, with channel, and the same
// six indexes.
extern const char* const kIndexedOrdersInstall;

void FillIndexedOrders(SqliteFile& db, int64_t rows);

}  // namespace bench

#endif  // VARNOK_BENCH_INDEXED_ORDERS_H_
