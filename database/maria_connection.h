// Database_MariaConnection: one connection to a MariaDB or MySQL server,
// named by a URI:
//
//   mariadb://[user[:password]@][host][:port]/database[?parameter=value&...]
//   mysql://...                              (the same)
//
// Every part is percent-decoded. An empty host, or "localhost", is the
// server's Unix socket (socket=/path names it; otherwise the client's option
// files or its built-in path do); any other host is reached over TCP. The
// query parameters are socket, connect-timeout (seconds, 10 by default) and
// the TLS settings ssl (1: refuse a connection without TLS), ssl-ca,
// ssl-capath, ssl-cert, ssl-key, ssl-cipher, ssl-crl, ssl-crlpath and
// ssl-verify-server-cert (1); any other parameter fails the open, naming it.
//
// The password is the URI's; without one, MYSQL_PWD's, then the [client]
// group of the client's option files (~/.my.cnf and the system's files),
// which also give the user when the URI names none. A password is never
// shown: ShownUri() is the URI without it, for every message, and every
// error text is cut free of it, whatever the client library or the server
// quotes.
//
// The session is made strict and exact as it opens (Prepare): every value
// the server would change silently is refused instead (sql_mode
// STRICT_ALL_TABLES, NO_ZERO_DATE, NO_ZERO_IN_DATE, ERROR_FOR_DIVISION_BY_ZERO,
// NO_ENGINE_SUBSTITUTION), a 0 written into an AUTO_INCREMENT column stays 0
// (NO_AUTO_VALUE_ON_ZERO), times are UTC, texts are utf8mb4, and no server
// timeout cuts a long run short. A client's LOAD
// DATA LOCAL INFILE is refused: no statement reads this machine's files.
//
// Values reach a statement as its `?` parameters, each sent as a literal
// escaped by the client library for the connection's character set; names
// are quoted by QuoteIdentifier. Rows come back as text.
//
// Every failure is an exception of the Database_Exception family:
// Database_OpenFailed when connecting fails, Database_QueryFailed otherwise.
// A server error's message is the server's text, then "(error N, SQLSTATE
// xxxxx)"; its code() is the Database_ResultCode that means the same to the
// conversion (maria_failure.h says which).
//
// Used from one thread, except for Interrupt().

#ifndef VARNOK_DATABASE_MARIA_CONNECTION_H_
#define VARNOK_DATABASE_MARIA_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/exception.h"

struct st_mysql;

// The rows of one statement, each value as the server's text for it, and
// how many rows it changed.
class Database_MariaResult {
 public:
  int Rows() const noexcept { return static_cast<int>(rows_.size()); }
  int Columns() const noexcept { return columns_; }
  bool IsNull(int row, int column) const;
  // NULL reads as the empty text. Valid while this result lives.
  std::string_view Text(int row, int column) const;
  // The value read as a decimal integer; throws Database_QueryFailed when it
  // is none.
  int64_t Int64(int row, int column) const;
  // The rows an INSERT, UPDATE or DELETE changed.
  int64_t Affected() const noexcept { return affected_; }

 private:
  friend class Database_MariaConnection;
  const std::optional<std::string>& Cell(int row, int column) const;

  int columns_ = 0;
  std::vector<std::vector<std::optional<std::string>>> rows_;
  int64_t affected_ = 0;
};

// What a URI says, decoded (see the top of this file).
struct Database_MariaAddress {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  unsigned port = 0;
  std::string database;
  // The query parameters, in the URI's order.
  std::vector<std::pair<std::string, std::string>> parameters;
};

class Database_MariaConnection {
 public:
  // True when `name` starts with mariadb:// or mysql:// (in any letter case).
  static bool IsUri(std::string_view name);
  // `uri` without its password: the ":password" of the user part and a
  // password query parameter are left out; everything else stays as
  // written. The user part ends at the URI's last '@' before its query, so
  // that a password with a '/' or '@' in it is not taken for the host. Any
  // scheme's "scheme://user:password@..." is cut so, a mistyped one too; a
  // text that is no such URI stays as it is.
  static std::string WithoutPassword(std::string_view uri);
  // Throws Database_OpenFailed (naming the URI without its password) for a
  // port that is no number, an unknown parameter or an undecodable part;
  // a text that is no mariadb:// or mysql:// URI is not quoted at all.
  static Database_MariaAddress Parse(std::string_view uri);

