/*
 * Turns SQLite failures into the layer's exceptions, which are returned for the caller to throw,
 * and checks at compile time that the result codes repeated in the header match SQLite's own. Two
 * builders read the failure from a connection; the other two need only a result code.
 */
#include "database/exception.h"

#include <sqlite3.h>

#include "database/sqlite_failure.h"

// The names callers use for SQLite's result codes are SQLite's values.
static_assert(Database_ResultCode::Error == SQLITE_ERROR);
static_assert(Database_ResultCode::Internal == SQLITE_INTERNAL);
static_assert(Database_ResultCode::Permission == SQLITE_PERM);
static_assert(Database_ResultCode::Abort == SQLITE_ABORT);
static_assert(Database_ResultCode::Busy == SQLITE_BUSY);
static_assert(Database_ResultCode::Locked == SQLITE_LOCKED);
static_assert(Database_ResultCode::NoMemory == SQLITE_NOMEM);
static_assert(Database_ResultCode::ReadOnly == SQLITE_READONLY);
static_assert(Database_ResultCode::Interrupt == SQLITE_INTERRUPT);
static_assert(Database_ResultCode::IoError == SQLITE_IOERR);
static_assert(Database_ResultCode::Corrupt == SQLITE_CORRUPT);
static_assert(Database_ResultCode::Full == SQLITE_FULL);
static_assert(Database_ResultCode::CantOpen == SQLITE_CANTOPEN);
static_assert(Database_ResultCode::Constraint == SQLITE_CONSTRAINT);
static_assert(Database_ResultCode::Misuse == SQLITE_MISUSE);
static_assert(Database_ResultCode::Mismatch == SQLITE_MISMATCH);
static_assert(Database_ResultCode::NotADatabase == SQLITE_NOTADB);
// Extended codes keep the primary one in the low byte: 776 is 3 * 256 + 8, so code() gives 8,
// ReadOnly.
static_assert(Database_ResultCode::ReadOnlyRollback == SQLITE_READONLY_ROLLBACK);

namespace database_detail {

// Call before anything else uses the connection, since its next call may replace both message and
// code.
Database_QueryFailed QueryFailedOn(sqlite3* handle) {
  return Database_QueryFailed(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// The handle must still be open here; the exception copies the text, so closing it afterwards is
// fine.
Database_OpenFailed OpenFailedOn(sqlite3* handle) {
  return Database_OpenFailed(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// Gives only SQLite's general text for the code, without details such as a table name.
Database_QueryFailed QueryFailedWithCode(int result_code) {
  return Database_QueryFailed(sqlite3_errstr(result_code), result_code);
}

Database_OpenFailed OpenFailedWithCode(int result_code) {
  return Database_OpenFailed(sqlite3_errstr(result_code), result_code);
}

}  // namespace database_detail
