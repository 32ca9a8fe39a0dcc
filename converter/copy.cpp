#include "converter/copy.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "converter/refused_rows.h"
#include "converter/reporter.h"
#include "database/database.h"
#include "engine/engine.h"
#include "engine/failures.h"

namespace {

constexpr int64_t kBatchSize = 1000;

// ---------------------------------------------------------------- stop requests

// Set from a signal handler: lock-free atomics only.
std::atomic<bool> stop_requested{false};
std::atomic<ConversionEngine*> running_from{nullptr};
std::atomic<ConversionEngine*> running_to{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<ConversionEngine*>::is_always_lock_free);

// SQLite's own text for an interrupted operation, so that a stop noticed
// between statements reads like one noticed inside a statement.
constexpr char kInterrupted[] = "interrupted";

void ThrowIfStopRequested() {
  if (stop_requested.load()) {
    throw Database_QueryFailed(kInterrupted, Database_ResultCode::Interrupt);
  }
}

// Both connections are interruptible while the writer works on them, and
// only then: the connections outlive the writer, not always the other way.
class RunningConnections {
 public:
  RunningConnections(ConversionEngine& from, ConversionEngine& to) {
    running_from.store(&from);
    running_to.store(&to);
  }
  ~RunningConnections() {
    running_from.store(nullptr);
    running_to.store(nullptr);
  }
  RunningConnections(const RunningConnections&) = delete;
  RunningConnections& operator=(const RunningConnections&) = delete;
};

// The copy's progress as the reporter shows it, ended however the copy ends.
class ProgressScope {
 public:
  explicit ProgressScope(ConversionReporter& reporter) : reporter_(reporter) {
    reporter_.StartCopy();
  }
  ~ProgressScope() {
    if (!finished_) {
      reporter_.EndCopy();
    }
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  ConversionReporter* operator->() { return &reporter_; }
  void Finish() {
    reporter_.FinishCopy();
    finished_ = true;
  }

 private:
  ConversionReporter& reporter_;
  bool finished_ = false;
};

// FROM's read transaction, ended however the copy ends.
class ReadScope {
 public:
  explicit ReadScope(ConversionEngine& engine) : engine_(engine) { engine_.BeginRead(); }
  ~ReadScope() { engine_.EndRead(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  ConversionEngine& engine_;
};

// ---------------------------------------------------------------- columns

std::vector<std::string> FromColumns(const TableCopy& copy) {
  std::vector<std::string> names;
  for (const ColumnCopy& column : copy.columns) {
    names.push_back(column.from);
  }
  return names;
}

std::vector<std::string> ToColumns(const TableCopy& copy) {
  std::vector<std::string> names;
  for (const ColumnCopy& column : copy.columns) {
    names.push_back(column.to);
  }
  return names;
}

// ---------------------------------------------------------------- failures

// Every failure takes the whole conversion back. The copy tells them apart
// for the banner: rows that TO's rules refuse are searched for and listed; a
// failure to read FROM names FROM; any other failure to write names TO.

// The refused rows, found and listed: its message is the banner's.
class RowRefused : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// Writing TO failed and TO is as before the run: its message is the banner's.
class WriteFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// A reader that ends before the count it was given: within one read
// transaction that only happens in a damaged file, and the copy must not pass
// for complete.
[[noreturn]] void ThrowCutShort(int64_t read, int64_t total) {
  throw SourceFailure("it ended after " + std::to_string(read) + " of its " +
                          std::to_string(total) + " rows; the file is damaged",
                      Database_ResultCode::Corrupt);
}

// Runs `read`, a step that only reads FROM; its failure is FROM's (a stop is
// a stop).
template <typename Read>
auto ReadingSource(const Read& read) {
  try {
    return read();
  } catch (const Database_Exception& error) {
    if (stop_requested.load()) {
      throw;
    }
    throw SourceFailure(error.message(), error.extended_code());
  }
}

// How the banner names the current row of `named`, the row at `position` of
// the FROM table's scan: by its rowid, or by the values of its key as SQL
// literals, as the engine leads each row with them.
RowName NameOf(const NamedRows& named, int64_t position) {
  if (named.is_rowid) {
    return {RowName::Kind::kRowid, std::to_string(named.rows.ColumnInt64(0)), ""};
  }
  if (named.key_names.empty()) {
    return {RowName::Kind::kPosition, std::to_string(position + 1), ""};
  }
  RowName name{RowName::Kind::kKey, "", ""};
  for (std::size_t i = 0; i < named.key_names.size(); ++i) {
    name.key_names += (i == 0 ? "" : ", ") + named.key_names[i];
    name.value += (i == 0 ? "" : ", ") + std::string(named.rows.ColumnText(static_cast<int>(i)));
  }
  return name;
}

// Where the batches of a table come from: TO's engine moving them itself (a
// transfer), or a row writer fed by a scan of FROM, plain or led by the
// columns that name each row.
struct BatchSource {
  TableTransfer* transfer = nullptr;
  std::optional<Database_Statement> rows;
  std::optional<NamedRows> named;
  std::unique_ptr<RowWriter> writer;
};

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

// ---------------------------------------------------------------- engine

class ConversionWriter::Engine {
 public:
  Engine(ConversionEngine& from, ConversionEngine& to, const ConversionPlan& plan,
         ConversionPaths paths, ConversionReporter& reporter)
      : from_(from), to_(to), plan_(plan), paths_(std::move(paths)), reporter_(reporter) {
    for (const TableCopy& copy : plan_.copies) {
      if (!IsCounterCopy(copy)) {
        filled_.insert(copy.to_table);
      }
    }
    for (const TruncationStep& step : plan_.truncation) {
      if (step.keep_rows) {
        tables_keeping_rows_.push_back(step.table);
      }
    }
  }

  void Truncate() {
    RunningConnections running(from_, to_);
    try {
      BeginWrite();
      ThrowIfStopRequested();
      for (const TruncationStep& step : plan_.truncation) {
        ThrowIfStopRequested();
        EmptyTable(step);
      }
    } catch (const Database_Exception& error) {
      Abandon();
      ThrowWriteFailure(error);
    } catch (...) {
      Abandon();
      throw;
    }
  }

  bool Committed() const { return committed_; }

  void Copy() {
    RunningConnections running(from_, to_);
    try {
      if (!writing_) {
        // Copy without Truncate still writes in one transaction.
        BeginWrite();
      }
      // One read transaction over the whole copy: every table is read from
      // the same state of FROM, even if another program writes to it. Read
      // directly, FROM is read in TO's write transaction; computed columns
      // are read on FROM's own connection.
      ReadScope snapshot(from_);
      std::optional<ReadScope> direct_snapshot;
      if (direct_) {
        direct_snapshot.emplace(*direct_);
      }
      ProgressScope progress(reporter_);
      const TableCopy* counters = nullptr;
      for (const TableCopy& copy : plan_.copies) {
        if (IsCounterCopy(copy)) {
          AnnounceCounters(copy, progress);
          counters = &copy;
        } else {
          const auto transfer = transfers_.find(&copy);
          CopyTable(copy, transfer == transfers_.end() ? nullptr : transfer->second.get(),
                    progress);
        }
      }
      if (!refused_.empty()) {
        // The UNIQUE indexes built after the rows refuse their rows too.
        if (!refused_.SearchOver()) {
          RestoreIndexes();
        }
        ThrowRefusedRows();
      }
      progress->StartCompletion();
      if (counters != nullptr) {
        MergeCounters(*counters);
      }
      RunAfterCopyScripts();
      Finish();
      progress.Finish();
      if (const std::string note = to_.CommitNote(); !note.empty()) {
        reporter_.Warning(note);
      }
    } catch (const RowRefused&) {
      Abandon();
      throw;
    } catch (const CommitOutcomeUnknown&) {
      Abandon();
      throw;
    } catch (const SourceFailure&) {
      Abandon();
      throw;
    } catch (const WriteFailure&) {
      Abandon();
      throw;
    } catch (const Database_Exception& error) {
      Abandon();
      ThrowWriteFailure(error);
    } catch (...) {
      Abandon();
      throw;
    }
    EndDirectReading();
  }

 private:
  // ------------------------------------------------------------ the write

  // FROM as the copy reads it: on TO's own connection when TO's engine can
  // read FROM there (rows then move without leaving the database engine),
  // else on FROM's connection.
  ConversionEngine& reader() { return direct_ ? *direct_ : from_; }

  // Opens TO's write transaction and decides, table by table, how the rows
  // will travel, before anything is dropped or emptied: a table that moves
  // whole moves its index entries too, so its indexes stay.
  void BeginWrite() {
    direct_ = to_.ReadDirectly(from_);
    to_.BeginWrite();
    writing_ = true;
    std::set<std::string> rebuilt = filled_;
    if (direct_) {
      for (const TableCopy& copy : plan_.copies) {
        if (IsCounterCopy(copy)) {
          continue;
        }
        std::unique_ptr<TableTransfer> transfer = PlanTransfer(copy);
        if (transfer && transfer->IsWhole()) {
          rebuilt.erase(copy.to_table);
        }
        if (transfer) {
          transfers_[&copy] = std::move(transfer);
        }
      }
    }
    // An after-copy script may rely on a UNIQUE index (an upsert, OR IGNORE).
    to_.DropRebuildableIndexes(rebuilt, !plan_.choices.after_copy.empty());
  }

  // A table whose catalog cannot be read is left to the row writer, whose
  // reading reports what is wrong with FROM.
  std::unique_ptr<TableTransfer> PlanTransfer(const TableCopy& copy) {
    try {
      return to_.TransferRows(copy.from_table, ScanColumnsOf(copy), copy.to_table, ToColumns(copy));
    } catch (const Database_Exception&) {
      if (stop_requested.load()) {
        throw;
      }
      return nullptr;
    }
  }

  // FROM is read on TO's connection no longer (outside the transaction).
  void EndDirectReading() noexcept {
    transfers_.clear();
    direct_.reset();
  }

  // ------------------------------------------------------------ truncation

  void EmptyTable(const TruncationStep& step) {
    if (step.keep_rows) {
      reporter_.StepF("  Keeping table: %s (its rows stay)...", step.table.c_str());
      return;
    }
    reporter_.StepF("  Truncating table: %s...", step.table.c_str());
    to_.EmptyTable(step.table, tables_keeping_rows_);
  }

  // ------------------------------------------------------------ rows

  void CopyTable(const TableCopy& copy, TableTransfer* transfer, ProgressScope& progress) {
    reporter_.StepF("  Copying table: %s...", copy.to_table.c_str());
    int64_t copied = 0;
    try {
      const bool whole = transfer != nullptr && transfer->IsWhole();
      // A whole table's count comes with its move; before it, an estimate
      // serves the progress.
      const std::optional<int64_t> estimate =
          whole ? ReadingSource([&] { return transfer->EstimatedRows(); }) : std::nullopt;
      const int64_t total =
          estimate ? *estimate
                   : ReadingSource([&] { return SourceOf(copy).CountStoredRows(copy.from_table); });
      progress->StartTable(total, ConversionReporter::Content::kRecords);
      std::optional<int64_t> moved;
      if (whole && (moved = MoveWhole(*transfer, total, estimate.has_value(), progress))) {
        copied = *moved;
      } else {
        const int64_t before = CountKept(copy.to_table);
        const std::size_t refused_before = refused_.size();
        if (!whole && transfer == nullptr && total > 0 && to_.WritesTablesWhole() &&
            !to_.RefusalMayEndWrite(copy.to_table)) {
          WrittenWhole written(ReadingSource([&] { return ScanSource(copy); }),
                               to_.WriteRows(copy.to_table, ToColumns(copy)));
          moved = MoveWhole(written, total, false, progress);
        }
        copied = moved ? *moved : CopyInBatches(copy, whole ? nullptr : transfer, total, progress);
        // The refused rows are not lost but listed, and the run fails.
        if (refused_.size() == refused_before) {
          WarnAboutLostRows(copy.to_table, before, copied);
        }
      }
      progress->FinishTable();
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    } catch (const GroupRefused& refused) {
      // A refusal that ended the transaction itself while a whole table
      // moved: the table's place of the row is all there is to tell.
      if (stop_requested.load() || to_.InWrite()) {
        ThrowWriteFailure(refused);
      }
      ThrowLostWrite(copy, copied + refused.first, refused.rows, refused.message());
    }
    reporter_.EndOfGroup();
  }

  // Batches of kBatchSize rows, each in a savepoint, moved inside TO's
  // engine when it offers a transfer, else read and written by a row writer.
  // A refused batch is taken back and written again one row at a time, so
  // that the refused rows are found and skipped; the rest of the table goes
  // on in batches. A table whose refusal may end the transaction is written
  // one row at a time from the start, so that the row is known then too.
  int64_t CopyInBatches(const TableCopy& copy, TableTransfer* transfer, int64_t total,
                        ProgressScope& progress) {
    const bool row_by_row = to_.RefusalMayEndWrite(copy.to_table);
    BatchSource source;
    if (row_by_row) {
      source.named.emplace(ReadingSource([&] { return ScanNamedSource(copy, 0, total); }));
      source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
    } else if (transfer != nullptr) {
      source.transfer = transfer;
    } else {
      source.rows.emplace(ReadingSource([&] { return ScanSource(copy); }));
      source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
    }
    int64_t copied = 0;
    while (copied < total) {
      ThrowIfStopRequested();
      const int64_t batch = std::min(kBatchSize, total - copied);
      progress->StartBatch(copied + 1, copied + batch + 1);
      const int64_t read =
          row_by_row ? WriteEachRow(copy, *source.named, *source.writer, copied, batch)
                     : WriteBatchOrSearch(copy, source, copied, batch, total);
      if (read < batch) {
        ThrowCutShort(copied + read, total);
      }
      copied += batch;
      progress->FinishBatch(copied);
    }
    return copied;
  }

  // One batch of `batch` rows, the rows from `first` on of the table's scan,
  // in a savepoint. When TO refuses it, the batch is taken back and written
  // again row by row, and `source` is made to read the rest of the table.
  // Returns the rows read.
  int64_t WriteBatchOrSearch(const TableCopy& copy, BatchSource& source, int64_t first,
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
      if (stop_requested.load()) {
        throw;
      }
      if (!to_.InWrite()) {
        in_batch_ = false;
        ThrowLostWrite(copy, first + refused.first, refused.rows, refused.message());
      }
      AbandonBatch();
    }
    // Neither a transfer nor a scan can skip what is left of the refused
    // batch: the rest of the table is read anew from the next batch on.
    NamedRows again = ReadingSource([&] { return ScanNamedSource(copy, first, batch); });
    if (!source.writer) {
      source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
    }
    const int64_t read = WriteEachRow(copy, again, *source.writer, first, batch);
    source.transfer = nullptr;
    source.rows.reset();
    source.named.emplace(
        ReadingSource([&] { return ScanNamedSource(copy, first + batch, total - first - batch); }));
    return read;
  }

  // Writes the next `count` rows of `named` (the rows from `first` on of the
  // table's scan) one at a time: a refused row is listed, and leaves nothing
  // of itself (RowWriter::WriteOne), the others stay. No savepoint per row:
  // taking one back ends every scan of the connection once the write has
  // changed the schema (the dropped indexes), this very scan included.
  // Returns the rows read.
  int64_t WriteEachRow(const TableCopy& copy, NamedRows& named, RowWriter& writer, int64_t first,
                       int64_t count) {
    const int key_columns = KeyColumns(named);
    int64_t read = 0;
    for (; read < count && ReadingSource([&] { return named.rows.Step(); }); ++read) {
      ThrowIfStopRequested();
      try {
        writer.WriteOne(named.rows, key_columns);
        continue;
      } catch (const SourceFailure&) {
        throw;
      } catch (const Database_Exception& error) {
        if (stop_requested.load() || !IsRowRefusal(error)) {
          throw;
        }
        refused_.Add(copy.from_table, copy.to_table, NameOf(named, first + read),
                     error.message());
      }
      if (!to_.InWrite()) {
        refused_.MarkSearchEnded();
        ThrowRefusedRows();
      }
      if (refused_.Full()) {
        ThrowRefusedRows();
      }
    }
    return read;
  }

  static int KeyColumns(const NamedRows& named) { return static_cast<int>(named.key_names.size()); }

  // A table that moves whole is one batch, in one savepoint. While it moves,
  // a terminal's status line follows it; its batch lines follow the move, so
  // that the transcript holds the same lines as a copy in batches, and none
  // when the move fails (whatever the moment the failure was found).
  //
  // A refused row (which SQLite's transfer rules out, and a row writer's
  // whole table does not) makes the table go again in batches (nothing):
  // that finds the refused batch and keeps those before it, as for any
  // table. FROM's damage ends the copy as it ends any:
  // SQLite then writes nothing more in this transaction.
  //
  // `total` is the table's count, or only an estimate (`estimated`): the
  // move then tells the count.
  std::optional<int64_t> MoveWhole(TableTransfer& transfer, int64_t total, bool estimated,
                                   ProgressScope& progress) {
    if (total == 0 && !estimated) {
      return 0;
    }
    BeginBatch();
    int64_t moved = 0;
    int64_t shown = 0;
    try {
      moved = transfer.Move(total, [&](int64_t rows) {
        if (const int64_t now = std::min(rows, total); now > shown) {
          shown = now;
          progress->FinishBatch(shown);
        }
      });
      if (!estimated && moved < total) {
        ThrowCutShort(moved, total);
      }
    } catch (const GroupRefused&) {
      if (stop_requested.load() || !to_.InWrite()) {
        throw;
      }
      AbandonBatch();
      return std::nullopt;
    }
    EndBatch();
    ShowBatchLines(progress, moved);
    return moved;
  }

  // The "Copying rows" lines of a table that has moved in one step, as a copy
  // in batches shows them.
  static void ShowBatchLines(ProgressScope& progress, int64_t rows) {
    for (int64_t first = 0; first < rows; first += kBatchSize) {
      const int64_t batch = std::min(kBatchSize, rows - first);
      progress->StartBatch(first + 1, first + batch + 1);
      progress->FinishBatch(first + batch);
    }
  }

  // ------------------------------------------------------------ failures

  static constexpr char kToAsBefore[] = ". The TO database holds what it held before the run.";

  [[noreturn]] void ThrowSourceFailure(const std::string& table, const SourceFailure& error) const {
    throw SourceFailure("Reading table '" + table + "' of the FROM database '" + paths_.from +
                            "' failed: " + error.message() + kToAsBefore,
                        error.extended_code());
  }

  [[noreturn]] void ThrowWriteFailure(const Database_Exception& error) const {
    if (stop_requested.load()) {
      throw;
    }
    throw WriteFailure(
        "Writing the TO database '" + paths_.to + "' failed: " + error.message() + kToAsBefore,
        error.extended_code());
  }

  // The search is over: the banner lists what it found.
  [[noreturn]] void ThrowRefusedRows() const {
    throw RowRefused(refused_.Describe(paths_.to), Database_ResultCode::Constraint);
  }

  // A refusal of the group of `rows` rows from `position` on of the table's
  // scan ended TO's transaction itself (a conflict clause or a trigger that
  // rolls back, where the engine could not tell beforehand): the row is named
  // when the group is one row, else the group is, and the search ends.
  [[noreturn]] void ThrowLostWrite(const TableCopy& copy, int64_t position, int64_t rows,
                                    const std::string& reason) {
    RowName name{RowName::Kind::kAmongPositions,
                 std::to_string(position + 1) + " to " + std::to_string(position + rows), ""};
    if (rows == 1) {
      try {
        NamedRows named = ScanNamedSource(copy, position, 1);
        if (named.rows.Step()) {
          name = NameOf(named, position);
        }
      } catch (const std::exception&) {
        // The group's place still says where the row is.
      }
    }
    refused_.Add(copy.from_table, copy.to_table, name, reason);
    refused_.MarkSearchEnded();
    ThrowRefusedRows();
  }

  int64_t CountKept(const std::string& table) { return to_.CountRows(table); }

  // A conflict clause (ON CONFLICT IGNORE or REPLACE) drops rows without an
  // error; the operator must not take such a copy for a complete one.
  void WarnAboutLostRows(const std::string& table, int64_t before, int64_t read) {
    const int64_t kept = CountKept(table) - before;
    if (kept < read) {
      reporter_.WarningF(read == 1 ? "  Only %lld of %lld row of table '%s' was kept by the new database"
                                   : "  Only %lld of %lld rows of table '%s' were kept by the new database",
                         static_cast<long long>(kept), static_cast<long long>(read), table.c_str());
    }
  }

  // Each batch is a savepoint inside the one transaction, so that a failing
  // row takes back its own batch and nothing before it.
  void BeginBatch() {
    to_.Savepoint("batch");
    in_batch_ = true;
  }
  void EndBatch() {
    to_.ReleaseSavepoint("batch");
    in_batch_ = false;
  }
  void AbandonBatch() {
    to_.RollBackToSavepoint("batch");
    EndBatch();
  }

  // ------------------------------------------------------------ counters

  // The counters are mentioned where sqlite_sequence stands among the
  // tables, batch lines included, but merged only after every table has been
  // copied: the counters that SQLite raised while copying are all there then.
  void AnnounceCounters(const TableCopy& copy, ProgressScope& progress) {
    reporter_.StepF("  Copying table: %s...", copy.to_table.c_str());
    try {
      counter_rows_ = ReadingSource([&] { return reader().CountStoredRows(copy.from_table); });
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    }
    progress->StartTable(counter_rows_, ConversionReporter::Content::kCounters);
    for (int64_t copied = 0; copied < counter_rows_; copied += kBatchSize) {
      const int64_t batch = std::min(kBatchSize, counter_rows_ - copied);
      progress->StartBatch(copied + 1, copied + batch + 1);
      progress->FinishBatch(copied + batch);
    }
    progress->FinishTable();
    reporter_.EndOfGroup();
  }

  void MergeCounters(const TableCopy& copy) {
    ThrowIfStopRequested();
    try {
      Database_Statement counters =
          ReadingSource([&] { return reader().ScanRows(copy.from_table, FromColumns(copy)); });
      int64_t read = 0;
      for (; read < counter_rows_ && ReadingSource([&] { return counters.Step(); }); ++read) {
        to_.MergeCounter(counters, plan_.counters);
      }
      if (read < counter_rows_) {
        ThrowCutShort(read, counter_rows_);
      }
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    }
  }

  // ------------------------------------------------------------ upgrade maps

  // A copy with computed columns is read through FROM's own connection,
  // where its expressions were checked: they can read FROM, never change it.
  // Only a transfer whose expressions read nothing but their row (TO's
  // engine says) computes them on TO's connection.
  ConversionEngine& SourceOf(const TableCopy& copy) {
    return HasComputedColumns(copy) && !transfers_.contains(&copy) ? from_ : reader();
  }

  Database_Statement ScanSource(const TableCopy& copy) {
    if (HasComputedColumns(copy)) {
      return SourceOf(copy).ScanComputedRows(copy.from_table, ScanColumnsOf(copy));
    }
    return reader().ScanRows(copy.from_table, FromColumns(copy));
  }

  NamedRows ScanNamedSource(const TableCopy& copy, int64_t first, int64_t count) {
    if (HasComputedColumns(copy)) {
      return SourceOf(copy).ScanNamedComputedRows(copy.from_table, ScanColumnsOf(copy), first,
                                                  count);
    }
    return reader().ScanNamedRows(copy.from_table, FromColumns(copy), first, count);
  }

  static std::vector<ScanColumn> ScanColumnsOf(const TableCopy& copy) {
    std::vector<ScanColumn> columns;
    for (const ColumnCopy& column : copy.columns) {
      columns.push_back({column.from, column.expression});
    }
    return columns;
  }

  // The data step of an upgrade: after every row and counter, before the
  // indexes are built again and the commit, so that a failing statement
  // takes the whole conversion back with it.
  void RunAfterCopyScripts() {
    for (const std::string& script : plan_.choices.after_copy) {
      ThrowIfStopRequested();
      reporter_.StepF("  Running after-copy script: %s...", script.c_str());
      try {
        to_.RunScriptInWrite(script);
      } catch (const Database_Exception& error) {
        if (stop_requested.load()) {
          throw;
        }
        throw WriteFailure("The after-copy script failed on the TO database '" + paths_.to +
                               "': " + error.message() + kToAsBefore,
                           error.extended_code());
      } catch (const std::runtime_error& error) {
        throw WriteFailure("The after-copy script failed on the TO database '" + paths_.to +
                           "': " + error.what() + kToAsBefore);
      }
    }
    if (!plan_.choices.after_copy.empty()) {
      CheckAfterScripts();
      reporter_.EndOfGroup();
    }
  }

  // A script may leave TO damaged where no statement of it failed (its
  // schema edited by hand, say): TO is checked before it is committed.
  void CheckAfterScripts() {
    ThrowIfStopRequested();
    std::string damage;
    try {
      damage = to_.FindDamage();
    } catch (const Database_Exception& error) {
      if (stop_requested.load()) {
        throw;
      }
      damage = error.message();
    }
    if (damage.empty()) {
      return;
    }
    std::string scripts;
    for (const std::string& script : plan_.choices.after_copy) {
      scripts += (scripts.empty() ? "'" : ", '") + script + "'";
    }
    throw WriteFailure("After the after-copy scripts " + scripts + ", the TO database '" +
                           paths_.to + "' fails its check: " + damage + kToAsBefore,
                       Database_ResultCode::Corrupt);
  }

  // ------------------------------------------------------------ the end

  // A UNIQUE index built again after the rows names the rows of each key it
  // finds twice: refused rows like any other.
  void RestoreIndexes() {
    try {
      to_.RestoreIndexes();
    } catch (const RowsRefusedByIndex& refusal) {
      for (const RowsRefusedByIndex::Group& group : refusal.groups) {
        const std::string& from_table = FromTableOf(group.table);
        for (const std::string& key : group.keys) {
          refused_.Add(from_table, group.table, RowName{RowName::Kind::kKey, key, group.key_names},
                       group.reason);
        }
      }
      ThrowRefusedRows();
    }
  }

  // The FROM table whose rows fill `to_table` (the first, when several do).
  const std::string& FromTableOf(const std::string& to_table) const {
    for (const TableCopy& copy : plan_.copies) {
      if (!IsCounterCopy(copy) && copy.to_table == to_table) {
        return copy.from_table;
      }
    }
    return to_table;
  }

  void Finish() {
    ThrowIfStopRequested();
    RestoreIndexes();
    to_.RefreshStatistics();
    ThrowIfStopRequested();
    to_.CommitWrite();
    writing_ = false;
    committed_ = true;
  }

  // Everything since Truncate goes back.
  void Abandon() noexcept {
    to_.AbandonWrite();
    writing_ = false;
    in_batch_ = false;
    EndDirectReading();
  }

  ConversionEngine& from_;
  ConversionEngine& to_;
  const ConversionPlan& plan_;
  const ConversionPaths paths_;
  ConversionReporter& reporter_;
  std::set<std::string> filled_;
  std::unique_ptr<ConversionEngine> direct_;
  std::map<const TableCopy*, std::unique_ptr<TableTransfer>> transfers_;
  std::vector<std::string> tables_keeping_rows_;
  bool writing_ = false;
  int64_t counter_rows_ = 0;
  bool in_batch_ = false;
  bool committed_ = false;
  RefusedRows refused_;
};

ConversionWriter::ConversionWriter(ConversionEngine& from, ConversionEngine& to,
                                   const ConversionPlan& plan, ConversionPaths paths,
                                   ConversionReporter& reporter)
    : engine_(std::make_unique<Engine>(from, to, plan, std::move(paths), reporter)) {
  stop_requested.store(false);
}

ConversionWriter::~ConversionWriter() = default;

void ConversionWriter::Truncate() {
  engine_->Truncate();
}

void ConversionWriter::Copy() {
  engine_->Copy();
}

bool ConversionWriter::Committed() const {
  return engine_->Committed();
}

void ReportDanglingReferences(ConversionEngine& to, ConversionReporter& reporter) {
  const std::map<std::string, int64_t> dangling = to.DanglingReferences();
  for (const auto& [table, rows] : dangling) {
    reporter.WarningF(
        "Table '%s' of the TO database has %lld rows whose foreign keys point at rows that do not "
        "exist (FROM's own data may hold them)",
        table.c_str(), static_cast<long long>(rows));
  }
}

void ConversionWriter::RequestStop() noexcept {
  stop_requested.store(true);
  for (std::atomic<ConversionEngine*>* running : {&running_from, &running_to}) {
    if (ConversionEngine* engine = running->load()) {
      engine->Interrupt();
    }
  }
}
