// Database_Statement: a prepared statement whose values are bound and read
// without conversion, so every storage class (NULL, 64-bit INTEGER, REAL bit
// for bit, TEXT and BLOB of any bytes) passes through unchanged.
//
// The SQL text must hold exactly one statement (comments, blanks and ';'
// around it are fine); an empty text, a second statement or a zero byte throw
// Database_QueryFailed. Every SQLite error becomes Database_QueryFailed with
// SQLite's text and code. The Database must stay open while the statement is
// in use. Column readers throw Database_QueryFailed for a column index outside
// the current row (also when there is no current row). Ask ColumnType before
// reading the value: reading a value as another class converts it in place.
//
// Finalised when destroyed. Movable, not copyable: the object moved from is
// empty; binding or stepping it throws Database_QueryFailed, it has no
// parameters, columns or current row, and Reset does nothing.

#ifndef VARNOK_DATABASE_STATEMENT_H_
#define VARNOK_DATABASE_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class Database;
struct sqlite3;
struct sqlite3_stmt;

class Database_Statement {
 public:
  // Storage classes, with SQLite's numbering.
  enum StorageClass : int { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

  Database_Statement(Database& database, std::string_view sql);
  ~Database_Statement();

  Database_Statement(Database_Statement&& other) noexcept;
  Database_Statement& operator=(Database_Statement&& other) noexcept;
  Database_Statement(const Database_Statement&) = delete;
  Database_Statement& operator=(const Database_Statement&) = delete;

  // Parameters are numbered from 1, as in SQL.
  void BindNull(int index);
  void BindInt64(int index, int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, std::string_view value);
  void BindBlob(int index, std::string_view bytes);
  // Binds column `column` (from 0) of the current row of `source` unchanged.
  void BindColumn(int index, const Database_Statement& source, int column);

  // Advances: true when a row is available, false when the statement is done.
  bool Step();
  // Makes the statement ready to run again; bindings are kept. Never throws:
  // SQLite reports the last failed Step again here, and Step already threw it.
  void Reset();

  int ParameterCount() const;
  int ColumnCount() const;
  // Whether the statement leaves every database file as it is, as SQLite
  // judges the prepared statement.
  bool IsReadOnly() const;
  std::string ColumnName(int column) const;
  // Columns are numbered from 0. Readers do not convert between storage classes
  // except as SQLite does when asked for another one.
  StorageClass ColumnType(int column) const;
  int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  // Views into SQLite's copy, valid until the next Step, Reset or read of the
  // same column as another class. Zero bytes are kept; NULL and empty values
  // give an empty view.
  std::string_view ColumnText(int column) const;
  std::string_view ColumnBlob(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };

  // The prepared statement; throws when this object was moved from.
  sqlite3_stmt* Prepared() const;
  void Check(int result_code) const;
  [[noreturn]] void Fail() const;
  void CheckColumn(int column) const;
  // Throws std::bad_alloc when SQLite returned no bytes for lack of memory.
  void CheckValueRead(const void* bytes, int column) const;

  sqlite3* handle_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

#endif  // VARNOK_DATABASE_STATEMENT_H_
