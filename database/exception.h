// The failures the database layer reports, and names for SQLite's result
// codes so that callers can tell one failure from another without SQLite's
// header.
//
// Every failure of the layer is a Database_Exception (or one of its two
// subclasses). Each owns a copy of its message: the text SQLite gives belongs
// to the connection and changes or disappears with the connection's next
// statement or its close.

#ifndef VARNOK_DATABASE_EXCEPTION_H_
#define VARNOK_DATABASE_EXCEPTION_H_

#include <exception>
#include <string>
#include <utility>

// SQLite's primary result codes, with SQLite's values, and the extended ones
// that callers tell apart.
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
inline constexpr int Mismatch = 20;
inline constexpr int Misuse = 21;
inline constexpr int NotADatabase = 26;
// Extended: a read-only connection found a hot journal (the rollback journal
// of a transaction cut short) that it may not roll back.
inline constexpr int ReadOnlyRollback = 776;
}  // namespace Database_ResultCode

// `result_code` is SQLite's extended result code (or its primary one) when
// SQLite reported the failure; 0 when the layer found the fault itself (a
// closed connection, a zero byte in an SQL text, an unknown engine).
class Database_Exception : public std::exception {
 public:
  explicit Database_Exception(std::string message, int result_code = 0)
      : message_(std::move(message)), extended_code_(result_code) {}

  // The message, as message() gives it.
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  virtual const char* class_name() const noexcept { return "Database_Exception"; }

  // SQLite's primary result code (one of Database_ResultCode), or 0.
  int code() const noexcept { return extended_code_ & 0xff; }
  // SQLite's extended result code, whose low byte is the primary one, or 0.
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

#endif  // VARNOK_DATABASE_EXCEPTION_H_
