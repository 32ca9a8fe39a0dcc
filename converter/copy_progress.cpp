/*
 * Turns row counts of a table that moves in one step into the reporter's batch calls.
 */
#include "converter/copy_progress.h"

#include <algorithm>
#include <cstdint>

namespace copy_detail {

void CopyProgressScope::ShowBatches(int64_t rows) {
  for (int64_t first = 0; first < rows; first += kBatchSize) {
    const int64_t batch = std::min(kBatchSize, rows - first);
    // The end is exclusive: 2500 rows give (1, 1001), (1001, 2001) and (2001, 2501); zero rows
    // give no batch.
    StartBatch(first + 1, first + batch + 1);
    FinishBatch(first + batch);
  }
}

void MoveStatus::Show(int64_t rows) {
  // With a total of 500, reports of 300, 200 and 900 show 300, nothing and 500.
  if (const int64_t now = std::min(rows, total_); now > shown_) {
    shown_ = now;
    progress_.FinishBatch(shown_);
  }
}

}  // namespace copy_detail
