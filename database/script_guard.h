// Internal to database/: what an SQL script (Database::ExecuteFile and
// ExecuteFileInTransaction) may not do, refused by the connection's
// authorizer while the script runs:
//
// - Reach a protected file (protected_file.h) through the statements that
//   open another database file: ATTACH, and VACUUM INTO, whose copy SQLite
//   attaches itself (its authorizer sees that as an ATTACH of the target).
//   Such an attach is refused when the file is not named by a plain string
//   literal (an expression could compute any name), when the name begins
//   with "file:" (SQLite reads it as a URI, whose parameters may choose
//   another file layer or mode), or when it names a protected file or one of
//   its companions (resolved as SQLite resolves it, relative to the current
//   folder, or the same inode).
// - Call a function that the tool does not run (IsRefusedFunction,
//   defences.h), in its own statements or in the triggers they fire.
// - Switch off the CHECK constraints (PRAGMA ignore_check_constraints): the
//   rows it would then write break the rules of the schema they are in, and
//   SQLite's own check of TO afterwards does not look at CHECKs.
//
// Every other action is allowed. SQLite then fails the statement: a refused
// attach with "not authorized" (code 23), a refused call with "not
// authorized to use function: <name>" (code 1); the guard keeps the refusal
// for the message.

#ifndef VARNOK_DATABASE_SCRIPT_GUARD_H_
#define VARNOK_DATABASE_SCRIPT_GUARD_H_

#include <string>

struct sqlite3;

namespace database_detail {

class ScriptGuard {
 public:
  // What the guard last refused.
  struct Refusal {
    enum class Of { kNothing, kAttach, kCall, kPragma };
    Of of = Of::kNothing;
    // For an attach "<what>: <why>" ("'old.db': it is a protected database,
    // only read in this run"); for a call the function, "load_extension()";
    // for a pragma its name.
    std::string text;
  };

  // Installs the authorizer on `handle`, which has none of its own.
  explicit ScriptGuard(sqlite3* handle);
  // Removes it again.
  ~ScriptGuard();

  ScriptGuard(const ScriptGuard&) = delete;
  ScriptGuard& operator=(const ScriptGuard&) = delete;

  // The last refusal since the last call; of nothing when there was none.
  Refusal TakeRefusal();

 private:
  static int Authorize(void* self, int action, const char* first, const char* second,
                       const char* unused_schema, const char* unused_trigger) noexcept;
  // The reason to refuse attaching `file` (null: not a string literal), or
  // empty.
  static std::string RefusalOf(const char* file);

  sqlite3* handle_;
  Refusal refusal_;
};

}  // namespace database_detail

#endif  // VARNOK_DATABASE_SCRIPT_GUARD_H_
