#include "converter/table_move.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "converter/copy_stop.h"
#include "engine/failures.h"

namespace copy_detail {

namespace {

// A table that a row writer writes as one group (see
// ConversionEngine::WritesTablesWhole), moved as a whole table is. Unlike
// SQLite's own transfer, TO's rules may refuse a row of it.
class WrittenWhole final : public TableTransfer {
 public:
  WrittenWhole(Database_Statement rows, std::unique_ptr<RowWriter> writer)
      : rows_(std::move(rows)), writer_(std::move(writer)) {}

  bool IsWhole() const override { return true; }
  int64_t Move(int64_t rows, const std::function<void(int64_t)>& progress) override {
    return writer_->WriteWhole(rows_, rows, progress);
  }

 private:
  Database_Statement rows_;
  std::unique_ptr<RowWriter> writer_;
};

}  // namespace

void TableMove::Copy(const TableCopy& copy, CopyProgressScope& progress) {
  reporter_.StepF("  Copying table: %s...", copy.to_table.c_str());
  TableTransfer* const transfer = source_.TransferOf(copy);
  int64_t copied = 0;
  try {
    const bool whole = transfer != nullptr && transfer->IsWhole();
    // A whole table's count comes with its move; before it, an estimate
    // serves the progress.
    const std::optional<int64_t> estimate =
        whole ? ReadingSource([&] { return transfer->EstimatedRows(); }) : std::nullopt;
    const int64_t total = estimate ? *estimate : ReadingSource([&] {
      return source_.SourceOf(copy).CountStoredRows(copy.from_table);
    });
    progress.StartTable(total, ConversionReporter::Content::kRecords);
    std::optional<int64_t> moved;
    if (whole && (moved = MoveWhole(*transfer, total, estimate.has_value(), progress))) {
      copied = *moved;
    } else {
      // Only a table that can drop rows it was given is counted again.
      const bool may_lose_rows = to_.MayKeepFewerRows(copy.to_table);
      const int64_t before = may_lose_rows ? to_.CountRows(copy.to_table) : 0;
      const std::size_t refused_before = search_.Found();
      if (!whole && transfer == nullptr && total > 0 && to_.WritesTablesWhole() &&
          !to_.RefusalMayEndWrite(copy.to_table)) {
        WrittenWhole written(ReadingSource([&] { return source_.Scan(copy); }),
                             to_.WriteRows(copy.to_table, ToColumns(copy)));
        moved = MoveWhole(written, total, false, progress);
      }
      copied = moved ? *moved : CopyInBatches(copy, whole ? nullptr : transfer, total, progress);
      // The refused rows are not lost but listed, and the run fails.
      if (may_lose_rows && search_.Found() == refused_before) {
        WarnAboutLostRows(copy.to_table, before, copied);
      }
    }
    progress.FinishTable();
  } catch (const SourceFailure& error) {
    failures_.ThrowSourceFailure(copy.from_table, error);
  } catch (const GroupRefused& refused) {
    // A refusal that ended the transaction itself while a whole table
    // moved: the table's place of the row is all there is to tell.
    if (CopyStopRequested() || to_.InWrite()) {
      failures_.ThrowWriteFailure(refused);
    }
    search_.ThrowLostWrite(copy, copied + refused.first, refused.rows, refused.message());
  }
  reporter_.EndOfGroup();
}

// While a whole table moves, a terminal's status line follows it; its batch
// lines follow the move, so that the transcript holds the same lines as a
// copy in batches, and none when the move fails (whatever the moment the
// failure was found).
//
// A refused row (which SQLite's transfer rules out, and a row writer's whole
// table does not) makes the table go again in batches: that finds the
// refused batch and keeps those before it, as for any table. FROM's damage
// ends the copy as it ends any: SQLite then writes nothing more in this
// transaction.
std::optional<int64_t> TableMove::MoveWhole(TableTransfer& transfer, int64_t total, bool estimated,
                                            CopyProgressScope& progress) {
  if (total == 0 && !estimated) {
    return 0;
  }
  BeginBatch();
  int64_t moved = 0;
  MoveStatus status(progress, total);
  try {
    moved = transfer.Move(total, [&status](int64_t rows) { status.Show(rows); });
    if (!estimated && moved < total) {
      ThrowCutShort(moved, total);
    }
  } catch (const GroupRefused&) {
    if (CopyStopRequested() || !to_.InWrite()) {
      throw;
    }
    AbandonBatch();
    return std::nullopt;
  }
  EndBatch();
  progress.ShowBatches(moved);
  return moved;
}

// A refused batch is taken back and written again one row at a time, so that
// the refused rows are found and skipped; the rest of the table goes on in
// batches. A table whose refusal may end the transaction is written one row
// at a time from the start, so that the row is known then too.
int64_t TableMove::CopyInBatches(const TableCopy& copy, TableTransfer* transfer, int64_t total,
                                 CopyProgressScope& progress) {
  const bool row_by_row = to_.RefusalMayEndWrite(copy.to_table);
  BatchSource source;
  if (row_by_row) {
    source.named.emplace(ReadingSource([&] { return source_.ScanNamed(copy, 0, total); }));
    source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
  } else if (transfer != nullptr) {
    source.transfer = transfer;
  } else {
    source.rows.emplace(ReadingSource([&] { return source_.Scan(copy); }));
    source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
  }
  int64_t copied = 0;
  while (copied < total) {
    ThrowIfStopRequested();
    const int64_t batch = std::min(kBatchSize, total - copied);
    progress.StartBatch(copied + 1, copied + batch + 1);
    const int64_t read =
        row_by_row ? search_.WriteEachRow(copy, *source.named, *source.writer, copied, batch)
                   : WriteBatchOrSearch(copy, source, copied, batch, total);
    if (read < batch) {
      ThrowCutShort(copied + read, total);
    }
    copied += batch;
    progress.FinishBatch(copied);
  }
  return copied;
}

int64_t TableMove::WriteBatchOrSearch(const TableCopy& copy, BatchSource& source, int64_t first,
                                      int64_t batch, int64_t total) {
  BeginBatch();
  try {
    const int64_t read = source.transfer != nullptr ? source.transfer->Move(batch, [](int64_t) {})
                         : source.named ? source.writer->WriteFrom(source.named->rows,
                                                                   KeyColumns(*source.named), batch)
                                        : source.writer->Write(*source.rows, batch);
    EndBatch();
    return read;
  } catch (const GroupRefused& refused) {
    if (CopyStopRequested()) {
      throw;
    }
    if (!to_.InWrite()) {
      search_.ThrowLostWrite(copy, first + refused.first, refused.rows, refused.message());
    }
    AbandonBatch();
  }
  return search_.SearchBatch(copy, source, first, batch, total);
}

// A conflict clause (ON CONFLICT IGNORE or REPLACE) drops rows without an
// error; the operator must not take such a copy for a complete one.
void TableMove::WarnAboutLostRows(const std::string& table, int64_t before, int64_t read) {
  const int64_t kept = to_.CountRows(table) - before;
  if (kept < read) {
    reporter_.WarningF(read == 1
                           ? "  Only %lld of %lld row of table '%s' was kept by the new database"
                           : "  Only %lld of %lld rows of table '%s' were kept by the new database",
                       static_cast<long long>(kept), static_cast<long long>(read), table.c_str());
  }
}

}  // namespace copy_detail
