// Internal to database/: turning what PostgreSQL reports into the layer's
// exceptions. A server error keeps PostgreSQL's primary text, its detail and
// its SQLSTATE; its code() is the Database_ResultCode that means the same to
// the conversion, so that the stages above the seam tell failures apart as
// they do for SQLite:
//   class 23 (integrity constraints), P0001 (a trigger's RAISE EXCEPTION)
//                                       -> Constraint: the row is refused;
//   class 22 (a value the type cannot take) -> Mismatch: the row is refused;
//   57014 (canceled)                    -> Interrupt;
//   40P01, 55P03, 40001 (locks, deadlock, serialization) -> Busy;
//   class 08 (the connection), class 28 (authentication) -> CantOpen;
//   42501 (privilege)                   -> Permission;
//   25006 (a read-only transaction)     -> ReadOnly;
//   53100 -> Full, 53200 -> NoMemory, XX001/XX002 -> Corrupt, other XX -> Internal;
//   anything else                        -> Error.

#ifndef VARNOK_DATABASE_PG_FAILURE_H_
#define VARNOK_DATABASE_PG_FAILURE_H_

#include <string>
#include <string_view>

#include "database/exception.h"

struct pg_result;

namespace database_detail {

int PgResultCode(std::string_view sqlstate);

// "<primary>; <detail> (SQLSTATE <code>)" of a failed result; `fallback`
// (libpq's own text, on one line) when the result carries no server error.
std::string PgFailureText(const pg_result* result, std::string_view fallback);
// The code for a failed result: by its SQLSTATE, or CantOpen when libpq
// lost the connection and the server said nothing.
int PgFailureCode(const pg_result* result);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_PG_FAILURE_H_
