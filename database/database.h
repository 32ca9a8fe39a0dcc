// The database access layer: one engine-neutral connection class over SQLite
// (the only engine this build supports), its result model, a transaction
// guard, a prepared statement and the layer's exceptions.
//
// Every failure surfaces as an exception of the Database_Exception family;
// each exception owns a copy of its message, so the text stays readable after
// the connection that raised it has been closed or destroyed.

#ifndef VARNOK_DATABASE_DATABASE_H_
#define VARNOK_DATABASE_DATABASE_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "util/variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace database_detail {
struct QueryArgument;
}  // namespace database_detail

// ---------------------------------------------------------------- exceptions

// SQLite's primary result codes, under names, so that callers can tell one
// failure from another without SQLite's header. The values are SQLite's own.
namespace Database_ResultCode {
inline constexpr int Error = 1;
inline constexpr int Internal = 2;
inline constexpr int Permission = 3;
inline constexpr int Abort = 4;
inline constexpr int Busy = 5;
inline constexpr int Locked = 6;
inline constexpr int NoMemory = 7;
inline constexpr int ReadOnly = 8;
inline constexpr int Interrupt = 9;
inline constexpr int IoError = 10;
inline constexpr int Corrupt = 11;
inline constexpr int Full = 13;
inline constexpr int CantOpen = 14;
inline constexpr int Constraint = 19;
inline constexpr int Misuse = 21;
inline constexpr int NotADatabase = 26;
}  // namespace Database_ResultCode

// The base of every failure the layer reports. It owns a copy of its message,
// so the text stays readable after the connection that raised it is gone.
//
// `result_code` is SQLite's (extended) result code when SQLite reported the
// failure, 0 when the layer found the fault itself (a closed connection, a
// zero byte in an SQL text, an unknown engine).
class Database_Exception : public std::exception {
 public:
  explicit Database_Exception(std::string message, int result_code = 0)
      : message_(std::move(message)), extended_code_(result_code) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  virtual const char* class_name() const noexcept { return "Database_Exception"; }

  // SQLite's primary result code (one of Database_ResultCode), or 0.
  int code() const noexcept { return extended_code_ & 0xff; }
  // SQLite's extended result code (the primary one in its low byte), or 0.
  int extended_code() const noexcept { return extended_code_; }

 private:
  std::string message_;
  int extended_code_;
};

// Opening a connection failed, or configuring it right after the open did.
class Database_OpenFailed : public Database_Exception {
 public:
  using Database_Exception::Database_Exception;
  const char* class_name() const noexcept override { return "Database_OpenFailed"; }
};

// A statement, or any other operation on an open connection, failed.
class Database_QueryFailed : public Database_Exception {
 public:
  using Database_Exception::Database_Exception;
  const char* class_name() const noexcept override { return "Database_QueryFailed"; }
};

// ---------------------------------------------------------------- results

// One result row: column name -> cell. Every cell holds SQLite's text for the
// value; NULL reads as the empty text. Of two same-named columns the first wins.
using Database_Row = std::unordered_map<std::string, Variant>;
// The rows in the order SQLite delivered them.
using Database_Result = std::vector<Database_Row>;

// ---------------------------------------------------------------- connection

class Database {
 public:
  enum Engine : int32_t { SQLite = 1 };

