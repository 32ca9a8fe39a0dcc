#include "console/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace Console {

namespace {

// Set when the window changed size since the width was last read; set at
// start, so that the first use reads it.
volatile std::sig_atomic_t size_changed = 1;

extern "C" void NoteSizeChange(int /*signal_number*/) {
  size_changed = 1;
}

void WatchSizeChanges() {
  struct sigaction action {};
  action.sa_handler = &NoteSizeChange;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
}

size_t ReadColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

}  // namespace

size_t TerminalColumns() {
  static const bool watching = (WatchSizeChanges(), true);
  static size_t columns = 0;
  static_cast<void>(watching);
  if (size_changed != 0) {
    // Cleared before the read: a change during it is read next time.
    size_changed = 0;
    columns = ReadColumns();
  }
  return columns;
}

}  // namespace Console
