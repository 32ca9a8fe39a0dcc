// What only a PostgreSQL TO needs to be told before the operator confirms:
// the failures that are certain already and would otherwise come after TO
// was emptied. ReviewConversionIntoPostgres tells a warning for each, in
// this order, through the reporter, and then stops the run
// (StopBeforeAnythingIsDeleted, converter/side.h):
//   - a connection that takes no writes (a standby, read-only transactions);
//   - a right the connection's role lacks (TRUNCATE, INSERT, the ownership
//     that rebuilding indexes and keys and moving sequences takes);
//   - a foreign key of a table the run leaves full (a kept table, a table
//     of another schema) into one it empties, which TRUNCATE refuses;
//   - a table the run empties or fills to which row level security applies
//     for the role: its count misses the rows that its policies hide, which
//     TRUNCATE deletes all the same;
//   - FROM rows whose foreign key points into a table that the run empties
//     and nothing of FROM fills (seeded rows of an existing TO), with
//     --keep-table as the remedy; not when an after-copy script runs;
//   - FROM values of a storage class that their TO column can never take
//     (a BLOB into an integer column), with a count;
//   - FROM values that their TO column refuses (an integer beyond its range,
//     a text beyond its length, a date that does not exist, a value an enum
//     or a domain's CHECK refuses...) or would store as something else (a
//     rounded numeric, an inexact float, a dropped offset...), each kind in
//     a column with a count and the first value; the changed ones are only
//     told, and the run goes on;
//   - FROM rows that a foreign key of the new schema would refuse when it
//     is restored after the copy; not when an after-copy script runs, which
//     may mend them before the keys are checked.
// A database failure while reviewing names the database that failed
// (converter/database_reading.h).

#ifndef VARNOK_POSTGRES_ENGINE_POSTGRES_REVIEW_H_
#define VARNOK_POSTGRES_ENGINE_POSTGRES_REVIEW_H_

#include <cstdint>
#include <map>
#include <string>

#include "converter/database_reading.h"
#include "converter/plan.h"
#include "converter/reporter.h"

class ConversionEngine;
class PostgresEngine;

// `from_beside` reads FROM on a connection of its own, on another thread
// while `from` reads it too.
void ReviewConversionIntoPostgres(const ReviewedPaths& paths, ConversionEngine& from,
                                  ConversionEngine& from_beside, PostgresEngine& to,
                                  const ConversionPlan& plan, ConversionReporter& reporter);

#endif  // VARNOK_POSTGRES_ENGINE_POSTGRES_REVIEW_H_
