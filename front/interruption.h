// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a run. A signal that was
// ignored when the program started stays ignored; SIGXFSZ is ignored, so
// that a file-size limit fails a write like a full disk.
//
// Before the copy writes, a signal ends the program as it always would, after
// removing the files that the run made and that hold nothing of the
// operator's: a TO file it created that is still empty, a dry run's copy.
// While the copy writes, a signal instead asks the writer to stop: it rolls
// TO back and the driver reports the interruption (exit status 130).
//
// Everything a handler touches is prepared beforehand; the handler itself
// only calls async-signal-safe functions.

#ifndef VARNOK_FRONT_INTERRUPTION_H_
#define VARNOK_FRONT_INTERRUPTION_H_

#include <string>

class TargetSnapshot;

namespace Interruption {

// Installs the handlers. Call once, before the first prompt.
void Install();

// A database file (with its journals) to remove when a signal ends the
// program before the copy writes. Replaces the previous one of `slot`; an
// empty path clears the slot.
enum Slot : int { kCreatedTarget = 0, kDryRunCopy = 1 };
void RemoveOnSignal(Slot slot, const std::string& path);

// A TO that existed without tables and that the install script filled in:
// a signal that ends the program before the copy writes puts it back (see
// TargetSnapshot::Restore). `snapshot` outlives its registration; nullptr
// clears it.
void RestoreOnSignal(const TargetSnapshot* snapshot);

// While one exists, a signal asks the copy to stop instead of ending the
// program.
class WritingScope {
 public:
  WritingScope();
  ~WritingScope();
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;
};

// Whether a signal arrived while a WritingScope existed.
bool Requested();

// The conversion has been committed: from now on a signal ends the program
// with kExitConverted, and nothing is removed (the created TO is the result).
void MarkConverted();

}  // namespace Interruption

#endif  // VARNOK_FRONT_INTERRUPTION_H_