  Database();
  Database(Engine engine, const std::string& host, uint16_t port, const std::string& user,
           const std::string& password, const std::string& database, bool connect_now);
  ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores the parameters, then opens `host` as an SQLite file (created when
  // missing). Does nothing more on an open connection. Throws Database_OpenFailed.
  void Connect(Engine engine, const std::string& host, uint16_t port, const std::string& user,
               const std::string& password, const std::string& database);
  // Closes the connection if it is open; never throws. A Database_Statement
  // still alive keeps SQLite's side of the connection until it is finalised,
  // but must not be used any more.
  void Close() noexcept;
  bool IsConnected() const noexcept;

  // Runs one SQL text (one statement or several) and collects every row.
  // Throws Database_QueryFailed with SQLite's text, "Unknown database engine"
  // for an engine other than SQLite and "Database is not connected" when closed.
  // The rows collected before a failure are discarded.
  Database_Result RawQuery(const char* sql);
  // As above; a text holding a zero byte is refused (Database_QueryFailed)
  // rather than silently cut short there.
  Database_Result RawQuery(const std::string& sql);

  // Expands a template and runs it. '#' takes an integer (decimal text), '@' a
  // text inserted unchanged, '$' a text with every single quote doubled (the
  // template supplies the quotes). Placeholders are checked: too few arguments,
  // an argument of the wrong kind or a null C string throw
  // std::invalid_argument before anything runs; surplus arguments are ignored.
  // A closed connection is reopened with the stored parameters before the
  // expanded text runs.
  //
  // '#' accepts every integer type except bool and the character types; '@'
  // and '$' accept const char*, std::string and std::string_view. Any other
  // argument type does not compile. A text argument holding a zero byte is
  // refused with std::invalid_argument too, since the SQL text would end there.
  // The template is expanded (and checked) before the reconnect, so a mismatch
  // neither connects nor runs anything.
  template <typename... Args>
  Database_Result Query(const char* sql_template, const Args&... args);

  // Doubles single quotes (SQLite engine) and replaces '#', '$' and '@' by '?'.
  std::string Escape(std::string text) const;

  void Begin();     // "BEGIN" (SQLite engine only)
  void Commit();    // "COMMIT"
  void Rollback();  // "ROLLBACK"

  // Runs an SQL script file in one transaction: all of it or nothing.
  // Statements end where SQLite sees a complete statement; the script's own
  // top-level BEGIN / COMMIT / END are absorbed into the one transaction.
  // Throws std::runtime_error("Cannot read SQL script '<file>': <reason>").
  //
  // The whole file is read before anything runs. Pieces that are blank are
  // dropped; a piece holding only comments runs (and does nothing). A file
  // holding a zero byte is refused with std::runtime_error("SQL script
  // '<file>' contains a zero byte"): SQLite would read each statement only up
  // to it. A statement that ends the transaction some other way (a top-level
  // ROLLBACK) throws Database_QueryFailed, so that what follows it cannot
  // commit on its own.
  void ExecuteFile(std::string filename);

  // Expands a template exactly as Query does, with the same checks, but runs
  // nothing and needs no connection.
  template <typename... Args>
  std::string ExpandQuery(const char* sql_template, const Args&... args) const;

  // True while a transaction is open on the connection (BEGIN ran and neither
  // COMMIT nor ROLLBACK has ended it, nor SQLite after an error). False when
  // the connection is closed.
  bool InTransaction() const noexcept;

  // From now until the connection closes: closing does not checkpoint the
  // write-ahead log of a database in WAL mode into the main file, nor delete
  // the -wal file. A database that is only read is so left byte for byte as it
  // was found, its main file and its -wal file. Throws Database_OpenFailed
  // when SQLite refuses, Database_QueryFailed when the connection is closed.
  void KeepWriteAheadLogOnClose();

  // Makes the query running on this connection (if any) stop at its next
  // step: it then throws Database_QueryFailed whose code() is
  // Database_ResultCode::Interrupt. Does nothing when the connection is closed.
  //
  // Safe to call from a signal handler and from another thread: it takes no
  // lock, allocates nothing and only sets a flag in SQLite's connection. A
  // handler reaches the connection through a pointer that the program keeps
  // (for example a `Database* volatile` set after Connect); the program clears
  // that pointer before it closes, moves or destroys the Database, since a
  // call racing with Close would touch a released connection.
  void Interrupt() noexcept;

  // `name` as an SQL identifier: in double quotes, every inner double quote
  // doubled, nothing else changed ("a"b" -> "a""b"). A zero byte in `name`
  // is kept; SQLite would read the identifier only up to it.
  static std::string QuoteIdentifier(std::string_view name);

  // Puts SQLite into single-thread mode (no mutexes) with its memory
  // statistics off, for a program that uses every connection from one thread.
  // Must run before SQLite is first used (before any connection opens); throws
  // Database_Exception with SQLite's code when SQLite refuses, in particular
  // when it is already initialised.
  static void ConfigureForOneThread();

  // Writes a consistent copy of the database at `source_path` into
  // `copy_path` through SQLite's online backup: `copy_path` is created, or
  // its database content replaced. The source is opened read-only and left as
  // it was, byte for byte; a source in WAL mode keeps its -wal file, which is
  // read (its committed transactions are in the copy) but not checkpointed.
  // A missing source is not created. Throws Database_OpenFailed when either
  // file cannot be opened, Database_QueryFailed when the copy fails (source
  // not a database, copy path holding something else); both with SQLite's code.
  static void BackupFile(const std::string& source_path, const std::string& copy_path);

  // The open SQLite handle, for the layer's own classes (statements, the
  // deferred sync); code outside database/ has no use for it. Throws
  // Database_QueryFailed as RawQuery does: "Unknown database engine" for an
  // engine other than SQLite, "Database is not connected" when closed.
  sqlite3* Handle();

 private:
  struct ConnectionRecord;
  void StoreParameters(Engine engine, const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password,
                       const std::string& database);
  static int CollectRow(void* self, int columns, char** values, char** names);
  void AppendRow(int columns, char** values, char** names);

  // The non-template half of Query: expands, reconnects, runs.
  Database_Result QueryWithArguments(const char* sql_template,
                                     const database_detail::QueryArgument* arguments,
                                     std::size_t count);
  std::string ExpandTemplate(const char* sql_template,
                             const database_detail::QueryArgument* arguments,
                             std::size_t count) const;

  std::unique_ptr<ConnectionRecord> connection_;
  bool connected_ = false;
  Engine engine_ = static_cast<Engine>(0);
  std::string host_;
  std::string user_;
  std::string password_;
  std::string database_;
  uint16_t port_ = 0;
  Database_Result pending_;
  // An exception raised while a row was collected; it must not unwind through
  // SQLite's C frames, so the callback parks it here and stops the query.
  std::exception_ptr row_failure_;
};

// Cuts an SQL script into the statements ExecuteFile runs: at each ';' that
// completes a statement in SQLite's own eyes, without that ';', blank pieces
// dropped. The script's own BEGIN / COMMIT / END statements are still present.
std::vector<std::string> SplitSqlScript(const std::string& script);

// ---------------------------------------------------------------- transactions

// BEGIN when constructed, COMMIT on Commit(), ROLLBACK when destroyed still
// active (in particular when an exception leaves the scope). Not copyable.
class Database_Transaction {
 public:
  explicit Database_Transaction(Database& database);
  ~Database_Transaction();

