// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a run. A signal that was
// ignored when the program started stays ignored; SIGXFSZ is ignored, so
// that a file-size limit fails a write like a full disk.
//
// Before the copy writes, a signal ends the program as it always would, after
// the undos the sides handed over (converter/signal_watch.h): removing the
// files that the run made and that hold nothing of the operator's, giving an
// installed TO its bytes back. While the run may be stopped (the copy
// writes, or a server's install waits for the question), a signal instead
// asks the writer to stop: it rolls TO back and the driver reports the
// interruption (exit status 130).
//
// Everything a handler touches is prepared beforehand; the handler itself
// only calls async-signal-safe functions.

#ifndef VARNOK_FRONT_INTERRUPTION_H_
#define VARNOK_FRONT_INTERRUPTION_H_

#include "converter/signal_watch.h"

namespace Interruption {

// Installs the handlers. Call once, before the first prompt.
void Install();

// The process's one watch of its signals, for the conversion and its sides.
SignalWatch& Watch();

// Whether a signal asked the run to stop.
bool Requested();

}  // namespace Interruption

#endif  // VARNOK_FRONT_INTERRUPTION_H_
