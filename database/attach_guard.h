// Internal to database/: what keeps an SQL script (Database::ExecuteFile) from
// reaching a protected file (protected_file.h) through the statements that
// open another database file: ATTACH, and VACUUM INTO, whose copy SQLite
// attaches itself (its authorizer sees that as an ATTACH of the target).
//
// While a guard lives, the connection's authorizer refuses such an attach
// when the file is not named by a plain string literal (an expression could
// compute any name), when the name begins with "file:" (SQLite reads it as a
// URI, whose parameters may choose another file layer or mode), or when it
// names a protected file or one of its companions (resolved as SQLite
// resolves it, relative to the current folder, or the same inode). Every other
// action is allowed. SQLite then fails the statement with "not authorized"
// (code 23); the guard keeps the reason for the message.

#ifndef VARNOK_DATABASE_ATTACH_GUARD_H_
#define VARNOK_DATABASE_ATTACH_GUARD_H_

#include <string>

struct sqlite3;

namespace database_detail {

class AttachGuard {
 public:
  // Installs the authorizer on `handle`, which has none of its own.
  explicit AttachGuard(sqlite3* handle);
  // Removes it again.
  ~AttachGuard();

  AttachGuard(const AttachGuard&) = delete;
  AttachGuard& operator=(const AttachGuard&) = delete;

  // The last refusal since the last call, as "<what>: <why>" ("'old.db': it
  // is a protected database, only read in this run"); empty when there was
  // none.
  std::string TakeRefusal();

 private:
  static int Authorize(void* self, int action, const char* file, const char* unused_detail,
                       const char* unused_schema, const char* unused_trigger) noexcept;
  // The reason to refuse attaching `file` (null: not a string literal), or
  // empty.
  static std::string RefusalOf(const char* file);

  sqlite3* handle_;
  std::string refusal_;
};

}  // namespace database_detail

#endif  // VARNOK_DATABASE_ATTACH_GUARD_H_
