// Internal to database/: the file layer (an SQLite VFS) through which every
// connection of the layer opens, so that Database_ProtectedFile holds
// (protected_file.h).
//
// A thin shim over SQLite's default file layer ("unix"; in the tests, a
// layer of theirs made the default): it opens a protected file read-only
// when read-write is asked, without creating it when it is missing, and
// refuses to delete one. Everything else, the file objects included, is the
// base layer's. One shim is registered for each base layer met, on first use,
// and stays registered for the program's life (SQLite keeps pointers to it).

#ifndef VARNOK_DATABASE_PROTECTING_VFS_H_
#define VARNOK_DATABASE_PROTECTING_VFS_H_

namespace database_detail {

// The name to give sqlite3_open_v2: the shim over SQLite's default file
// layer as it is now. Null when SQLite has no default layer (SQLite then
// refuses the open itself).
const char* ProtectingVfsName();

}  // namespace database_detail

#endif  // VARNOK_DATABASE_PROTECTING_VFS_H_
