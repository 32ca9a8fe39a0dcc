#include "converter/copy.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "converter/copy_failures.h"
#include "converter/copy_progress.h"
#include "converter/copy_source.h"
#include "converter/copy_stop.h"
#include "converter/refusal_search.h"
#include "converter/reporter.h"
#include "converter/table_move.h"
#include "database/database.h"
#include "engine/engine.h"
#include "engine/failures.h"

using copy_detail::CopyFailures;
using copy_detail::CopyProgressScope;
using copy_detail::CopySource;
using copy_detail::CopyStopRequested;
using copy_detail::FromColumns;
using copy_detail::ReadingSource;
using copy_detail::RefusalSearch;
using copy_detail::RowRefused;
using copy_detail::RunningConnections;
using copy_detail::TableMove;
using copy_detail::ThrowCutShort;
using copy_detail::ThrowIfStopRequested;
using copy_detail::WriteFailure;

// The order of the whole copy: the truncation, then the tables, the
// counters, the after-copy scripts and their check, the commit. How one
// table moves is table_move's, the search for refused rows
// refusal_search's, what the reporter is told copy_progress's.
class ConversionWriter::Engine {
 public:
  Engine(ConversionEngine& from, ConversionEngine& to, const ConversionPlan& plan,
         ConversionPaths paths, ConversionReporter& reporter)
      : from_(from),
        to_(to),
        plan_(plan),
        failures_(std::move(paths)),
        reporter_(reporter),
        source_(from, to),
        search_(to, source_, failures_),
        move_(to, source_, search_, failures_, reporter) {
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
      failures_.ThrowWriteFailure(error);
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
      CopySource::Snapshot snapshot(source_);
      CopyProgressScope progress(reporter_);
      const TableCopy* counters = nullptr;
      for (const TableCopy& copy : plan_.copies) {
        if (IsCounterCopy(copy)) {
          AnnounceCounters(copy, progress);
          counters = &copy;
        } else {
          move_.Copy(copy, progress);
        }
      }
      if (search_.Found() > 0) {
        // The UNIQUE indexes built after the rows refuse their rows too.
        if (!search_.Over()) {
          RestoreIndexes();
        }
        search_.ThrowFound();
      }
      progress.StartCompletion();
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
      failures_.ThrowWriteFailure(error);
    } catch (...) {
      Abandon();
      throw;
    }
    source_.Disconnect();
  }

 private:
  // ------------------------------------------------------------ the write

  // Opens TO's write transaction and decides, table by table, how the rows
  // will travel, before anything is dropped or emptied: a table that moves
  // whole moves its index entries too, so its indexes stay.
  void BeginWrite() {
    source_.ConnectDirectly();
    to_.BeginWrite();
    writing_ = true;
    std::set<std::string> rebuilt = filled_;
    for (const std::string& table : source_.PlanTransfers(plan_.copies)) {
      rebuilt.erase(table);
    }
    // An after-copy script may rely on a UNIQUE index (an upsert, OR IGNORE).
    to_.DropRebuildableIndexes(rebuilt, !plan_.choices.after_copy.empty());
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

  // ------------------------------------------------------------ counters

  // The counters are mentioned where sqlite_sequence stands among the
  // tables, batch lines included, but merged only after every table has been
  // copied: the counters that SQLite raised while copying are all there then.
  void AnnounceCounters(const TableCopy& copy, CopyProgressScope& progress) {
    reporter_.StepF("  Copying table: %s...", copy.to_table.c_str());
    try {
      counter_rows_ =
          ReadingSource([&] { return source_.Reader().CountStoredRows(copy.from_table); });
    } catch (const SourceFailure& error) {
      failures_.ThrowSourceFailure(copy.from_table, error);
    }
    progress.StartTable(counter_rows_, ConversionReporter::Content::kCounters);
    progress.ShowBatches(counter_rows_);
    progress.FinishTable();
    reporter_.EndOfGroup();
  }

  void MergeCounters(const TableCopy& copy) {
    ThrowIfStopRequested();
    try {
      Database_Statement counters = ReadingSource(
          [&] { return source_.Reader().ScanRows(copy.from_table, FromColumns(copy)); });
      int64_t read = 0;
      for (; read < counter_rows_ && ReadingSource([&] { return counters.Step(); }); ++read) {
        to_.MergeCounter(counters, plan_.counters);
      }
      if (read < counter_rows_) {
        ThrowCutShort(read, counter_rows_);
      }
    } catch (const SourceFailure& error) {
      failures_.ThrowSourceFailure(copy.from_table, error);
    }
  }

  // ------------------------------------------------------------ upgrade maps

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
        if (CopyStopRequested()) {
          throw;
        }
        failures_.ThrowScriptFailure(error.message(), error.extended_code());
      } catch (const std::runtime_error& error) {
        failures_.ThrowScriptFailure(error.what(), 0);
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
      if (CopyStopRequested()) {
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
    failures_.ThrowDamageAfterScripts(scripts, damage);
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
          search_.Add(from_table, group.table, RowName{RowName::Kind::kKey, key, group.key_names},
                      group.reason);
        }
      }
      search_.ThrowFound();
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
    source_.Disconnect();
  }

  ConversionEngine& from_;
  ConversionEngine& to_;
  const ConversionPlan& plan_;
  const CopyFailures failures_;
  ConversionReporter& reporter_;
  CopySource source_;
  RefusalSearch search_;
  TableMove move_;
  std::set<std::string> filled_;
  std::vector<std::string> tables_keeping_rows_;
  bool writing_ = false;
  int64_t counter_rows_ = 0;
  bool committed_ = false;
};

ConversionWriter::ConversionWriter(ConversionEngine& from, ConversionEngine& to,
                                   const ConversionPlan& plan, ConversionPaths paths,
                                   ConversionReporter& reporter)
    : engine_(std::make_unique<Engine>(from, to, plan, std::move(paths), reporter)) {
  copy_detail::ForgetCopyStop();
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
  copy_detail::RequestCopyStop();
}
