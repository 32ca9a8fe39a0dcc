// Console: the prefixed message lines through which the tool speaks.
//
// Each call writes one line: a six-character level prefix, the caller's text
// formatted as by printf, and a newline. Out and Dbg go to standard output,
// Wrn and Err to standard error. Every line is flushed as it is written, so the
// lines of both streams reach a shared file or pipe in the order they were
// written.
//
// On a terminal each line is broken at word boundaries to fit the window's
// width (console/line_wrap.h), its continuation rows indented under the text;
// a file or pipe gets every line whole, on one line.
//
// Colour: on a terminal each level has its own colour (ANSI SGR sequences). A
// stream gets the plain text only when it is not a terminal, when the
// environment variable NO_COLOR is set to a non-empty value, or when TERM is
// "dumb". Both questions are answered once per run, on first use, and the
// answers are kept: a later change of the environment or of the descriptors
// does not change them.
//
// Progress: Status shows one line on a terminal's standard output that each
// call rewrites in place; EndStatus leaves it on screen. Every other line
// (Out, Dbg, Wrn, Err, PlainLine) first ends a status line that is showing, so
// no line ever lands in the middle of one.
//
// Text from outside (paths, names, error texts) must be passed as the argument
// of a "%s" conversion, never as the format. On a terminal every control
// character of a line but tab and newline (and of a status line, newline
// too) is shown in caret notation ("^[" for ESC), so that no text can send
// the terminal a sequence it obeys; a file or pipe gets the bytes as they
// are.

#ifndef VARNOK_CONSOLE_CONSOLE_H_
#define VARNOK_CONSOLE_CONSOLE_H_

#include <cstddef>

#define VARNOK_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))

namespace Console {

enum Stream : int { STREAM_OUT = 0, STREAM_ERR = 1 };

// Colour switch per stream, indexed by Stream; when false, that stream's lines
// carry no colour even on a terminal.
extern bool Styled[2];

// Whether `stream` is a terminal. Decided once per run, on first use, and the
// same decision the colours follow; NO_COLOR and TERM do not affect it.
bool IsTerminal(Stream stream);

// Sets the colour of the text written next on `stream`: `color` is a console
// attribute base (blue 1, green 2, red 4), plus intensity when `bright`.
// Writes nothing when the stream gets no colour (see above).
void SetColor(Stream stream, unsigned color, bool bright);
// Restores the terminal's normal colour on `stream`; nothing when the stream
// gets no colour.
void ResetColor(Stream stream);

// When `quiet`, nothing is written to standard output but the questions that
// wait for an answer (Ask): no Out, Dbg, plain or status line. Wrn and Err
// lines still are, on standard error. Off at start.
void SetQuiet(bool quiet);

// Quiet twice (-qq), for a run that must say nothing when it succeeds: once
// HoldWarnings is called, each Wrn line is kept back instead of written. The
// held lines are written, in the order they came, before the first Err line
// (the run failed, and they tell how it came to that) and by
// ShowHeldWarnings, which whatever waits for an answer calls first (Ask with
// `waits` does): the operator is there to read them. From then on nothing is
// held, since the run is no silent one any more. Lines still held when the
// program ends are never written.
void HoldWarnings();
void ShowHeldWarnings();

void Out(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[   ] ", stdout
void Dbg(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[DBG] ", stdout
void Wrn(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[WRN] ", stderr
void Err(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[ERR] ", stderr

// The line of a question, written as Out writes it. When `waits` (the answer
// is read next) it is written also when quiet, since the operator must see
// what is asked; a question that the command line answered is told like any
// Out line.
void Ask(bool waits, const char* format, ...) VARNOK_PRINTF_FORMAT(2, 3);

// Writes `text` and a newline to standard output, without prefix or colour,
// and flushes (the banner, blank lines and separators of the dialogue). On a
// terminal it is broken at words to fit the width, as the other lines are.
void PlainLine(const char* text);

// A progress line, rewritten in place. When standard output is a terminal:
// a carriage return, then in Dbg's colour the "[DBG] " prefix, the formatted
// text and an erase to the end of the line (ESC[K, so that a shorter text
// leaves nothing of a longer one behind), then the colour reset; no newline;
// flushed.
// Each call replaces the text of the previous one on the same line. On a
// terminal whose TERM is "dumb" (no colour, no escape sequences at all) the
// erase is done with blanks over what the previous text left.
// When standard output is not a terminal, or when quiet, it writes nothing:
// callers print their ordinary lines for logs and pipes instead.
//
// The line never wraps, since a carriage return cannot go back over a line
// that did: on a terminal that tells its width (console/terminal_width.h),
// prefix and text are cut to one column less than the width, re-read after
// the window changes size. Callers that have shorter forms of their text pick
// the one that fits StatusTextWidth(), so that the cut is a last resort. The
// text is ASCII: each byte takes one column.
// When the window has become narrower than the status line showing, a
// terminal that reflows its lines (most do, tmux among them) has wrapped that
// line onto more rows: the next one first goes up to the first of them and
// erases them all (ESC[nA, then ESC[J after the text). A terminal that cuts
// its lines instead loses as many of the lines above from its screen.
void Status(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);

// How many characters of text a status line shows whole after its prefix:
// the terminal's width less the prefix and one column; 0 when even the
// prefix does not fit, SIZE_MAX when the width is not known.
size_t StatusTextWidth();

// When a status line is showing, ends it with a newline so that it stays on
// screen; otherwise writes nothing.
void EndStatus();

}  // namespace Console

#endif  // VARNOK_CONSOLE_CONSOLE_H_
