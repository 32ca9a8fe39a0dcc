// Internal to database/: turning what SQLite reports into the layer's
// exceptions, with SQLite's text and result code.

#ifndef VARNOK_DATABASE_SQLITE_FAILURE_H_
#define VARNOK_DATABASE_SQLITE_FAILURE_H_

#include "database/exception.h"

struct sqlite3;

namespace database_detail {

// The connection's last error, its text copied.
Database_QueryFailed QueryFailedOn(sqlite3* handle);
Database_OpenFailed OpenFailedOn(sqlite3* handle);
// A failure that SQLite reported only as a result code, not on a connection:
// SQLite's standard text for the code.
Database_QueryFailed QueryFailedWithCode(int result_code);
Database_OpenFailed OpenFailedWithCode(int result_code);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_SQLITE_FAILURE_H_
