#include "console/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace Console {

namespace {

// Per stream (standard output, standard error): set when the window changed
// size since its width was last read; set at start, so that the first use
// reads it.
volatile std::sig_atomic_t size_changed[2] = {1, 1};

extern "C" void NoteSizeChange(int /*signal_number*/) {
  size_changed[0] = 1;
  size_changed[1] = 1;
}

void WatchSizeChanges() {
  struct sigaction action {};
  action.sa_handler = &NoteSizeChange;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
}

size_t ReadColumns(int descriptor) {
  winsize size{};
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

// `slot` 0 is standard output, 1 standard error.
size_t ColumnsOf(int slot, int descriptor) {
  static const bool watching = (WatchSizeChanges(), true);
  static size_t columns[2] = {0, 0};
  static_cast<void>(watching);
  if (size_changed[slot] != 0) {
    // Cleared before the read: a change during it is read next time.
    size_changed[slot] = 0;
    columns[slot] = ReadColumns(descriptor);
  }
  return columns[slot];
}

}  // namespace

size_t TerminalColumns() {
  return ColumnsOf(0, STDOUT_FILENO);
}

size_t ErrorTerminalColumns() {
  return ColumnsOf(1, STDERR_FILENO);
}

}  // namespace Console
