// The failures of a copy that the conversion tells apart, because they are
// reported differently: a row that TO's rules refuse is named and the search
// goes on; a failure to read FROM names FROM; a commit whose outcome is
// unknown claims nothing about TO. An engine throws them from
// its row writer (engine.h); every other failure is the database layer's own.

#ifndef VARNOK_ENGINE_FAILURES_H_
#define VARNOK_ENGINE_FAILURES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// The UNIQUE indexes that the copy dropped and built again after the rows
// (ConversionEngine::RestoreIndexes) found keys twice or more: for each
// such index, every row of each duplicated key, as the database refuses
// them, named by the TO table's key (its values as SQL literals) in the
// key's order; at most kMostRows rows in all (one more than a list of
// refused rows shows, so that the list knows there are more).
class RowsRefusedByIndex : public Database_QueryFailed {
 public:
  static constexpr std::size_t kMostRows = 101;

  struct Group {
    std::string table;
    // The database's text of the refusal.
    std::string reason;
    // The key's column names, comma-separated.
    std::string key_names;
    std::vector<std::string> keys;
  };

  RowsRefusedByIndex(const Database_Exception& first_cause, std::vector<Group> refused)
      : Database_QueryFailed(first_cause.message(), first_cause.extended_code()),
        groups(std::move(refused)) {}
  std::vector<Group> groups;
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
