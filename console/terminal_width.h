// The width of the terminal that standard output or standard error shows on,
// for the lines that must fit on one row of it (the status line) or are
// broken to fit it (the prefixed lines).
//
// A width is read with TIOCGWINSZ on first use, and read again on the first
// use after the window changed size. The SIGWINCH handler that tells of a
// change is installed on first use and kept for the run; it only sets flags,
// the one thing a handler can safely do in the middle of any other code, and
// the width itself is read outside it. The handler restarts the system calls
// it interrupts (SA_RESTART), so that a window resized during a read or a
// write changes nothing else.

#ifndef VARNOK_CONSOLE_TERMINAL_WIDTH_H_
#define VARNOK_CONSOLE_TERMINAL_WIDTH_H_

#include <cstddef>

namespace Console {

// The columns of standard output's terminal; 0 when standard output is no
// terminal or the terminal tells no width.
size_t TerminalColumns();

// The same for standard error's terminal.
size_t ErrorTerminalColumns();

}  // namespace Console

#endif  // VARNOK_CONSOLE_TERMINAL_WIDTH_H_
