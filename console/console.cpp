#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/line_wrap.h"
#include "console/terminal_width.h"

namespace Console {

bool Styled[2] = {true, true};

namespace {

// Whether each stream is a terminal, decided on first use and kept for the
// rest of the run.
enum class TerminalState { kUnknown, kTerminal, kNotTerminal };
TerminalState terminal_state[2] = {TerminalState::kUnknown, TerminalState::kUnknown};

bool quiet = false;
// Quiet twice: the warnings are kept back here, in order, until the run
// fails or asks the operator something.
bool holding_warnings = false;
std::vector<std::string> held_warnings;
// A status line is on standard output without its newline.
bool status_showing = false;
// The characters of the status line last written, prefix included: for the
// blanks that cover it on a terminal that cannot erase a line, and for the
// rows it takes once the window is narrower.
size_t status_length = 0;

int Index(Stream stream) {
  return stream == STREAM_ERR ? 1 : 0;
}

FILE* StreamFile(Stream stream) {
  return stream == STREAM_ERR ? stderr : stdout;
}

Stream OtherStream(Stream stream) {
  return stream == STREAM_ERR ? STREAM_OUT : STREAM_ERR;
}

// The user's wish for no colour at all: NO_COLOR with any non-empty value, or
// a terminal that declares it understands no escape sequences.
bool TermIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool EnvironmentForbidsColour() {
  const char* no_color = std::getenv("NO_COLOR");
  return (no_color != nullptr && no_color[0] != '\0') || TermIsDumb();
}

bool StreamGetsColour(Stream stream) {
  static const bool colour_forbidden = EnvironmentForbidsColour();
  return !colour_forbidden && IsTerminal(stream);
}

// A dumb terminal shows escape sequences as text, so a status line is erased
// there with blanks instead of ESC[K.
bool TerminalErasesLines() {
  static const bool erases = !TermIsDumb();
  return erases;
}

// A console attribute keeps blue, green and red in bits 0, 1 and 2; ANSI
// numbers its colours with red, green and blue in bits 0, 1 and 2.
unsigned AnsiColourIndex(unsigned attribute) {
  return ((attribute & 4u) ? 1u : 0u) | (attribute & 2u) | ((attribute & 1u) ? 4u : 0u);
}

void WriteAttribute(Stream stream, unsigned attribute) {
  if (!StreamGetsColour(stream)) {
    return;
  }
  attribute &= 0xFu;
  FILE* file = StreamFile(stream);
  if (attribute == 7u) {
    std::fputs("\033[0m", file);  // the terminal's own normal colour
  } else if (attribute & 8u) {
    std::fprintf(file, "\033[%um", 90u + AnsiColourIndex(attribute));
  } else {
    std::fprintf(file, "\033[%um", 30u + AnsiColourIndex(attribute));
  }
}

struct Level {
  const char* prefix;
  Stream stream;
  unsigned color;
  bool bright;
  bool silenced_when_quiet;
};

constexpr Level kOut{"[   ] ", STREAM_OUT, 7, true, true};
constexpr Level kDbg{"[DBG] ", STREAM_OUT, 7, false, true};
constexpr Level kWrn{"[WRN] ", STREAM_ERR, 6, true, false};
constexpr Level kErr{"[ERR] ", STREAM_ERR, 4, true, false};

std::string FormatText(const char* format, va_list arguments);

// `text` as a terminal shows it harmlessly. Outside text (a table's name, a
// refused value, a server's message) may hold control characters, and a
// terminal obeys those: an escape sequence could retitle the window, set
// the clipboard, or overwrite lines already shown. Each control character
// but tab and newline is shown instead in caret notation (ESC as "^[",
// CR as "^M"), and one of the C1 range (U+0080 to U+009F, which some
// terminals obey too) as "^?". A status line, which is one line, shows a
// newline as "^J" too.
std::string Harmless(const std::string& text, bool one_line = false) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && (c != '\n' || one_line)) || c == 0x7f) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      shown += "^?";
      ++i;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// The width a line on `stream` is broken to on a terminal; 0 when unknown.
size_t ColumnsFor(Stream stream) {
  return stream == STREAM_ERR ? ErrorTerminalColumns() : TerminalColumns();
}

// The level's prefix, the caller's text and `ending`, all in the level's
// colour when the stream's switch is on. A terminal gets the text made
// harmless and broken at word boundaries to fit its width; a file or pipe
// gets it byte for byte, on one line.
void WriteInColour(const Level& level, const char* format, va_list arguments, const char* ending) {
  FILE* file = StreamFile(level.stream);
  const bool styled = Styled[Index(level.stream)];
  if (styled) {
    SetColor(level.stream, level.color, level.bright);
  }
  std::fputs(level.prefix, file);
  if (IsTerminal(level.stream)) {
    const std::string text = WrapToWidth(Harmless(FormatText(format, arguments)),
                                         std::strlen(level.prefix), ColumnsFor(level.stream));
    std::fwrite(text.data(), 1, text.size(), file);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vfprintf(file, format, arguments);
#pragma GCC diagnostic pop
  }
  std::fputs(ending, file);
  if (styled) {
    ResetColor(level.stream);
  }
  std::fflush(file);
}

// Before anything written to `stream`: whatever the other stream still
// buffers was written before it.
void FlushOtherStream(Stream stream) {
  std::fflush(StreamFile(OtherStream(stream)));
}

void WriteLine(const Level& level, const char* format, va_list arguments,
               bool shown_when_quiet = false) {
  if (quiet && level.silenced_when_quiet && !shown_when_quiet) {
    return;
  }
  EndStatus();
  FlushOtherStream(level.stream);
  WriteInColour(level, format, arguments, "\n");
}

