#include "front/interruption.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "converter/copy.h"
#include "converter/target_file.h"
#include "front/command_line.h"

namespace Interruption {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The paths of one database's files, spelled out before any signal comes, so
// the handler needs no allocation: each entry a zero-terminated path.
constexpr std::size_t kPathBytes = 4096 + 16;
struct PreparedFiles {
  std::array<std::array<char, kPathBytes>, kDatabaseFileSuffixes.size()> paths{};
  volatile sig_atomic_t ready = 0;
};

PreparedFiles prepared[2];
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t requested = 0;
volatile sig_atomic_t converted = 0;
std::atomic<const TargetSnapshot*> snapshot_to_restore{nullptr};
static_assert(std::atomic<const TargetSnapshot*>::is_always_lock_free);

void RemovePrepared() {
  for (PreparedFiles& files : prepared) {
    if (files.ready == 0) {
      continue;
    }
    for (const auto& path : files.paths) {
      if (path[0] != '\0') {
        unlink(path.data());
      }
    }
  }
}

extern "C" void HandleSignal(int signal_number) {
  if (converted != 0) {
    _exit(kExitConverted);
  }
  if (writing != 0) {
    requested = 1;
    ConversionWriter::RequestStop();
    return;
  }
  RemovePrepared();
  if (const TargetSnapshot* snapshot = snapshot_to_restore.load()) {
    snapshot->Restore();
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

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

void RestoreOnSignal(const TargetSnapshot* snapshot) {
  snapshot_to_restore.store(snapshot);
}

void MarkConverted() {
  RemoveOnSignal(kCreatedTarget, "");
  RestoreOnSignal(nullptr);
  converted = 1;
}

void RemoveOnSignal(Slot slot, const std::string& path) {
  PreparedFiles& files = prepared[slot];
  files.ready = 0;
  for (auto& entry : files.paths) {
    entry.fill('\0');
  }
  if (path.empty()) {
    return;
  }
  for (std::size_t i = 0; i < kDatabaseFileSuffixes.size(); ++i) {
    const std::string file = path + std::string(kDatabaseFileSuffixes[i]);
    if (file.size() < kPathBytes) {
      std::memcpy(files.paths[i].data(), file.c_str(), file.size() + 1);
    }
  }
  files.ready = 1;
}

WritingScope::WritingScope() {
  writing = 1;
}

WritingScope::~WritingScope() {
  writing = 0;
}

bool Requested() {
  return requested != 0;
}

}  // namespace Interruption
