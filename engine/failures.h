// The failures of a copy that the conversion tells apart, because they are
// reported differently: a row that TO's rules refuse is named and the search
// goes on; a failure to read FROM names FROM; a commit whose outcome is
// unknown claims nothing about TO. An engine throws them from
// its row writer (engine.h); every other failure is the database layer's own.

#ifndef VARNOK_ENGINE_FAILURES_H_
#define VARNOK_ENGINE_FAILURES_H_

#include <cstdint>

#include "database/exception.h"
#include "database/statement.h"

// Whether `error` is a row that TO's rules refuse (a constraint, a trigger's
// refusal, a value of the wrong type), as every engine reports one; any
// other failure is the database's own.
inline bool IsRowRefusal(const Database_Exception& error) {
  return error.code() == Database_ResultCode::Constraint ||
         error.code() == Database_ResultCode::Mismatch;
}

// FROM could not be read (damage, an I/O error).
class SourceFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// The next row of a scan of FROM; a failure to read it is a SourceFailure,
// so that the copy names FROM and not TO.
inline bool StepSource(Database_Statement& source) {
  try {
    return source.Step();
  } catch (const Database_Exception& error) {
    throw SourceFailure(error.message(), error.extended_code());
  }
}

// A statement that wrote a group of rows into TO was refused by TO's rules;
// `first` is the group's first row, counted from the first row of the write
// that refused it.
class GroupRefused : public Database_QueryFailed {
 public:
  GroupRefused(const Database_Exception& cause, int64_t first_row, int64_t row_count)
      : Database_QueryFailed(cause.message(), cause.extended_code()),
        first(first_row),
        rows(row_count) {}
  int64_t first;
  int64_t rows;
};

// The connection failed while the database committed, and whether the
// commit took effect could not be found out: TO may hold the conversion or
// what it held before. Its message says how to find out; it never claims
// either outcome.
class CommitOutcomeUnknown : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

#endif  // VARNOK_ENGINE_FAILURES_H_