  // Connects and prepares the session. Throws Database_OpenFailed with the
  // client library's text, the password cut out of it.
  explicit Database_MariaConnection(const std::string& uri);
  ~Database_MariaConnection();
  Database_MariaConnection(const Database_MariaConnection&) = delete;
  Database_MariaConnection& operator=(const Database_MariaConnection&) = delete;

  const std::string& ShownUri() const noexcept { return shown_uri_; }
  // The URI's database.
  const std::string& database() const noexcept { return address_.database; }
  // The server's version text ("10.11.6-MariaDB-0+deb12u1", "8.0.36").
  std::string ServerVersion() const;
  bool IsMariaDb() const;

  // One statement, each `?` outside quotes replaced by the next of
  // `parameters` as a quoted literal (std::nullopt: NULL). A parameter
  // count that does not match the text's throws. Without parameters the
  // text is sent as it is.
  Database_MariaResult Execute(std::string_view sql,
                               const std::vector<std::optional<std::string>>& parameters = {});
  // One statement, or several separated by ';', without parameters; the
  // rows are discarded and the first failure thrown after every result was
  // read.
  void Run(std::string_view sql);

  // A statement that gives no rows (an INSERT), sent without waiting for the
  // server: the caller prepares the next one while the server runs it.
  // FinishSent waits for its outcome and throws its failure as Execute
  // would; it does nothing when no statement is pending. Every other call
  // but Interrupt needs no statement pending (else it throws, code Misuse).
  void Send(std::string_view sql);
  void FinishSent();
  bool HasSent() const noexcept { return sent_; }

  // `name` as an SQL identifier in backquotes (`a``b`).
  static std::string QuoteIdentifier(std::string_view name);
  // `text` as a string literal, escaped for the connection's character set.
  std::string QuoteLiteral(std::string_view text) const;
  // QuoteLiteral(text), appended to `out` without a string of its own (a
  // row writer's many values).
  void AppendLiteral(std::string& out, std::string_view text) const;
  // `bytes` as a binary literal (X'0aff').
  static std::string QuoteBytes(std::string_view bytes);
  static void AppendBytes(std::string& out, std::string_view bytes);

  // Makes the session strict and exact (see the top of this file), again
  // after a script that set its own sql_mode, time_zone or names.
  void Prepare();

  void Begin();
  void Commit();
  void Rollback();
  void Savepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);
  void RollBackToSavepoint(std::string_view name);
  // Whether the server holds an open transaction for this session.
  bool InTransaction() const noexcept;

  // Async-signal-safe: makes the statement the connection runs (if any)
  // stop soon; it then fails with code Database_ResultCode::Interrupt. A
  // second connection of the same user, opened with this one, sends the
  // server's KILL QUERY from a thread of its own; when it could not be
  // opened, nothing is stopped.
  void Interrupt() noexcept;

 private:
  struct Closer {
    void operator()(st_mysql* connection) const noexcept;
  };
  class Interrupter;

  // Throws the connection's last failure as `Failure`, its text cut free of
  // the password.
  template <typename Failure>
  [[noreturn]] void ThrowLast() const;
  // The failure of the connection's last statement, if it failed.
  std::optional<Database_QueryFailed> LastFailure() const;
  std::string Hidden(std::string text) const;
  std::string Bound(std::string_view sql,
                    const std::vector<std::optional<std::string>>& parameters) const;
  // Reads the pending result of the statement just sent into `result`
  // (when not null).
  void ReadResult(Database_MariaResult* result);
  void ThrowIfSent() const;

  Database_MariaAddress address_;
  std::string shown_uri_;
  // The passwords that could reach an error text, cut out of every one.
  std::vector<std::string> secrets_;
  std::unique_ptr<st_mysql, Closer> connection_;
  std::unique_ptr<Interrupter> interrupter_;
  bool sent_ = false;
};

#endif  // VARNOK_DATABASE_MARIA_CONNECTION_H_
