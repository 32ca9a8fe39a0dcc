// Database_PgConnection: one connection to a PostgreSQL server, named by a
// libpq connection URI (postgresql://... or postgres://..., with libpq's query
// parameters) or by a libpq key=value connection string ("host=/run/postgresql
// dbname=app user=app"). libpq finds the password as it always does: in the
// name, in PGPASSWORD, in ~/.pgpass or a service file; its TLS settings work
// as documented. A password is never shown: ShownUri() is the name without
// it, for every message and for the "Selected" line, and every message that
// could repeat the name, or any piece of it that is or holds a password (a
// malformed URI, a bad percent-escape, libpq's own quoting), has them cut out.
//
// Statements take their values as parameters, never spliced into the SQL
// text; names in SQL are quoted by QuoteIdentifier (libpq's own quoting).
// Rows come back as text (Database_PgResult).
//
// Every failure is an exception of the Database_Exception family:
// Database_OpenFailed when connecting fails, Database_QueryFailed otherwise.
// A server error's message is PostgreSQL's primary text, then its detail,
// then "(SQLSTATE xxxxx)"; its code() is the one of Database_ResultCode that
// means the same to the conversion (pg_failure.h says which), so that a
// refused row, an interrupted statement and a lock are told apart without
// knowing PostgreSQL's codes.
//
// Used from one thread, except for Interrupt().

#ifndef VARNOK_DATABASE_PG_CONNECTION_H_
#define VARNOK_DATABASE_PG_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/exception.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

// A statement of the connection that waits for a lock another session
// holds (Database_PgConnection::WatchLockWaits).
struct Database_PgLockWait {
  // The server processes of the sessions it waits for, as PostgreSQL lists
  // them ("4711 4712"); empty when the wait has ended.
  std::string holders;
  std::chrono::seconds waited{0};
};

// The rows of one statement, each value as PostgreSQL's text for it.
class Database_PgResult {
 public:
  int Rows() const noexcept;
  int Columns() const noexcept;
  bool IsNull(int row, int column) const;
  // NULL reads as the empty text. Valid while this result lives.
  std::string_view Text(int row, int column) const;
  // The value read as a decimal integer; throws Database_QueryFailed when it
  // is none.
  int64_t Int64(int row, int column) const;

 private:
  friend class Database_PgConnection;
  struct Clearer {
    void operator()(pg_result* result) const noexcept;
  };
  explicit Database_PgResult(pg_result* result) : result_(result) {}
  void CheckCell(int row, int column) const;

  std::unique_ptr<pg_result, Clearer> result_;
};

class Database_PgConnection {
 public:
  // The server's state of the connection's transaction.
  enum class TransactionState { kIdle, kOpen, kFailed, kUnknown };

  // True when `name` names a database server rather than a file: a libpq
  // connection URI (its scheme, in any letter case, postgresql:// or
  // postgres://), a libpq key=value string (an '=' before any '/', and
  // libpq's parser takes it or at least its first keyword), or a URI of any
  // other scheme (mariadb://...), which the constructor then refuses without
  // showing its password.
  static bool IsUri(std::string_view name);
  // `name` without its passwords: a URI's ":password" of the user part and
  // its password and sslpassword query parameters, a key=value string's
  // password and sslpassword pairs; everything else stays as written. Any
  // other name is returned as it is.
  static std::string WithoutPassword(std::string_view uri);

  // Connects, waiting at most 10 s for the server unless the URI or
  // PGCONNECT_TIMEOUT says otherwise. The client encoding is UTF8 (SQLite's
  // text), and the server's notices are not printed. Throws
  // Database_OpenFailed with libpq's text, the password cut out of it, and
  // for a URI of another scheme than PostgreSQL's.
  explicit Database_PgConnection(const std::string& uri);
  ~Database_PgConnection();
  Database_PgConnection(const Database_PgConnection&) = delete;
  Database_PgConnection& operator=(const Database_PgConnection&) = delete;

  const std::string& ShownUri() const noexcept { return shown_uri_; }

  // One statement, its $1, $2, ... given by `parameters` (std::nullopt for
  // NULL), each read by the server as the text of the type it infers.
  Database_PgResult Execute(std::string_view sql,
                            const std::vector<std::optional<std::string>>& parameters = {});
  // One statement, or several, without parameters; the rows are discarded. A
  // COPY ... FROM STDIN is ended at once as failed (its data cannot come from
  // here) and a COPY ... TO STDOUT is read to its end and discarded.
  void Run(std::string_view sql);

