/*
 * Shows how a copy advances: as a status on a terminal, as one debug line per batch elsewhere.
 * StartTable must come before a table's batches, since it resets the count, total and start time
 * that FinishBatch and FinishTable work from.
 */
#include "converter/progress.h"

#include <algorithm>

#include "console/console.h"

namespace {

// Often enough to look alive, rarely enough to cost nothing.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);

double Seconds(CopyProgress::Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

CopyProgress::CopyProgress()
    : on_terminal_(Console::IsTerminal(Console::STREAM_OUT)), copy_started_(Clock::now()) {}

CopyProgress::~CopyProgress() {
  // Runs also when an exception ends the copy, so no status is left open.
  Console::EndStatus();
}

void CopyProgress::StartTable(int64_t total, Content content) {
  counted_ = content == Content::kRecords;
  tables_ += counted_ ? 1 : 0;
  total_ = total;
  copied_ = 0;
  table_started_ = Clock::now();
  if (on_terminal_ && total_ > 0) {
    ShowStatus(table_started_);
  }
}

void CopyProgress::StartBatch(int64_t first, int64_t end) {
  if (!on_terminal_) {
    Console::Dbg("    Copying rows %lld to %lld...", static_cast<long long>(first),
                 static_cast<long long>(end));
  }
}

void CopyProgress::FinishBatch(int64_t copied) {
  // `copied` is the table's running total, not the batch's size: after 500, a call with 800 adds
  // 300. The old value must be read before it is overwritten.
  rows_ += counted_ ? copied - copied_ : 0;
  copied_ = copied;
  if (!on_terminal_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - last_shown_ >= kStatusInterval) {
    ShowStatus(now);
  }
}

// Ignores the interval, so the final count appears even if the last batch was not shown.
void CopyProgress::FinishTable() {
  if (!on_terminal_ || total_ == 0) {
    return;
  }
  Console::Status("    Copied %lld rows in %.1f s", static_cast<long long>(copied_),
                  Seconds(Clock::now() - table_started_));
  Console::EndStatus();
}

void CopyProgress::StartCompletion() {
  if (on_terminal_) {
    Console::Status("Building indexes and committing...");
  }
}

void CopyProgress::FinishCopy() {
  if (on_terminal_) {
    Console::Status("Copied %lld tables, %lld rows in %.1f s", static_cast<long long>(tables_),
                    static_cast<long long>(rows_), Seconds(Clock::now() - copy_started_));
    Console::EndStatus();
  }
}

void CopyProgress::ShowStatus(Clock::time_point now) {
  last_shown_ = now;
  const double elapsed = Seconds(now - table_started_);
  const double rate = elapsed > 0 ? static_cast<double>(copied_) / elapsed : 0;
  // Whole percent, rounded down: 50 of 200 gives 25.
  const int64_t percent = total_ > 0 ? copied_ * 100 / total_ : 100;
  // Without a rate there is no estimate, and the division below would be by zero.
  if (rate <= 0) {
    Console::Status("    Copying rows: %lld of %lld (%lld%%)", static_cast<long long>(copied_),
                    static_cast<long long>(total_), static_cast<long long>(percent));
    return;
  }
  // With 150 rows left at 50 rows/s this gives 3 s; the clamp prevents a negative time when more
  // rows were copied than announced.
  const double left = static_cast<double>(std::max<int64_t>(total_ - copied_, 0)) / rate;
  Console::Status("    Copying rows: %lld of %lld (%lld%%), %.0f rows/s, %.0f s left",
                  static_cast<long long>(copied_), static_cast<long long>(total_),
                  static_cast<long long>(percent), rate, left);
}