  Database_Transaction(const Database_Transaction&) = delete;
  Database_Transaction& operator=(const Database_Transaction&) = delete;

  void Commit();
  void Rollback();
  // Runs one SQL text on the guarded connection and discards its rows.
  void RawQuery(const std::string& sql);

 private:
  Database& database_;
  bool active_ = false;
};

// ---------------------------------------------------------------- statements

// A prepared statement: values are bound and read without conversion, so every
// storage class (NULL, 64-bit INTEGER, REAL bit for bit, TEXT and BLOB of any
// bytes) passes through unchanged. Finalised when destroyed; not copyable.
// Every SQLite error becomes Database_QueryFailed with SQLite's text.
//
// The SQL text must hold exactly one statement (comments, blanks and ';'
// around it are fine); an empty text, a second statement or a zero byte throw
// Database_QueryFailed. The Database must stay open while the statement is in
// use. Column readers throw Database_QueryFailed for a column index outside
// the current row (also when there is no current row). Ask ColumnType before
// reading the value: reading a value as another class converts it in place.
class Database_Statement {
 public:
  // Storage classes, with SQLite's numbering.
  enum StorageClass : int { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

  Database_Statement(Database& database, std::string_view sql);
  ~Database_Statement();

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

  void Check(int result_code) const;
  [[noreturn]] void Fail() const;
  void CheckColumn(int column) const;
  // Throws std::bad_alloc when SQLite returned no bytes for lack of memory.
  void CheckValueRead(const void* bytes, int column) const;

  sqlite3* handle_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// ---------------------------------------------------------------- templates

namespace database_detail {

// One Query argument as the expansion sees it: an integer of any width (kept
// as sign and magnitude, so both 64-bit ranges fit) or a text.
struct QueryArgument {
  enum Kind { kInteger, kText };

  Kind kind = kText;
  bool negative = false;
  uint64_t magnitude = 0;
  bool null_text = false;
  const char* text = nullptr;
  std::size_t size = 0;
};

template <typename T>
concept QueryInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                       !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <QueryInteger T>
QueryArgument MakeQueryArgument(T value) {
  static_assert(sizeof(T) <= sizeof(uint64_t), "'#' takes integers of at most 64 bits");
  QueryArgument argument;
  argument.kind = QueryArgument::kInteger;
  if constexpr (std::is_signed_v<T>) {
    argument.negative = value < 0;
    // Modular negation keeps the most negative value exact.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    argument.magnitude = argument.negative ? uint64_t{0} - bits : bits;
  } else {
    argument.magnitude = value;
  }
  return argument;
}

inline QueryArgument MakeQueryArgument(const char* text) {
  QueryArgument argument;
  argument.null_text = text == nullptr;
  argument.text = text;
  argument.size = text == nullptr ? 0 : std::strlen(text);
  return argument;
}

inline QueryArgument MakeQueryArgument(std::string_view text) {
  QueryArgument argument;
  argument.text = text.data();
  argument.size = text.size();
  return argument;
}

template <typename>
inline constexpr bool kUnsupportedQueryArgument = false;

template <typename T>
requires(!QueryInteger<T> && !std::is_convertible_v<const T&, std::string_view>) QueryArgument
    MakeQueryArgument(const T&) {
  static_assert(kUnsupportedQueryArgument<T>,
                "Database::Query takes integers for '#' and texts (const char*, std::string, "
                "std::string_view) for '@' and '$'");
  return {};
}

}  // namespace database_detail

template <typename... Args>
Database_Result Database::Query(const char* sql_template, const Args&... args) {
  const std::array<database_detail::QueryArgument, sizeof...(Args)> arguments{
      database_detail::MakeQueryArgument(args)...};
  return QueryWithArguments(sql_template, arguments.data(), arguments.size());
}

template <typename... Args>
std::string Database::ExpandQuery(const char* sql_template, const Args&... args) const {
  const std::array<database_detail::QueryArgument, sizeof...(Args)> arguments{
      database_detail::MakeQueryArgument(args)...};
  return ExpandTemplate(sql_template, arguments.data(), arguments.size());
}

#include "database/deferred_sync.h"

#endif  // VARNOK_DATABASE_DATABASE_H_
