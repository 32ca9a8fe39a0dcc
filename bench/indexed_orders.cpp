/*
 * Supplies the old and the newer schema of an orders table with six secondary indexes, and fills
 * the old one with rows. The old indexes stand apart from their table, so they can be created once
 * FillIndexedOrders has put the rows in. Filling needs the table to exist and takes its values
 * from a seeded generator, so the same row count gives the same data.
 */
#include "bench/indexed_orders.h"

#include <array>
#include <string_view>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

const char* const kIndexedOrdersTables = R"sql(
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  serial TEXT NOT NULL,
  customer INTEGER NOT NULL,
  placed INTEGER NOT NULL,
  amount REAL NOT NULL,
  region INTEGER NOT NULL,
  status TEXT NOT NULL,
  note TEXT,
  legacy_code INTEGER
);
)sql";

const char* const kIndexedOrdersIndexes =
    R"sql(CREATE UNIQUE INDEX orders_by_serial ON orders(serial);
CREATE INDEX orders_by_customer ON orders(customer);
CREATE INDEX orders_by_placed ON orders(placed);
CREATE INDEX orders_by_amount ON orders(amount);
CREATE INDEX orders_by_region ON orders(region);
CREATE INDEX orders_by_status ON orders(status, customer);
)sql";

// Lacks legacy_code and adds channel, which needs its default: it is NOT NULL and FROM has no
// value for it.
const char* const kIndexedOrdersInstall = R"sql(-- Orders, schema 2
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  serial TEXT NOT NULL,
  customer INTEGER NOT NULL,
  placed INTEGER NOT NULL,
  amount REAL NOT NULL,
  region INTEGER NOT NULL,
  status TEXT NOT NULL,
  note TEXT,
  channel INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX orders_by_serial ON orders(serial);
CREATE INDEX orders_by_customer ON orders(customer);
CREATE INDEX orders_by_placed ON orders(placed);
CREATE INDEX orders_by_amount ON orders(amount);
CREATE INDEX orders_by_region ON orders(region);
CREATE INDEX orders_by_status ON orders(status, customer);
)sql";

// The INSERT omits id, so SQLite assigns it. The factor 7 in the serial is odd, so its products
// stay distinct modulo 2^64.
void FillIndexedOrders(SqliteFile& db, int64_t rows) {
  constexpr std::array<std::string_view, 4> kStatuses = {"placed", "paid", "shipped", "returned"};
  SqliteStatement insert = db.Prepare(
      "INSERT INTO orders (serial, customer, placed, amount, region, status, note, legacy_code) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  Random random(kSeed ^ 0x0de5ULL);
  int64_t placed = 1'600'000'000;
  for (int64_t i = 0; i < rows; ++i) {
    // Never decreases, so orders_by_placed gets its keys in order, with ties, while the serials
    // arrive scattered.
    placed += random.Between(0, 3);
    // Mix is a bijection: every serial differs, in random order.
    insert.BindText(1, Hex(Mix(kSeed + 7 * static_cast<uint64_t>(i))));
    // Gives about four orders per customer: 1000 rows make the upper bound 251. The + 1 keeps the
    // bound at 1 or more below four rows.
    insert.BindInt(2, random.Between(1, rows / 4 + 1));
    insert.BindInt(3, placed);
    insert.BindDouble(4, static_cast<double>(random.Between(100, 1'000'000)) / 100.0);
    insert.BindInt(5, random.Between(0, 200));
    insert.BindText(6, random.Pick(kStatuses));
    if (random.Chance(0.3)) {
      insert.BindText(7, RandomLetters(random, static_cast<size_t>(random.Between(10, 40))));
    } else {
      // SQLite bindings outlast a reset, so NULL is bound explicitly lest an earlier row's note
      // remain.
      insert.BindNull(7);
    }
    insert.BindInt(8, random.Between(0, 9));
    insert.Step();
    insert.Reset();
  }
}

}  // namespace bench
