// A thin owner of an SQLite connection and its prepared statements, for the
// benchmark's own work on its files: generating the old databases, reading
// the schemas that decide the reference copy, reading the copies back to
// check them.
//
// Every SQLite failure becomes std::runtime_error with SQLite's text and the
// file name; the benchmark stops on the first one, so nothing tries to recover.
//
// This is the benchmark's only way into SQLite, and it uses SQLite's C API
// directly rather than database/: the benchmark must stay independent of the
// code it measures, so that a fault there cannot also hide in the data it
// generates or in the row counts it checks the copies with.

#ifndef VARNOK_BENCH_SQLITE_FILE_H_
#define VARNOK_BENCH_SQLITE_FILE_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// Table name -> column names in declaration order.
using TableColumns = std::map<std::string, std::vector<std::string>>;

// One column of the current row. `bytes` (text or blob) stays valid until the
// statement steps again.
struct ColumnValue {
  enum class Type { kNull, kInteger, kReal, kText, kBlob };
  Type type = Type::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* handle, std::string_view sql);

  // Parameters from 1; text and blobs are copied by SQLite.
  void BindInt(int index, int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, std::string_view text);
  void BindBlob(int index, std::string_view bytes);
  void BindNull(int index);

  // True while a row is available.
  bool Step();
  // Ready to run again with fresh bindings.
  void Reset();

  int64_t ColumnInt(int column) const;
  std::string ColumnText(int column) const;
  int ColumnCount() const;
  // The column as SQLite stores it: its type and value, unconverted.
  ColumnValue Column(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };

  void Check(int result_code) const;

  sqlite3* handle_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

class SqliteFile {
 public:
  // Opens (creating when missing) the file read-write, or read-only.
  enum class Mode { kReadWrite, kReadOnly };
  SqliteFile(const std::string& path, Mode mode);

  // Runs one or more statements that return nothing of interest.
  void Exec(const std::string& sql);
  SqliteStatement Prepare(std::string_view sql);

  // The tables of the main schema that hold rows of their own: ordinary and
  // virtual tables, without views, without SQLite's own (sqlite_sequence,
  // which the inserts keep up by themselves) and without the shadow tables
  // in which a virtual table keeps its data.
  TableColumns ReadTables();
  // The FTS5 tables among them, and the R*Tree tables.
  std::vector<std::string> FullTextTables();
  std::vector<std::string> RtreeTables();
  // The indexes a CREATE INDEX statement made on `table` (not those of its
  // constraints): each name with that statement, in the order they were made.
  std::vector<std::pair<std::string, std::string>> CreatedIndexes(const std::string& table);
  // Every schema entry but SQLite's own, as "type name: sql" lines in name
  // order: two files with the same text have the same tables, indexes,
  // columns and constraints.
  std::string SchemaText();
  int64_t CountRows(const std::string& table);

 private:
  struct Closer {
    void operator()(sqlite3* handle) const { sqlite3_close(handle); }
  };

  std::string path_;
  std::unique_ptr<sqlite3, Closer> handle_;
};

// The tool has quoting helpers of its own; these copies are kept on purpose,
// for the same independence: the reference's SQL must not share a quoting
// fault with the tool it is compared against.

// Name written as an SQL identifier: in double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);
// Text written as an SQL string literal: in single quotes, inner quotes doubled.
std::string QuoteLiteral(std::string_view text);

// Version of the SQLite library the benchmark runs on, e.g. "3.40.1".
std::string LinkedSqliteVersion();

}  // namespace bench

#endif  // VARNOK_BENCH_SQLITE_FILE_H_
