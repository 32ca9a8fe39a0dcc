// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// What the copy tells the reporter as it goes: the copy's start and end, a
// table's start with the rows it counts toward, its batch lines, and the
// status of a table that moves in one step. The terminal's own display of
// them is the front's (front/progress.*).

#ifndef VARNOK_CONVERTER_COPY_PROGRESS_H_
#define VARNOK_CONVERTER_COPY_PROGRESS_H_

#include <cstdint>

#include "converter/reporter.h"

namespace copy_detail {

// A batch holds this many rows, and the transcript shows a line per batch.
inline constexpr int64_t kBatchSize = 1000;

// The copy's progress, from StartCopy on, ended however the copy ends: by
// Finish after a commit, else by EndCopy.
class CopyProgressScope {
 public:
  explicit CopyProgressScope(ConversionReporter& reporter) : reporter_(reporter) {
    reporter_.StartCopy();
  }
  ~CopyProgressScope() {
    if (!finished_) {
      reporter_.EndCopy();
    }
  }
  CopyProgressScope(const CopyProgressScope&) = delete;
  CopyProgressScope& operator=(const CopyProgressScope&) = delete;

  // A table of `total` rows (or about as many) begins.
  void StartTable(int64_t total, ConversionReporter::Content content) {
    reporter_.StartTable(total, content);
  }
  // The batch of the rows `first` to `end` - 1 (from 1) begins; `copied`
  // rows of the table are copied when it ends.
  void StartBatch(int64_t first, int64_t end) { reporter_.StartBatch(first, end); }
  void FinishBatch(int64_t copied) { reporter_.FinishBatch(copied); }
  void FinishTable() { reporter_.FinishTable(); }

  // The lines of a table of `rows` rows that has moved in one step (or was
  // only announced), as a copy in batches shows them.
  void ShowBatches(int64_t rows);

  // Every table is copied; what follows them until the commit begins.
  void StartCompletion() { reporter_.StartCompletion(); }
  // TO is committed.
  void Finish() {
    reporter_.FinishCopy();
    finished_ = true;
  }

 private:
  ConversionReporter& reporter_;
  bool finished_ = false;
};

// The status of a table of `total` rows that moves in one step: the move
// tells now and then about how many rows it has written, and the status
// follows it, never past the table's count nor back.
class MoveStatus {
 public:
  MoveStatus(CopyProgressScope& progress, int64_t total) : progress_(progress), total_(total) {}

  void Show(int64_t rows);

 private:
  CopyProgressScope& progress_;
  const int64_t total_;
  int64_t shown_ = 0;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_COPY_PROGRESS_H_