  // `name` as an SQL identifier, quoted by libpq ("a""b").
  std::string QuoteIdentifier(std::string_view name) const;

  void Begin();
  void Commit();
  void Rollback();
  // Savepoints by name, the name quoted.
  void Savepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);
  void RollBackToSavepoint(std::string_view name);
  TransactionState Transaction() const noexcept;

  // COPY ... FROM STDIN: StartCopy runs the statement (after the statements
  // that `copy_sql` holds before it, if any), PutCopyData sends any
  // slice of the data, EndCopy ends it and throws the server's refusal of any
  // of its rows. AbandonCopy ends it as failed with `reason`, which the
  // server then reports as the statement's error (read and dropped here).
  void StartCopy(std::string_view copy_sql);
  void PutCopyData(std::string_view bytes);
  void EndCopy();
  void AbandonCopy(const char* reason) noexcept;

  // Async-signal-safe: asks the server to cancel the statement it runs (if
  // any), which then fails with code Database_ResultCode::Interrupt.
  void Interrupt() noexcept;

  // Whether the connection to the server is gone (the server stopped, the
  // network failed): every statement fails until Reconnect.
  bool Lost() const noexcept;
  // Opens a new connection by the same name in place of this one: a new
  // session, without a transaction, its settings as the name chose them.
  // Throws Database_OpenFailed as the constructor does; the connection then
  // stays as it was.
  void Reconnect();

  // From now on, while a statement waits for a lock that another session
  // holds, `observer` is called about once a second with the sessions it
  // waits for and how long it has waited, and once more, with no holders,
  // when the wait ends (the statement goes on, fails, or is interrupted).
  // Who holds a lock is asked on a second connection to the same server,
  // opened when a statement has run for a second; when that connection
  // cannot be made, waits go unreported. The observer runs on the thread
  // that runs the statement and must not use this connection.
  using LockWaitObserver = std::function<void(const Database_PgLockWait&)>;
  void WatchLockWaits(LockWaitObserver observer);

 private:
  struct Finisher {
    void operator()(pg_conn* connection) const noexcept;
  };
  struct CancelFreer {
    void operator()(pg_cancel* cancel) const noexcept;
  };

  // Sends one or more statements without parameters; their results follow
  // (NextResult).
  void SendQuery(std::string_view sql);
  // The statement's next result, as PQgetResult gives it, watching for lock
  // waits meanwhile.
  pg_result* NextResult();
  // Returns when the connection's next result has arrived.
  void AwaitResult();
  // The server processes that the connection's statement waits for, asked
  // on the watching connection; empty when none or it cannot be asked.
  std::string LockHolders();

  // Throws the failure of `result` (or of the connection when it is null)
  // unless it succeeded.
  Database_PgResult Check(pg_result* result);
  // Keeps the failure of `raw` in `failure` unless `raw` succeeded (an empty
  // statement included) or a failure is kept already.
  void KeepFirstFailure(pg_result* raw, std::optional<Database_QueryFailed>& failure) const;
  // Reads every pending result and throws the first failure among them;
  // when none failed, throws `fallback` (libpq's text) unless it is null.
  void ThrowLastResultFailure(const char* fallback);
  std::string Hidden(std::string text) const;

  // A new connection by `uri_`, set up as every connection is.
  std::unique_ptr<pg_conn, Finisher> Open() const;

  std::unique_ptr<pg_conn, Finisher> connection_;
  // The cancel handles of every connection this one has been, the current
  // one last: a signal handler may still use an earlier one while Reconnect
  // replaces it, so none is freed before the connection goes.
  std::vector<std::unique_ptr<pg_cancel, CancelFreer>> cancels_;
  std::atomic<pg_cancel*> cancel_{nullptr};
  // Kept for the watching connection, which must reach the same server as
  // the same user.
  std::string uri_;
  LockWaitObserver lock_wait_observer_;
  std::unique_ptr<pg_conn, Finisher> watcher_;
  bool watcher_failed_ = false;
  std::string shown_uri_;
  // The pieces of the URI that are or hold a password, cut out of every
  // message (pg_conninfo.h).
  std::vector<std::string> secrets_;
};

#endif  // VARNOK_DATABASE_PG_CONNECTION_H_
