// Internal to database/: turning what a MariaDB or MySQL server reports into
// the layer's exceptions. A failure keeps the server's text, its error
// number and its SQLSTATE; its code() is the Database_ResultCode that means
// the same to the conversion, so that the stages above the seam tell
// failures apart as they do for SQLite:
//   SQLSTATE 23xxx (a duplicate key, a foreign key, a NULL into NOT NULL),
//   a CHECK constraint, a column without a default left out, a trigger's
//   SIGNAL (SQLSTATE 45000)                -> Constraint: the row is refused;
//   SQLSTATE 22xxx, and the strict mode's refusals of a value the column
//   would change (wrong value, out of range, too long, truncated)
//                                          -> Mismatch: the row is refused;
//   a killed statement (ER_QUERY_INTERRUPTED, SQLSTATE 70100) -> Interrupt;
//   a lock wait timeout or a deadlock      -> Busy;
//   the client's own errors (2000 to 2999: no server, a lost connection),
//   access denied, an unknown database     -> CantOpen;
//   a missing privilege                    -> Permission;
//   a read-only server or transaction      -> ReadOnly;
//   a full disk or table                   -> Full; out of memory -> NoMemory;
//   a crashed table                        -> Corrupt;
//   anything else                          -> Error.

#ifndef VARNOK_DATABASE_MARIA_FAILURE_H_
#define VARNOK_DATABASE_MARIA_FAILURE_H_

#include <string>
#include <string_view>

#include "database/exception.h"

namespace database_detail {

int MariaResultCode(unsigned error_number, std::string_view sqlstate);

// "<text> (error N, SQLSTATE xxxxx)", the text without a final period.
std::string MariaFailureText(std::string_view text, unsigned error_number,
                             std::string_view sqlstate);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_MARIA_FAILURE_H_
