// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// A stop that the operator asks for (Ctrl-C) while the writer truncates or
// copies, as every part of the copy checks for it. The request comes from a
// signal handler; the copy notices it between statements, and an interrupted
// statement fails by itself.

#ifndef VARNOK_CONVERTER_COPY_STOP_H_
#define VARNOK_CONVERTER_COPY_STOP_H_

#include <atomic>

#include "database/exception.h"

class ConversionEngine;

namespace copy_detail {

// The request itself, set from a signal handler: lock-free. Read it through
// CopyStopRequested; it is declared here only so that the checks below stay
// inline in the copy's loops, where one runs for every row.
extern std::atomic<bool> copy_stop_flag;
static_assert(std::atomic<bool>::is_always_lock_free);

inline bool CopyStopRequested() noexcept {
  return copy_stop_flag.load();
}

// SQLite's own text for an interrupted operation, so that a stop noticed
// between statements reads like one noticed inside a statement.
inline constexpr char kCopyInterrupted[] = "interrupted";

inline void ThrowIfStopRequested() {
  if (CopyStopRequested()) {
    throw Database_QueryFailed(kCopyInterrupted, Database_ResultCode::Interrupt);
  }
}

// A new writer starts without the request of an earlier one.
void ForgetCopyStop() noexcept;

// Async-signal-safe: records the request and interrupts every running
// statement of the connections a RunningConnections names.
void RequestCopyStop() noexcept;

// Both connections are interruptible while the writer works on them, and
// only then: the connections outlive the writer, not always the other way.
class RunningConnections {
 public:
  RunningConnections(ConversionEngine& from, ConversionEngine& to);
  ~RunningConnections();
  RunningConnections(const RunningConnections&) = delete;
  RunningConnections& operator=(const RunningConnections&) = delete;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_COPY_STOP_H_
