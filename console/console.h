// Console: the prefixed message lines through which the tool speaks.
//
// Each call writes one line: a six-character level prefix, the caller's text
// formatted as by printf, and a newline. Out and Dbg go to standard output,
// Wrn and Err to standard error. On a terminal each level has its own colour
// (ANSI SGR sequences); a stream redirected to a file or a pipe gets the plain
// text only. Every line is flushed as it is written, so the lines of both
// streams reach a shared file or pipe in the order they were written.
//
// Text from outside (paths, names, error texts) must be passed as the argument
// of a "%s" conversion, never as the format.

#ifndef VARNOK_CONSOLE_CONSOLE_H_
#define VARNOK_CONSOLE_CONSOLE_H_

#define VARNOK_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))

namespace Console {

enum Stream : int { STREAM_OUT = 0, STREAM_ERR = 1 };

// Colour switch per stream; when false, that stream's lines carry no colour.
extern bool Styled[2];

// Sets the colour of the text written next on `stream`: `color` is a console
// attribute base (blue 1, green 2, red 4), plus intensity when `bright`.
// Writes nothing when the stream is not a terminal.
void SetColor(int stream, unsigned color, bool bright);
// Restores the terminal's normal colour on `stream`.
void ResetColor(int stream);

void Out(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[   ] ", stdout
void Dbg(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[DBG] ", stdout
void Wrn(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[WRN] ", stderr
void Err(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);  // "[ERR] ", stderr

// Writes `text` and a newline to standard output, without prefix or colour,
// and flushes (the banner, blank lines and separators of the dialogue).
void PlainLine(const char* text);

}  // namespace Console

#endif  // VARNOK_CONSOLE_CONSOLE_H_
