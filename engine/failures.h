// The failures of a copy that the conversion tells apart, because they leave
// TO differently: a row that TO's rules refuse keeps the whole batches before
// it; a failure to read FROM takes everything back. An engine throws them from
// its row writer (engine.h); every other failure is the database layer's own.

#ifndef VARNOK_ENGINE_FAILURES_H_
#define VARNOK_ENGINE_FAILURES_H_

#include <cstdint>

#include "database/exception.h"

// FROM could not be read (damage, an I/O error).
class SourceFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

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

#endif  // VARNOK_ENGINE_FAILURES_H_
