// Database_ProtectedFile: a database file that this run only reads. While
// one lives, no connection of the database layer creates, writes to or
// deletes that file or its companion files (<path>-journal, <path>-wal,
// <path>-shm), whatever it is asked to do.
//
// A file is protected when SQLite names it by the protected path or a
// companion's, both as SQLite resolves paths (absolute, symlinks followed), or
// when it is the same file (device and inode) as the protected database or one
// of its existing companions, or a companion of such a file: a hard link, a
// symlink or another spelling of the path is caught like the path itself. The
// database's device and inode are noted when the protection is made and looked
// up again at each check.
//
// Covered: every connection that the layer opens from then on opens through
// the layer's own file layer, a thin shim over SQLite's default one
// (protecting_vfs.h): Database::Connect, BackupFile's two files, and what
// such a connection attaches (an ATTACH statement, a VACUUM INTO target).
// There a protected file asked for read-write is opened read-only (writing
// then fails with Database_ResultCode::ReadOnly), a missing one is never
// created (opening fails with CantOpen), and deleting one is refused (IoError,
// or nothing when SQLite only tidies up). Database::Connect opens a protected
// database as Access::ReadOnly opens one (connection.h), so a hot journal is
// refused rather than rolled back and a WAL database's -shm is not written.
// SQLite can read a WAL database only through its -wal and its -shm, which
// its last connection removes when it closes. A protected one that lacks them
// gets them as any of SQLite's readers would: an empty -wal (made by the file
// layer: an empty log holds no change) and the -shm index; the main file and
// every file that was there stay byte for byte.
// Database::ExecuteFile also refuses a script's ATTACH of a protected file,
// of a URI or of a name that is not a plain string literal (sql_script.h).
//
// Not covered: connections opened before the protection (they keep the
// access they were opened with; only files they open later are protected);
// the -shm index of a protected WAL database attached by a statement outside
// a script (SQLite opens a -shm itself, not through the file layer, and
// writes it); connections opened by other code or programs, or with a file
// layer named explicitly (a URI's vfs= parameter, which scripts may not use).

#ifndef VARNOK_DATABASE_PROTECTED_FILE_H_
#define VARNOK_DATABASE_PROTECTED_FILE_H_

#include <string>
#include <string_view>

class Database_ProtectedFile {
 public:
  // Protects `path` (relative to the current folder); the file need not exist.
  explicit Database_ProtectedFile(const std::string& path);
  ~Database_ProtectedFile();

  Database_ProtectedFile(const Database_ProtectedFile&) = delete;
  Database_ProtectedFile& operator=(const Database_ProtectedFile&) = delete;

  // The protected path as SQLite resolves it: absolute, symlinks followed.
  const std::string& ResolvedPath() const noexcept { return resolved_path_; }

  // Whether `path` names one of the files of the database at `database`
  // (the database itself, or its -journal, -wal or -shm) by the rules a
  // protection of `database` would keep, without protecting anything.
  static bool IsFileOf(const std::string& path, const std::string& database);

 private:
  std::string resolved_path_;
};

namespace database_detail {

// Internal to database/: what a file that SQLite names is to the protections
// alive now.
enum class Protection { kNone, kDatabase, kCompanion };

// `name` relative to the current folder, as SQLite would open it. Never
// throws but std::bad_alloc.
Protection ProtectionOf(std::string_view name);

// `name` made absolute (relative to the current folder) with every symlink
// followed, the last component included even when its target is missing.
std::string ResolvedPath(std::string_view name);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_PROTECTED_FILE_H_
