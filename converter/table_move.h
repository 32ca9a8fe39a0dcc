// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// Moving the rows of one table of the plan into TO, inside TO's write
// transaction: in one step when TO's engine moves the whole table itself (or
// its row writer writes a table as one group), else in batches of
// kBatchSize rows, each in a savepoint, moved by TO's engine or read from
// FROM and written by a row writer. A refused batch is handed to the search
// for its refused rows (refusal_search.h), and the table goes on.

#ifndef VARNOK_CONVERTER_TABLE_MOVE_H_
#define VARNOK_CONVERTER_TABLE_MOVE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "converter/batch_source.h"
#include "converter/copy_failures.h"
#include "converter/copy_progress.h"
#include "converter/copy_source.h"
#include "converter/plan.h"
#include "converter/refusal_search.h"
#include "converter/reporter.h"
#include "engine/engine.h"

namespace copy_detail {

class TableMove {
 public:
  // Every argument outlives the move.
  TableMove(ConversionEngine& to, CopySource& source, RefusalSearch& search,
            const CopyFailures& failures, ConversionReporter& reporter)
      : to_(to), source_(source), search_(search), failures_(failures), reporter_(reporter) {}

  // Copies the rows of `copy` (not the counters): "  Copying table: %s..."
  // with the TO name, a line per batch before its writes, a blank line
  // after the table; the table's status through `progress`. Warns when TO
  // kept fewer rows than it was given (a conflict clause) and refused none.
  // A failure to read FROM throws the banner's SourceFailure; a refusal
  // that ended TO's transaction, the search's RowRefused.
  void Copy(const TableCopy& copy, CopyProgressScope& progress);

 private:
  // A table that moves whole is one batch, in one savepoint; nothing when a
  // refused row makes it go again in batches. `total` is the table's count,
  // or only an estimate (`estimated`): the move then tells the count.
  std::optional<int64_t> MoveWhole(TableTransfer& transfer, int64_t total, bool estimated,
                                   CopyProgressScope& progress);

  // The `total` rows of `copy` in batches, moved by `transfer` when it is
  // not null. Returns the rows copied.
  int64_t CopyInBatches(const TableCopy& copy, TableTransfer* transfer, int64_t total,
                        CopyProgressScope& progress);

  // One batch of `batch` rows, the rows from `first` on of the table's scan,
  // in a savepoint; when TO refuses it, the search's. Returns the rows read.
  int64_t WriteBatchOrSearch(const TableCopy& copy, BatchSource& source, int64_t first,
                             int64_t batch, int64_t total);

  void WarnAboutLostRows(const std::string& table, int64_t before, int64_t read);

  // Each batch is a savepoint inside the one transaction, so that a failing
  // row takes back its own batch and nothing before it.
  void BeginBatch() { to_.Savepoint("batch"); }
  void EndBatch() { to_.ReleaseSavepoint("batch"); }
  void AbandonBatch() {
    to_.RollBackToSavepoint("batch");
    EndBatch();
  }

  ConversionEngine& to_;
  CopySource& source_;
  RefusalSearch& search_;
  const CopyFailures& failures_;
  ConversionReporter& reporter_;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_TABLE_MOVE_H_
