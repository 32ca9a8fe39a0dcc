/*
 * Builds the schemas and the rows of one wide table from column numbers. ColumnName and ColumnType
 * turn a number into a name and a kind, and both the CREATE TABLE text and the INSERT go through
 * them, so the two agree. FillHundredColumns needs the table of HundredColumnsTables to be in `db`
 * already.
 */
#include "bench/hundred_columns.h"

#include <cstdio>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

constexpr int kColumns = 100;

std::string ColumnName(int column) {
  char name[8];
  std::snprintf(name, sizeof name, "c%03d", column);
  return name;
}

// Four kinds in turn: INTEGER, REAL, TEXT, and every tenth column a BLOB.
const char* ColumnType(int column) {
  // Tested first, as it overrides the cycle of three: column 9 would otherwise be an INTEGER and
  // column 19 a REAL.
  if (column % 10 == 9) {
    return "BLOB";
  }
  switch (column % 3) {
    case 0:
      return "INTEGER";
    case 1:
      return "REAL";
    default:
      return "TEXT";
  }
}

// The columns of `kColumns` but `left_out`, then `added` when not empty.
std::string Table(int left_out, const std::string& added) {
  std::string text = "\nCREATE TABLE wide (\n  id INTEGER PRIMARY KEY";
  for (int column = 0; column < kColumns; ++column) {
    if (column != left_out) {
      text += ",\n  " + ColumnName(column) + " " + ColumnType(column);
    }
  }
  if (!added.empty()) {
    text += ",\n  " + added;
  }
  return text + "\n);\n";
}

}  // namespace

std::string HundredColumnsTables() {
  // No column has the number -1, so none is left out.
  return Table(-1, "");
}

std::string HundredColumnsChangedInstall() {
  // Leaves out c099, a BLOB. FROM has no `revision`, so copied rows get its default, 2.
  return "-- Wide records, schema 2" + Table(kColumns - 1, "revision INTEGER NOT NULL DEFAULT 2");
}

void FillHundredColumns(SqliteFile& db, int64_t rows) {
  std::string names;
  std::string marks;
  for (int column = 0; column < kColumns; ++column) {
    names += (column == 0 ? "" : ", ") + ColumnName(column);
    marks += column == 0 ? "?" : ", ?";
  }
  SqliteStatement insert = db.Prepare("INSERT INTO wide (" + names + ") VALUES (" + marks + ")");
  // The data follows from the seed and the order of the draws: adding or moving one changes the
  // values after it.
  Random random(kSeed ^ 0x100ULL);
  for (int64_t i = 0; i < rows; ++i) {
    for (int column = 0; column < kColumns; ++column) {
      const int parameter = column + 1;
      if (random.Chance(0.1)) {
        insert.BindNull(parameter);
        continue;
      }
      // Held as std::string so that == compares text, not pointers.
      const std::string type = ColumnType(column);
      if (type == "INTEGER") {
        insert.BindInt(parameter, random.Between(-1'000'000, 1'000'000'000));
      } else if (type == "REAL") {
        insert.BindDouble(parameter, random.Unit() * 1e6);
      } else if (type == "TEXT") {
        insert.BindText(parameter,
                        RandomLetters(random, static_cast<size_t>(random.Between(3, 16))));
      } else {
        insert.BindBlob(parameter, RandomBytes(random, static_cast<size_t>(random.Between(4, 24))));
      }
    }
    insert.Step();
    insert.Reset();
  }
}

}  // namespace bench
