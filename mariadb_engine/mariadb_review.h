// What only a MariaDB or MySQL TO needs to be told before the operator
// confirms: the failures that are certain already and would otherwise come
// after TO was emptied. ReviewConversionIntoMaria tells a warning for each
// through the reporter, then stops the run (StopBeforeAnythingIsDeleted,
// converter/side.h):
//   - a table the run empties or fills whose storage engine cannot roll
//     back (MyISAM, Aria, MEMORY, ...): what the run writes into it could not
//     be taken back;
//   - FROM values that their TO column can never take (an integer outside
//     the column's range, a text longer than it, a four-byte character into
//     utf8mb3, a member the ENUM lacks), each with a count and the first.
// Values that a column would store changed are warned about the same way,
// and the run goes on. A database failure while reviewing names the
// database that failed (converter/database_reading.h).

#ifndef VARNOK_MARIADB_ENGINE_MARIADB_REVIEW_H_
#define VARNOK_MARIADB_ENGINE_MARIADB_REVIEW_H_

#include "converter/plan.h"
#include "converter/database_reading.h"
#include "converter/reporter.h"

class ConversionEngine;
class MariaEngine;

void ReviewConversionIntoMaria(const ReviewedPaths& paths, ConversionEngine& from, MariaEngine& to,
                               const ConversionPlan& plan, ConversionReporter& reporter);

#endif  // VARNOK_MARIADB_ENGINE_MARIADB_REVIEW_H_
