#include "front/interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "converter/copy.h"
#include "front/command_line.h"

namespace Interruption {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A run hands over at most a few undos at once (a TO's removal, a dry
// run's copy, an install's snapshot).
constexpr std::size_t kMostUndos = 4;
std::array<std::atomic<const SignalUndo*>, kMostUndos> undos{};
static_assert(std::atomic<const SignalUndo*>::is_always_lock_free);

// Only the main thread changes these; the handler reads them.
volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t requested = 0;
volatile sig_atomic_t converted = 0;

void RunUndos() {
  for (const std::atomic<const SignalUndo*>& slot : undos) {
    if (const SignalUndo* undo = slot.load()) {
      undo->Undo();
    }
  }
}

// A run asked to stop takes no more answers: its standard input becomes
// empty. A question whose read had not begun when the signal came (which
// the signal therefore could not cut short) then reads the end of its input
// at once, instead of waiting for a line that will not come.
void StopReadingAnswers() {
  const int empty = open("/dev/null", O_RDONLY);
  if (empty >= 0) {
    dup2(empty, STDIN_FILENO);
    close(empty);
  }
}

extern "C" void HandleSignal(int signal_number) {
  if (converted != 0) {
    _exit(kExitConverted);
  }
  if (stopping != 0) {
    requested = 1;
    ConversionWriter::RequestStop();
    StopReadingAnswers();
    return;
  }
  RunUndos();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class ProcessSignals final : public SignalWatch {
 public:
  void UndoOnSignal(const SignalUndo& undo) override {
    for (std::atomic<const SignalUndo*>& slot : undos) {
      const SignalUndo* empty = nullptr;
      if (slot.compare_exchange_strong(empty, &undo)) {
        return;
      }
    }
    // More undos than a run hands over: a mistake of the program's own.
    std::abort();
  }

  void Withdraw(const SignalUndo& undo) noexcept override {
    for (std::atomic<const SignalUndo*>& slot : undos) {
      const SignalUndo* held = &undo;
      slot.compare_exchange_strong(held, nullptr);
    }
  }

  // Scopes of stopping may nest (a server's question, then the copy); the
  // outermost one ends it.
  void BeginStopping() noexcept override { stopping = stopping + 1; }
  void EndStopping() noexcept override { stopping = stopping - 1; }
  bool StopRequested() const noexcept override { return requested != 0; }

  void MarkConverted() noexcept override {
    for (std::atomic<const SignalUndo*>& slot : undos) {
      slot.store(nullptr);
    }
    converted = 1;
  }
};

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = &HandleSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) {
    // A signal ignored when the program starts (nohup, a background job)
    // was meant to be ignored for the whole run.
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  // At a file-size limit a write then fails (EFBIG) as on a full disk, and
  // the transaction is rolled back and reported, instead of the process
  // being killed in the middle of a write.
  std::signal(SIGXFSZ, SIG_IGN);
}

SignalWatch& Watch() {
  static ProcessSignals watch;
  return watch;
}

bool Requested() {
  return requested != 0;
}

}  // namespace Interruption
