#include "console/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace Console {

bool Styled[2] = {true, true};

namespace {

// Whether each stream is a terminal, decided on the first colour operation on
// that stream and kept for the rest of the run.
enum class TerminalState { kUnknown, kTerminal, kNotTerminal };
TerminalState terminal_state[2] = {TerminalState::kUnknown, TerminalState::kUnknown};

FILE* StreamFile(int stream) {
  return stream == STREAM_ERR ? stderr : stdout;
}

bool IsTerminal(int stream) {
  TerminalState& state = terminal_state[stream == STREAM_ERR ? 1 : 0];
  if (state == TerminalState::kUnknown) {
    const int descriptor = stream == STREAM_ERR ? STDERR_FILENO : STDOUT_FILENO;
    state = isatty(descriptor) ? TerminalState::kTerminal : TerminalState::kNotTerminal;
  }
  return state == TerminalState::kTerminal;
}

// A console attribute keeps blue, green and red in bits 0, 1 and 2; ANSI
// numbers its colours with red, green and blue in bits 0, 1 and 2.
unsigned AnsiColourIndex(unsigned attribute) {
  return ((attribute & 4u) ? 1u : 0u) | (attribute & 2u) | ((attribute & 1u) ? 4u : 0u);
}

void WriteAttribute(int stream, unsigned attribute) {
  if (!IsTerminal(stream)) {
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
  int stream;
  unsigned color;
  bool bright;
};

constexpr Level kOut{"[   ] ", STREAM_OUT, 7, true};
constexpr Level kDbg{"[DBG] ", STREAM_OUT, 7, false};
constexpr Level kWrn{"[WRN] ", STREAM_ERR, 6, true};
constexpr Level kErr{"[ERR] ", STREAM_ERR, 4, true};

void WriteLine(const Level& level, const char* format, va_list arguments) {
  const int index = level.stream == STREAM_ERR ? 1 : 0;
  FILE* file = StreamFile(level.stream);
  // Whatever the other stream still buffers was written before this line.
  std::fflush(StreamFile(index == 1 ? STREAM_OUT : STREAM_ERR));
  if (Styled[index]) {
    SetColor(level.stream, level.color, level.bright);
  }
  std::fputs(level.prefix, file);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vfprintf(file, format, arguments);
#pragma GCC diagnostic pop
  std::fputc('\n', file);
  if (Styled[index]) {
    ResetColor(level.stream);
  }
  std::fflush(file);
}

}  // namespace

void SetColor(int stream, unsigned color, bool bright) {
  WriteAttribute(stream, static_cast<unsigned short>(color + (bright ? 8u : 0u)));
}

void ResetColor(int stream) {
  WriteAttribute(stream, 7u);
}

#define VARNOK_DEFINE_LEVEL(name, level) \
  void name(const char* format, ...) {   \
    va_list arguments;                   \
    va_start(arguments, format);         \
    WriteLine(level, format, arguments); \
    va_end(arguments);                   \
  }

VARNOK_DEFINE_LEVEL(Out, kOut)
VARNOK_DEFINE_LEVEL(Dbg, kDbg)
VARNOK_DEFINE_LEVEL(Wrn, kWrn)
VARNOK_DEFINE_LEVEL(Err, kErr)

#undef VARNOK_DEFINE_LEVEL

void PlainLine(const char* text) {
  std::fflush(stderr);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace Console