void WriteFormatted(const Level& level, const char* format, ...) VARNOK_PRINTF_FORMAT(2, 3);

void WriteFormatted(const Level& level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine(level, format, arguments);
  va_end(arguments);
}

// The held warnings, in the order they came, and no more holding: what comes
// after them is read together with them.
void ReleaseHeldWarnings() {
  holding_warnings = false;
  std::vector<std::string> held;
  held.swap(held_warnings);
  for (const std::string& text : held) {
    WriteFormatted(kWrn, "%s", text.c_str());
  }
}

void WriteWarning(const char* format, va_list arguments) {
  if (holding_warnings) {
    held_warnings.push_back(FormatText(format, arguments));
    return;
  }
  WriteLine(kWrn, format, arguments);
}

void WriteError(const char* format, va_list arguments) {
  ReleaseHeldWarnings();
  WriteLine(kErr, format, arguments);
}

std::string FormatText(const char* format, va_list arguments) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  va_list measured;
  va_copy(measured, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  if (length <= 0) {
    return std::string();
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
#pragma GCC diagnostic pop
  text.resize(static_cast<size_t>(length));
  return text;
}

// The line a status text makes on a terminal `columns` wide (0: not known):
// prefix and text, cut to one column less than the width, so that no
// terminal is left about to wrap with the cursor past the last column.
std::string StatusLine(const std::string& text, size_t columns) {
  std::string line = kDbg.prefix + text;
  if (columns > 0 && line.size() > columns - 1) {
    line.resize(columns - 1);
  }
  return line;
}

// The rows above the cursor that the status line showing now takes on a
// terminal `columns` wide. Only a narrower window gives it more than one: a
// terminal that reflows its lines wraps it again.
size_t RowsAboveStatus(size_t columns) {
  if (!status_showing || columns == 0 || status_length == 0) {
    return 0;
  }
  return (status_length - 1) / columns;
}

void WriteStatus(const std::string& text) {
  const size_t columns = TerminalColumns();
  const std::string line = StatusLine(text, columns);
  FlushOtherStream(STREAM_OUT);
  std::fputc('\r', stdout);
  if (TerminalErasesLines()) {
    const size_t rows_above = RowsAboveStatus(columns);
    if (rows_above > 0) {
      std::fprintf(stdout, "\033[%zuA", rows_above);
    }
    const bool styled = Styled[Index(STREAM_OUT)];
    if (styled) {
      SetColor(STREAM_OUT, kDbg.color, kDbg.bright);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Below the line only what is left of the previous one can be there.
    std::fputs(rows_above > 0 ? "\033[J" : "\033[K", stdout);
    if (styled) {
      ResetColor(STREAM_OUT);
    }
  } else {
    // No colour either on such a terminal: the prefix and text go as they
    // are, and blanks cover what the previous text left, within the width.
    std::fwrite(line.data(), 1, line.size(), stdout);
    const size_t covered = columns > 0 ? std::min(status_length, columns - 1) : status_length;
    if (line.size() < covered) {
      std::fprintf(stdout, "%*s", static_cast<int>(covered - line.size()), "");
    }
  }
  status_length = line.size();
  std::fflush(stdout);
  status_showing = true;
}

}  // namespace

bool IsTerminal(Stream stream) {
  TerminalState& state = terminal_state[Index(stream)];
  if (state == TerminalState::kUnknown) {
    const int descriptor = stream == STREAM_ERR ? STDERR_FILENO : STDOUT_FILENO;
    state = isatty(descriptor) ? TerminalState::kTerminal : TerminalState::kNotTerminal;
  }
  return state == TerminalState::kTerminal;
}

void SetColor(Stream stream, unsigned color, bool bright) {
  WriteAttribute(stream, static_cast<unsigned short>(color + (bright ? 8u : 0u)));
}

void ResetColor(Stream stream) {
  WriteAttribute(stream, 7u);
}

void SetQuiet(bool is_quiet) {
  quiet = is_quiet;
}

void HoldWarnings() {
  holding_warnings = true;
}

void ShowHeldWarnings() {
  ReleaseHeldWarnings();
}

void Out(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine(kOut, format, arguments);
  va_end(arguments);
}

void Dbg(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine(kDbg, format, arguments);
  va_end(arguments);
}

void Wrn(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteWarning(format, arguments);
  va_end(arguments);
}

void Err(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteError(format, arguments);
  va_end(arguments);
}

void Ask(bool waits, const char* format, ...) {
  if (waits) {
    ShowHeldWarnings();
  }
  va_list arguments;
  va_start(arguments, format);
  WriteLine(kOut, format, arguments, waits);
  va_end(arguments);
}

void PlainLine(const char* text) {
  if (quiet) {
    return;
  }
  EndStatus();
  FlushOtherStream(STREAM_OUT);
  if (IsTerminal(STREAM_OUT)) {
    std::fputs(WrapToWidth(text, 0, TerminalColumns()).c_str(), stdout);
  } else {
    std::fputs(text, stdout);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Status(const char* format, ...) {
  if (quiet || !IsTerminal(STREAM_OUT)) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  const std::string text = Harmless(FormatText(format, arguments), true);
  va_end(arguments);
  WriteStatus(text);
}

size_t StatusTextWidth() {
  const size_t columns = TerminalColumns();
  if (columns == 0) {
    return SIZE_MAX;
  }
  const size_t prefix = std::strlen(kDbg.prefix);
  return columns > prefix + 1 ? columns - prefix - 1 : 0;
}

void EndStatus() {
  if (!status_showing) {
    return;
  }
  status_showing = false;
  status_length = 0;
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace Console
