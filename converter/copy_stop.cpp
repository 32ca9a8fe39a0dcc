/*
 * Holds the process-wide stop flag and the two engine pointers through which a signal handler
 * reaches the running copy.
 */
#include "converter/copy_stop.h"

#include <atomic>

#include "engine/engine.h"

namespace copy_detail {

std::atomic<bool> copy_stop_flag{false};

namespace {

// Read by the signal handler: lock-free atomics only.
std::atomic<ConversionEngine*> running_from{nullptr};
std::atomic<ConversionEngine*> running_to{nullptr};
static_assert(std::atomic<ConversionEngine*>::is_always_lock_free);

}  // namespace

void ForgetCopyStop() noexcept {
  copy_stop_flag.store(false);
}

void RequestCopyStop() noexcept {
  // Set before the interrupts, so that a statement failing from one already finds the stop
  // recorded.
  copy_stop_flag.store(true);
  for (std::atomic<ConversionEngine*>* running : {&running_from, &running_to}) {
    // A single load serves both the null check and the call, as the destructor may clear the
    // pointer in between.
    if (ConversionEngine* engine = running->load()) {
      engine->Interrupt();
    }
  }
}

RunningConnections::RunningConnections(ConversionEngine& from, ConversionEngine& to) {
  running_from.store(&from);
  running_to.store(&to);
}

// Clears both slots whoever set them, so two overlapping instances would leave the survivor
// uninterruptible.
RunningConnections::~RunningConnections() {
  running_from.store(nullptr);
  running_to.store(nullptr);
}

}  // namespace copy_detail
