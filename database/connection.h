// Database: the engine-neutral connection of the database layer, over SQLite
// (the only engine this build supports). It stores the connection parameters,
// owns SQLite's connection handle and runs SQL: raw texts, checked templates
// (query_template.h), transactions (transaction.h) and script files
// (sql_script.h).
//
// Every failure is an exception of the Database_Exception family
// (exception.h) carrying SQLite's text and result code where SQLite gave one.
// A Database is used from one thread at a time, except for Interrupt().

#ifndef VARNOK_DATABASE_CONNECTION_H_
#define VARNOK_DATABASE_CONNECTION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "database/exception.h"
#include "database/query_template.h"
#include "database/result.h"

struct sqlite3;

class Database {
 public:
  // This class connects only to SQLite and refuses every other engine; a
  // server's database is reached through a connection class of its own
  // (pg_connection.h, maria_connection.h).
  enum Engine : int32_t { SQLite = 1 };
  // What a connection may do with its database file; see Connect.
  enum class Access { ReadWrite, ReadOnly };

  // Closed, engine 0 (no supported engine), every parameter empty.
  Database() noexcept;
  // Stores the parameters, then connects when `connect_now` is true.
  Database(Engine engine, const std::string& host, uint16_t port, const std::string& user,
           const std::string& password, const std::string& database, bool connect_now);
  ~Database();

  // Moving hands over the open connection and the parameters; the object
  // moved from is left as if default-constructed (closed, engine 0).
  // Assigning over an open connection closes it first.
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores the parameters, then opens `host` as an SQLite file. Does nothing
  // more on an open connection. `host` is always a file name, never read as a
  // URI ("file:x.db" names a file of that name). The connection opens through
  // the layer's file layer, and a protected database (protected_file.h) is
  // opened as Access::ReadOnly opens one, whatever `access` asks.
  //
  // Access::ReadWrite creates a missing file.
  //
  // Access::ReadOnly never writes the database, and reads it once at once, so
  // that a file SQLite could read only after repairing it fails here:
  //   - a missing file is not created: Database_OpenFailed, CantOpen;
  //   - a hot journal (the rollback journal of a transaction cut short):
  //     Database_OpenFailed whose extended_code() is
  //     Database_ResultCode::ReadOnlyRollback; the file and its journal are
  //     left as they were, byte for byte;
  //   - closing never checkpoints (as after KeepWriteAheadLogOnClose).
  // A database in WAL mode is read with its -shm index opened read-only, so its
  // main file, -wal and -shm stay byte for byte as they were. Without a -shm
  // beside the -wal SQLite cannot read the log read-only: the connection then
  // lets SQLite create the -shm (the log's index, rebuilt from the -wal); the
  // main file and the -wal still stay as they were. Without a -wal either (a
  // WAL database whose last connection closed) SQLite creates an empty -wal
  // and a -shm. A protected database gets them too (protected_file.h): no
  // file that was there changes.
  //
  // Throws Database_OpenFailed: "Invalid database engine." for an engine
  // other than SQLite (code 0), else SQLite's text and code.
  void Connect(Engine engine, const std::string& host, uint16_t port, const std::string& user,
               const std::string& password, const std::string& database,
               Access access = Access::ReadWrite);
  // Closes the connection if it is open; never throws. A Database_Statement
  // still alive keeps SQLite's side of the connection until it is finalised,
  // but must not be used any more.
  void Close() noexcept;
  bool IsConnected() const noexcept;
  // True when the stored parameters ask for Access::ReadOnly (the open
  // connection, or the next one that a template query opens).
  bool ReadOnly() const noexcept;

  // Runs one SQL text (one statement or several) and collects every row.
  // Throws Database_QueryFailed with SQLite's text, "Unknown database engine"
  // for an engine other than SQLite and "Database is not connected" when closed.
  // The rows collected before a failure are discarded.
  Database_Result RawQuery(const char* sql);
  // As above; a text holding a zero byte is refused (Database_QueryFailed)
  // rather than silently cut short there.
  Database_Result RawQuery(const std::string& sql);

  // Expands a template (query_template.h) and runs it. A closed connection is
  // reopened with the stored parameters (its access included) before the expanded text runs; the
  // template is expanded (and checked) before that, so a mismatch neither
  // connects nor runs anything.
  template <typename... Args>
  Database_Result Query(const char* sql_template, const Args&... args);
  // Expands a template exactly as Query does, with the same checks, but runs
  // nothing and needs no connection.
  template <typename... Args>
  std::string ExpandQuery(const char* sql_template, const Args&... args) const;

  // Doubles single quotes (SQLite engine) and replaces '#', '$' and '@' by
  // '?', so that the result can stand inside a template's string literal.
  std::string Escape(std::string text) const;
  // `name` as an SQL identifier: in double quotes, every inner double quote
  // doubled, nothing else changed (a"b -> "a""b").
  static std::string QuoteIdentifier(std::string_view name);

