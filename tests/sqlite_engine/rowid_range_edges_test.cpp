// The rowid ranges of a table whose TO form differs from FROM's, at the ends
// of the rowid's range: the smallest rowid there is starts the first range
// and the largest ends the last, in ranges of any size.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

// FROM's table and TO's, which has a column more: no transfer as stored.
constexpr char kFromSql[] =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO t VALUES (-9223372036854775808, 'smallest'), (-9223372036854775807, 'next'),"
    " (0, 'zero'), (9223372036854775806, 'almost'), (9223372036854775807, 'largest');";
constexpr char kToSql[] =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, added INTEGER DEFAULT 7);";

const std::vector<std::string> kColumns = {"id", "v"};

std::vector<ScanColumn> Scan() {
  std::vector<ScanColumn> scan;
  for (const std::string& column : kColumns) {
    scan.push_back({column, ""});
  }
  return scan;
}

TEST(RowidRangeEdges, BothEndsOfTheRowidsRangeArriveInRangesOfEverySize) {
  for (const int64_t range : {1, 2, 3, 4, 5, 1000}) {
    SCOPED_TRACE("ranges of " + std::to_string(range) + " rows");
    const TempFolder folder;
    MakeDatabase(folder / "from.sdb", kFromSql);
    MakeDatabase(folder / "to.sdb", kToSql);
    const auto from_db = OpenDatabase(folder / "from.sdb");
    const auto to_db = OpenDatabase(folder / "to.sdb");
    SqliteEngine from(*from_db);
    SqliteEngine to(*to_db);
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    ASSERT_NE(direct, nullptr);
    to.BeginWrite();
    {
      std::unique_ptr<TableTransfer> transfer = to.TransferRows("t", Scan(), "t", kColumns);
      ASSERT_NE(transfer, nullptr);
      EXPECT_FALSE(transfer->IsWhole()) << "the table moves in rowid ranges";
      std::vector<int64_t> moves;
      for (int64_t moved = 0; (moved = transfer->Move(range, [](int64_t) {})) > 0;) {
        moves.push_back(moved);
      }
      int64_t total = 0;
      for (const int64_t moved : moves) {
        EXPECT_LE(moved, range);
        total += moved;
      }
      EXPECT_EQ(total, 5);
      EXPECT_EQ(moves.size(), static_cast<std::size_t>((5 + range - 1) / range));
    }
    to.CommitWrite();
    direct.reset();
    EXPECT_EQ(Rows(*to_db, "SELECT rowid, id, v, added FROM t ORDER BY rowid"),
              (Lines{"-9223372036854775808, -9223372036854775808, 'smallest', 7",
                     "-9223372036854775807, -9223372036854775807, 'next', 7", "0, 0, 'zero', 7",
                     "9223372036854775806, 9223372036854775806, 'almost', 7",
                     "9223372036854775807, 9223372036854775807, 'largest', 7"}));
  }
}

}  // namespace
