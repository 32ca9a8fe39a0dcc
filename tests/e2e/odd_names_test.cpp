// The real program on names and values at the edges: table and column names
// made of every byte from 1 to 255 (quotes, placeholders, '%', control bytes,
// invalid UTF-8), names of 1000 bytes, a row of 10 MB, a table of 2000
// columns. TO must match FROM value for value, storage class included, and
// the transcript must show every name as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace {

using e2e::Lines;
using e2e::Program;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;

// One run of the program copies old.sdb into new.sdb, and the test then holds the transcript and
// both files against the list they were built from. CommonTables makes that list and is called
// twice, by MakeDatabases and by the test itself, so it must give the same tables each time. Names
// stay raw in a Table: Quoted wraps them where they enter SQL, while the transcript is searched
// for the raw form. The databases must be complete before the program starts, and the program must
// have ended before its output and TO are read.
struct Table {
  std::string name;
  std::vector<std::string> columns;
};

// An inner quote is doubled, so a"b becomes "a""b"; other bytes need no escape inside a quoted SQL
// identifier.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

std::string Bytes(int first, int last) {
  std::string bytes;
  // The counter is an int so that a `last` of 255 ends the loop; an unsigned one-byte counter
  // would wrap to 0.
  for (int byte = first; byte <= last; ++byte) {
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// `length` bytes running through 1 to 255 from `start` on.
std::string LongName(size_t length, int start) {
  std::string name;
  for (size_t i = 0; i < length; ++i) {
    // Modulo 255 plus 1 keeps zero out of the name: with start 0, i = 254 gives byte 255 and i =
    // 255 gives 1 again.
    name += static_cast<char>((static_cast<int>(i) + start) % 255 + 1);
  }
  return name;
}

// C3 opens a two-byte UTF-8 character that 28 cannot finish. MakeDatabases also picks this table,
// by its name, to carry kDroppedColumn in FROM.
const std::string kOddName = "it's \"100%\" #1 @home $5 %s%n \\ \t tab\nline \xC3\x28 \xFF\xFE end";
const std::string kOddColumn = "%d%%\n\"q\" 'a' #@$ \x80\xBF";
// Only FROM has them: the report must name them as they are.
const std::string kDroppedTable = "gone %s\t\xE2\x82";
const std::string kDroppedColumn = "%n dropped\n\x01";

// The tables both databases have. Names of SQLite are compared without
// regard to ASCII letter case, so A to Z get a table of their own.
std::vector<Table> CommonTables() {
  std::vector<Table> tables;
  // The last range starts at 225, where first + 31 would be 256, a zero byte once cast to char;
  // hence the cut to 255.
  for (int first = 1; first <= 255; first += 32) {
    tables.push_back({Bytes(first, std::min(first + 31, 255)), {"v", Bytes(first, first)}});
  }
  Table lower{"single bytes", {}};
  Table upper{"single upper-case bytes", {}};
  for (int byte = 1; byte <= 255; ++byte) {
    (byte >= 'A' && byte <= 'Z' ? upper : lower).columns.push_back(Bytes(byte, byte));
  }
  tables.push_back(lower);
  tables.push_back(upper);
  tables.push_back({kOddName, {kOddColumn, "select", "a b", "\t", "\xFF"}});
  tables.push_back({LongName(1000, 0), {LongName(1000, 7), "short"}});
  Table wide{"wide", {}};
  for (int column = 1; column <= 2000; ++column) {
    wide.columns.push_back("c" + std::to_string(column));
  }
  tables.push_back(wide);
  tables.push_back({"huge", {"blob", "text"}});
  return tables;
}

// Columns get no type and so no affinity: a value keeps the storage class it is inserted with. The
// extra column goes last, where InsertRows puts its value.
std::string CreateTable(const Table& table, const std::string& extra_column) {
  std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
  for (const std::string& column : table.columns) {
    sql += Quoted(column) + ", ";
  }
  if (!extra_column.empty()) {
    sql += Quoted(extra_column) + ", ";
  }
  // Cuts the last ", ", so the table needs at least one column.
  sql.resize(sql.size() - 2);
  return sql + ");";
}

// A value of every storage class in turn, texts with quotes, placeholders,
// conversions, line ends and invalid UTF-8.
std::string Literal(int row, size_t column) {
  // 10007 leaves 5 when divided by 6, so a column changes its class from row to row: column 0 has
  // n = 0, 10007 and 20014, an integer, NULL and a blob.
  const int64_t n = row * 10007 + static_cast<int64_t>(column);
  switch (n % 6) {
    case 0:
      return std::to_string(n * 1000003);
    case 1:
      return std::to_string(n) + ".25e-3";
    case 2:
      return "'it''s %s #" + std::to_string(n) + " @$ \\n" + "\n" + "'";
    case 3:
      // A zero byte cannot be written inside a quoted SQL literal, so the text is cast from a
      // blob, which keeps its bytes and gives it the class text.
      return "CAST(X'00C328FF" + std::string(n % 2 ? "0A" : "00") + "' AS TEXT)";
    case 4:
      return "X'00FF7F80'";
    default:
      return "NULL";
  }
}

std::string InsertRows(const Table& table, int rows, bool with_extra_column) {
  std::string sql;
  for (int row = 0; row < rows; ++row) {
    // Without a column list SQLite wants a value for each column, so with_extra_column must match
    // how the table was created.
    sql += "INSERT INTO " + Quoted(table.name) + " VALUES (";
    for (size_t column = 0; column < table.columns.size() + (with_extra_column ? 1 : 0); ++column) {
      sql += (column == 0 ? "" : ", ") + Literal(row, column);
    }
    sql += ");";
  }
  return sql;
}

// 10 MB of bytes running through every value, zero bytes included.
std::string TenMegabytes(int step) {
  std::string bytes(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The steps in use, 7 and 13, are odd and share no factor with 256, so each stretch of 256
    // bytes holds every value once.
    bytes[i] = static_cast<char>((i * static_cast<size_t>(step)) % 256);
  }
  return bytes;
}

void MakeDatabases(const TempFolder& folder) {
  auto from = OpenDatabase(folder / "old.sdb");
  auto to = OpenDatabase(folder / "new.sdb");
  from->RawQuery(CreateTable({kDroppedTable, {"x"}}, "") + "INSERT INTO " + Quoted(kDroppedTable) +
                 " VALUES (1);");
  for (const Table& table : CommonTables()) {
    const bool odd = table.name == kOddName;
    from->RawQuery(CreateTable(table, odd ? kDroppedColumn : ""));
    to->RawQuery(CreateTable(table, ""));
    if (table.name != "huge") {
      from->RawQuery(InsertRows(table, 3, odd));
    }
  }
  // The values are bound because the text starts with a zero byte. Preparing the statement needs
  // the table, so this follows the loop.
  Database_Statement insert(*from, "INSERT INTO huge VALUES (?, ?)");
  insert.BindBlob(1, TenMegabytes(7));
  insert.BindText(2, TenMegabytes(13));
  insert.Step();
}

// Compares two results without printing them whole: they hold 10 MB values.
testing::AssertionResult SameRows(const Lines& from, const Lines& to) {
  if (from == to) {
    return testing::AssertionSuccess();
  }
  if (from.size() != to.size()) {
    return testing::AssertionFailure() << to.size() << " rows in TO, " << from.size() << " in FROM";
  }
  for (size_t row = 0; row < from.size(); ++row) {
    if (from[row] != to[row]) {
      // This form stops at the end of the shorter row, so a row that was cut off is reported with
      // an empty rest.
      const auto differ =
          std::mismatch(from[row].begin(), from[row].end(), to[row].begin(), to[row].end());
      return testing::AssertionFailure()
             << "row " << row << " differs from byte " << (differ.first - from[row].begin())
             << ": FROM has \"" << std::string(differ.first, from[row].end()).substr(0, 80)
             << "\", TO \"" << std::string(differ.second, to[row].end()).substr(0, 80) << "\"";
    }
  }
  return testing::AssertionFailure();
}

// Whether `lines` appear in `output` in this order, each as a whole line.
testing::AssertionResult ShowsInOrder(const std::string& output, const Lines& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = output.find("\n" + line + "\n", at);
    if (found == std::string::npos) {
      return testing::AssertionFailure() << "no line \"" << line << "\" after byte " << at;
    }
    // Goes on from the line end just matched, which may open the next match: in "\na\nb\n", a is
    // found at 0 and the search resumes at 2.
    at = found + line.size() + 1;
  }
  return testing::AssertionSuccess();
}

TEST(OddNames, EveryByteEveryLengthAndEverySizeArrivesUnchanged) {
  const TempFolder folder;
  MakeDatabases(folder);
  e2e::Launch launch;
  launch.folder = folder.path();
  launch.input = "old.sdb\nnew.sdb\n\n\n";
  Program program(launch);
  ASSERT_TRUE(program.Ends());
  ASSERT_EQ(program.exit_status(), 0) << program.output();
  const std::string& output = program.output();
  EXPECT_TRUE(
      output.ends_with("\n[   ] Database copy successful!\n\n"
                       "[   ] Press enter to end program . . .\n"))
      << output;

  std::vector<Table> tables = CommonTables();
  // The transcript is expected in byte order. std::string compares chars as unsigned, so names
  // that start with 0x80 or more come last.
  std::sort(tables.begin(), tables.end(),
            [](const Table& a, const Table& b) { return a.name < b.name; });
  Lines truncated;
  Lines copied;
  for (const Table& table : tables) {
    truncated.push_back("[DBG]   Truncating table: " + table.name + "...");
    copied.push_back("[DBG]   Copying table: " + table.name + "...");
  }
  EXPECT_TRUE(ShowsInOrder(output, {
                                       "[WRN] The following tables do not exist in the new "
                                       "database and will not be transferred:",
                                       "[WRN] \t" + kDroppedTable,
                                       "[WRN] The following columns do not exist in the new "
                                       "table '" +
                                           kOddName + "' and will not be transferred:",
                                       "[WRN] \t" + kDroppedColumn,
                                   }));
  EXPECT_TRUE(ShowsInOrder(output, truncated));
  EXPECT_TRUE(ShowsInOrder(output, copied));

  const std::string from = folder / "old.sdb";
  const std::string to = folder / "new.sdb";
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name.substr(0, 40));
    std::string select = "SELECT ";
    // The columns are named one by one because kDroppedColumn is in FROM only and SELECT * would
    // return it.
    for (const std::string& column : table.columns) {
      select += Quoted(column) + ", ";
    }
    select.resize(select.size() - 2);
    select += " FROM " + Quoted(table.name);
    const Lines from_rows = Rows(from, select);
    // Without the count, two empty results would pass as equal.
    EXPECT_EQ(from_rows.size(), table.name == "huge" ? 1u : 3u);
    EXPECT_TRUE(SameRows(from_rows, Rows(to, select)));
  }
  // The cast is needed because length() of a text stops at its first zero byte, which here is the
  // very first one.
  EXPECT_EQ(Rows(to,
                 "SELECT typeof(blob), length(blob), typeof(text), length(CAST(text AS BLOB)) "
                 "FROM huge"),
            Lines{"'blob', 10485760, 'text', 10485760"});
}

}  // namespace