  // "BEGIN" (SQLite engine only), "COMMIT", "ROLLBACK"; see transaction.h.
  void Begin();
  // "BEGIN IMMEDIATE" (SQLite engine only): takes the write lock at once,
  // waiting for it up to the busy timeout, so that a transaction that reads
  // before it writes never has to upgrade its lock (which SQLite refuses at
  // once while another connection writes); Database_Transaction::Kind.
  void BeginImmediate();
  void Commit();
  void Rollback();
  // True while a transaction is open on the connection (BEGIN ran and neither
  // COMMIT nor ROLLBACK has ended it, nor SQLite after an error). False when
  // the connection is closed.
  bool InTransaction() const noexcept;

  // Runs an SQL script file in one transaction; see sql_script.h.
  void ExecuteFile(std::string filename);
  // Runs an SQL script file inside the transaction that is open on the
  // connection, as one more step of it; see sql_script.h.
  void ExecuteFileInTransaction(const std::string& filename);

  // From now until the connection closes: closing does not checkpoint the
  // write-ahead log of a database in WAL mode into the main file, nor delete
  // the -wal file. A database that is only read is so left byte for byte as it
  // was found, its main file and its -wal file. Throws Database_OpenFailed
  // when SQLite refuses, Database_QueryFailed when the connection is closed.
  void KeepWriteAheadLogOnClose();

  // The SQLite file this connection opened (its name as given to Connect);
  // empty when closed.
  std::string FilePath() const;

  // Attaches the database file at `path` under the schema name `schema`,
  // read-only: SQLite refuses every write to it, and it opens as a protected
  // file opens (a WAL database's -shm read-only). The name is read as a file
  // name, never as a URI. SQLite refuses ATTACH inside a transaction.
  void AttachReadOnly(const std::string& path, const std::string& schema);
  // Detaches `schema`; never throws (inside a transaction SQLite keeps it).
  void Detach(const std::string& schema) noexcept;

  // Makes the query running on this connection (if any) stop at its next
  // step: it then throws Database_QueryFailed whose code() is
  // Database_ResultCode::Interrupt. Does nothing when the connection is
  // closed. SQLite clears the request when a statement starts while none is
  // running, so a call that falls between two statements is lost: a caller
  // that must stop also keeps a flag of its own and checks it between them.
  //
  // Safe to call from a signal handler and from another thread: it takes no
  // lock, allocates nothing and only sets a flag in SQLite's connection. A
  // handler reaches the connection through a pointer that the program keeps
  // (a `Database* volatile` or a lock-free std::atomic<Database*>, set after
  // Connect). The program clears that pointer before it closes, moves or
  // destroys the Database: a call racing with Close would touch a released
  // connection.
  void Interrupt() noexcept;

  // Puts SQLite into multi-thread mode with its memory statistics off, for a
  // program that uses each connection from one thread at a time: connections
  // have no mutex, while SQLite's shared state keeps its own, so that two
  // connections may work at once on two threads. Must run before SQLite is
  // first used (before any connection opens). Throws Database_Exception with
  // SQLite's code (Misuse) when SQLite refuses, in particular when it is
  // already initialised.
  static void ConfigureForThreadPerConnection();

  // Writes a consistent copy of the database at `source_path` into
  // `copy_path` through SQLite's online backup: `copy_path` is created, or
  // its database content replaced. The source is opened as Connect opens it
  // with Access::ReadOnly, and left as that leaves it: a source in WAL mode
  // keeps its -wal file, which is read (its committed transactions are in the
  // copy) but not checkpointed; a missing source is not created, one with a
  // hot journal is refused. Both open through the layer's file layer: a
  // protected `copy_path` (protected_file.h) is neither created nor written.
  // Throws Database_OpenFailed when either file cannot be opened (or the
  // source cannot be read), Database_QueryFailed when the copy fails (what
  // `copy_path` holds is no database, or may not be written); both with
  // SQLite's code.
  static void BackupFile(const std::string& source_path, const std::string& copy_path);

  // The open SQLite handle, for the layer's own classes (statements, the
  // script runner, the script guard); code outside database/ has no use for
  // it. Throws
  // Database_QueryFailed as RawQuery does.
  sqlite3* Handle();

 private:
  struct Closer {
    void operator()(sqlite3* handle) const noexcept;
  };

  void swap(Database& other) noexcept;
  void StoreParameters(Engine engine, const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password,
                       const std::string& database, Access access);
  static int CollectRow(void* self, int columns, char** values, char** names);
  void AppendRow(int columns, char** values, char** names);
  // The non-template half of Query: expands, reconnects, runs.
  Database_Result QueryWithArguments(const char* sql_template,
                                     const database_detail::QueryArgument* arguments,
                                     std::size_t count);
  std::string ExpandTemplate(const char* sql_template,
                             const database_detail::QueryArgument* arguments,
                             std::size_t count) const;

  // Null while closed: the one record of whether the connection is open.
  std::unique_ptr<sqlite3, Closer> handle_;
  Engine engine_ = static_cast<Engine>(0);
  std::string host_;
  std::string user_;
  std::string password_;
  std::string database_;
  uint16_t port_ = 0;
  Access access_ = Access::ReadWrite;
  Database_Result pending_;
  // An exception raised while a row was collected; it must not unwind through
  // SQLite's C frames, so the callback parks it here and stops the query.
  std::exception_ptr row_failure_;
};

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

#endif  // VARNOK_DATABASE_CONNECTION_H_
