#include "converter/copy.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "converter/progress.h"
#include "database/database.h"

namespace {

constexpr int64_t kBatchSize = 1000;
constexpr std::string_view kSequenceTable = "sqlite_sequence";

// Rows per INSERT statement: one statement run for many rows spreads the cost
// of running a statement over them (measured at 5M rows: 100 rows per
// statement took 15% less time than one; 50 and 200 the same as 100). Kept
// below SQLite's oldest limit of 999 parameters per statement.
constexpr int kRowsPerInsert = 100;
constexpr int kParameterLimit = 999;

// TO's page cache while the copy runs, in KiB, a setting of this connection
// only. The rows go in at the end of their tables and the plain indexes are
// built after them, so the copy needs little cache: at 5M rows 2 MiB was as
// fast as 16 MiB. The unique indexes that stay take their keys in row order,
// at random places, and on a large one every page the cache holds saves a
// read. SQLite gives the sorter that builds an index as much memory again, so
// 8 MiB keeps the peak at about 25 MiB (16 MiB: 40 MiB).
constexpr int64_t kCopyCacheKib = 8 * 1024;

// ---------------------------------------------------------------- stop requests

// Set from a signal handler: lock-free atomics only.
std::atomic<bool> stop_requested{false};
std::atomic<Database*> running_from{nullptr};
std::atomic<Database*> running_to{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<Database*>::is_always_lock_free);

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
  RunningConnections(Database& from, Database& to) {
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

// ---------------------------------------------------------------- SQL text

template <typename Names>
std::string JoinQuoted(const Names& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += Database::QuoteIdentifier(name);
  }
  return joined;
}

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

// "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)" for `rows` rows.
std::string InsertSql(const TableCopy& copy, int rows) {
  std::string row = "(";
  for (size_t i = 0; i < copy.columns.size(); ++i) {
    row += i == 0 ? "?" : ", ?";
  }
  row += ")";
  std::string sql = "INSERT INTO " + Database::QuoteIdentifier(copy.to_table) + " (" +
                    JoinQuoted(ToColumns(copy)) + ") VALUES ";
  for (int i = 0; i < rows; ++i) {
    sql += i == 0 ? row : ", " + row;
  }
  return sql;
}

// The rows to copy are counted and read from the table itself, never from an
// index that SQLite finds cheaper: a damaged index (fewer entries than the
// table has rows) would end the copy early, as if the rest of the table did
// not exist. Count and reader then scan the same rows in the same read
// transaction, in the table's own order.
std::string TableScan(const std::string& table) {
  return Database::QuoteIdentifier(table) + " NOT INDEXED";
}

int64_t Count(Database& db, const std::string& sql) {
  Database_Statement count(db, sql);
  count.Step();
  return count.ColumnInt64(0);
}

int64_t CountRows(Database& db, const std::string& table) {
  return Count(db, "SELECT count(*) FROM " + TableScan(table));
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

// ---------------------------------------------------------------- failures

// The copy tells three failures apart, because they leave TO differently:
// a row that TO's constraints refuse keeps the whole batches before it; a
// failure to read FROM and any other failure to write TO take everything back.

// FROM could not be read (damage, an I/O error): nothing of the copy may stay.
class SourceFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// A statement that wrote a group of rows into TO was refused by TO's rules;
// `first` is the group's first row, counted from the start of its batch.
class GroupRefused : public Database_QueryFailed {
 public:
  GroupRefused(const Database_Exception& cause, int64_t first_row, int64_t row_count)
      : Database_QueryFailed(cause.message(), cause.extended_code()),
        first(first_row),
        rows(row_count) {}
  int64_t first;
  int64_t rows;
};

// The refused row, found and described: its message is the banner's.
class RowRefused : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// Writing TO failed and TO is as before the run: its message is the banner's.
class WriteFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// What TO's schema refuses row by row: its constraints (CHECK, UNIQUE, NOT
// NULL, a trigger's RAISE, a STRICT column's type) and a value that an
// INTEGER PRIMARY KEY cannot take.
bool IsRefusal(const Database_Exception& error) {
  return error.code() == Database_ResultCode::Constraint ||
         error.code() == Database_ResultCode::Mismatch;
}

// A reader that ends before the count it was given: within one read
// transaction that only happens in a damaged file, and the copy must not pass
// for complete.
[[noreturn]] void ThrowCutShort(int64_t read, int64_t total) {
  throw SourceFailure("it ended after " + std::to_string(read) + " of its " +
                          std::to_string(total) + " rows; the file is damaged",
                      Database_ResultCode::Corrupt);
}

bool StepSource(Database_Statement& reader) {
  try {
    return reader.Step();
  } catch (const Database_Exception& error) {
    if (stop_requested.load()) {
      throw;
    }
    throw SourceFailure(error.message(), error.extended_code());
  }
}

// How the banner names a refused row of FROM: by its rowid, or by the
// values of a WITHOUT ROWID table's key as SQL literals. `selected` goes in
// front of the copied columns of a reader; Describe reads it back.
struct RowKey {
  std::vector<std::string> names;
  bool is_rowid = false;
  std::string selected;

  std::string Describe(const Database_Statement& row, int64_t position) const {
    if (is_rowid) {
      return "rowid " + std::to_string(row.ColumnInt64(0));
    }
    if (names.empty()) {
      return "row " + std::to_string(position + 1) + " of the scan";
    }
    std::string described = "key (";
    std::string values;
    for (std::size_t i = 0; i < names.size(); ++i) {
      described += (i == 0 ? "" : ", ") + names[i];
      values += (i == 0 ? "" : ", ") + std::string(row.ColumnText(static_cast<int>(i)));
    }
    return described + ") = (" + values + ")";
  }
};

RowKey KeyOf(Database& from, const TableCopy& copy) {
  const RowIdentity identity = ReadRowIdentity(from, copy.from_table);
  RowKey key;
  if (!identity.without_rowid) {
    if (!identity.rowid_name.empty()) {
      key.names = {identity.rowid_name};
      key.is_rowid = true;
      key.selected = identity.rowid_name + ", ";
    }
    return key;
  }
  key.names = identity.key_columns;
  for (const std::string& column : key.names) {
    key.selected += "quote(" + Database::QuoteIdentifier(column) + "), ";
  }
  return key;
}

// ---------------------------------------------------------------- rows

// Writes the rows of one table into TO, many rows per statement. The rows of
// a batch are known in advance, so whole groups go through the many-row
// statement and the rest of the batch row by row.
class RowInserter {
 public:
  RowInserter(Database& to, const TableCopy& copy)
      : columns_(static_cast<int>(copy.columns.size())),
        group_(std::clamp(kParameterLimit / columns_, 1, kRowsPerInsert)),
        many_(to, InsertSql(copy, group_)),
        one_(to, InsertSql(copy, 1)) {}

  // Moves `rows` rows of `reader` into TO. Returns the rows read, fewer than
  // `rows` only when the reader ended.
  // A failure to read FROM throws SourceFailure; a group of rows that TO
  // refuses throws GroupRefused.
  int64_t Write(Database_Statement& reader, int64_t rows) {
    int64_t read = 0;
    for (; read + group_ <= rows; read += group_) {
      for (int row = 0; row < group_; ++row) {
        if (!StepSource(reader)) {
          return read + row;
        }
        Bind(many_, row * columns_, reader);
      }
      Run(many_, read, group_);
    }
    for (; read < rows; ++read) {
      if (!StepSource(reader)) {
        return read;
      }
      Bind(one_, 0, reader);
      Run(one_, read, 1);
    }
    return read;
  }

 private:
  void Bind(Database_Statement& insert, int first_parameter, const Database_Statement& row) {
    for (int column = 0; column < columns_; ++column) {
      insert.BindColumn(first_parameter + column + 1, row, column);
    }
  }
  static void Run(Database_Statement& insert, int64_t first, int64_t rows) {
    try {
      insert.Step();
    } catch (const Database_Exception& error) {
      insert.Reset();
      if (IsRefusal(error) && !stop_requested.load()) {
        throw GroupRefused(error, first, rows);
      }
      throw;
    }
    insert.Reset();
  }

  const int columns_;
  const int group_;
  Database_Statement many_;
  Database_Statement one_;
};

// ---------------------------------------------------------------- counters

// sqlite_sequence holds one counter per AUTOINCREMENT table, and SQLite has
// raised TO's counters while the rows were copied. Appending FROM's rows
// would give a table two counters; keeping only TO's would let new rows reuse
// the ids of rows deleted in FROM. So each FROM counter is merged into the
// counter of the TO table that received its rows: the larger value wins, and
// a row is added only for a table that has none yet. Counters of tables whose
// rows were not copied are dropped.
class CounterMerger {
 public:
  explicit CounterMerger(Database& to)
      : raise_(to, "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2"),
        add_(to,
             "INSERT INTO sqlite_sequence (name, seq) SELECT ?2, ?1 "
             "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?2)") {}

  // `row` holds FROM's name and seq.
  void Merge(const Database_Statement& row, const std::map<std::string, std::string>& targets) {
    if (row.ColumnType(0) != Database_Statement::Text) {
      return;
    }
    const auto target = targets.find(std::string(row.ColumnText(0)));
    if (target == targets.end()) {
      return;
    }
    for (Database_Statement* statement : {&raise_, &add_}) {
      statement->BindColumn(1, row, 1);
      statement->BindText(2, target->second);
      statement->Step();
      statement->Reset();
    }
  }

 private:
  Database_Statement raise_;
  Database_Statement add_;
};

// ---------------------------------------------------------------- indexes

struct StoredIndex {
  std::string name;
  std::string sql;
};

// The indexes that the copy drops and builds again: every index of a filled
// table that CREATE INDEX made without UNIQUE. Filling a table and building
// its index once costs far less than keeping a random-key index up to date
// row by row. Unique and constraint indexes stay (they decide which rows TO
// accepts), and so does an index that a trigger or a view names (INDEXED BY
// would fail without it): a mention in their text, in any letter case, keeps it.
std::vector<StoredIndex> RebuildableIndexes(Database& to, const std::set<std::string>& tables) {
  std::vector<std::string> named_by;
  {
    Database_Statement users(to,
                             "SELECT sql FROM sqlite_master WHERE type IN ('trigger', 'view') "
                             "AND sql IS NOT NULL");
    while (users.Step()) {
      named_by.emplace_back(users.ColumnText(0));
    }
  }
  std::vector<StoredIndex> indexes;
  Database_Statement candidates(to,
                                "SELECT m.name, m.tbl_name, m.sql FROM sqlite_master AS m "
                                "JOIN pragma_index_list(m.tbl_name) AS l ON l.name = m.name "
                                "WHERE m.type = 'index' AND m.sql IS NOT NULL "
                                "AND l.\"unique\" = 0 AND l.origin = 'c' ORDER BY m.rowid");
  while (candidates.Step()) {
    StoredIndex index{std::string(candidates.ColumnText(0)), std::string(candidates.ColumnText(2))};
    const bool filled = tables.contains(std::string(candidates.ColumnText(1)));
    const bool named = std::any_of(named_by.begin(), named_by.end(), [&](const std::string& sql) {
      return ContainsIgnoringAsciiCase(sql, index.name);
    });
    if (filled && !named) {
      indexes.push_back(std::move(index));
    }
  }
  return indexes;
}

// ---------------------------------------------------------------- connection settings

// TO's page cache is a setting of this connection only (never the file's
// default): it is raised for the copy and put back afterwards.
class CopyCache {
 public:
  explicit CopyCache(Database& to) : to_(to), previous_(Count(to, "PRAGMA cache_size")) {
    to_.RawQuery("PRAGMA cache_size = -" + std::to_string(kCopyCacheKib));
  }
  ~CopyCache() {
    try {
      to_.RawQuery("PRAGMA cache_size = " + std::to_string(previous_));
    } catch (const std::exception&) {
      // A closed connection has no cache left to restore.
    }
  }
  CopyCache(const CopyCache&) = delete;
  CopyCache& operator=(const CopyCache&) = delete;

 private:
  Database& to_;
  const int64_t previous_;
};

}  // namespace

// ---------------------------------------------------------------- engine

class ConversionWriter::Engine {
 public:
  Engine(Database& from, Database& to, const ConversionPlan& plan, ConversionPaths paths)
      : from_(from), to_(to), plan_(plan), paths_(std::move(paths)) {
    for (const TableCopy& copy : plan_.copies) {
      if (!IsCounterCopy(copy)) {
        filled_.insert(copy.to_table);
      }
    }
  }

  void Truncate() {
    RunningConnections running(from_, to_);
    try {
      cache_.emplace(to_);
      write_.emplace(to_, Database_Transaction::Kind::kImmediate);
      ThrowIfStopRequested();
      DropIndexes();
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

  void Copy() {
    RunningConnections running(from_, to_);
    try {
      if (!write_) {
        // Copy without Truncate still writes in one transaction.
        cache_.emplace(to_);
        write_.emplace(to_, Database_Transaction::Kind::kImmediate);
        DropIndexes();
      }
      // One read transaction over the whole copy: every table is read from
      // the same state of FROM, even if another program writes to it.
      Database_Transaction snapshot(from_);
      CopyProgress progress;
      const TableCopy* counters = nullptr;
      try {
        for (const TableCopy& copy : plan_.copies) {
          if (IsCounterCopy(copy)) {
            AnnounceCounters(copy, progress);
            counters = &copy;
          } else {
            CopyTable(copy, progress);
          }
        }
      } catch (const RowRefused&) {
        KeepWholeBatches();
        throw;
      }
      progress.StartCompletion();
      if (counters != nullptr) {
        MergeCounters(*counters);
      }
      Finish();
      snapshot.Commit();
      progress.FinishCopy();
    } catch (const RowRefused&) {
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
  }

 private:
  // ------------------------------------------------------------ truncation

  void DropIndexes() {
    dropped_ = RebuildableIndexes(to_, filled_);
    for (const StoredIndex& index : dropped_) {
      to_.RawQuery("DROP INDEX " + Database::QuoteIdentifier(index.name));
    }
  }

  void EmptyTable(const TruncationStep& step) {
    if (step.keep_rows) {
      Console::Dbg("  Keeping table: %s (its rows stay)...", step.table.c_str());
      return;
    }
    Console::Dbg("  Truncating table: %s...", step.table.c_str());
    if (step.table == kSequenceTable) {
      EmptyCounters();
    } else {
      to_.RawQuery("DELETE FROM " + Database::QuoteIdentifier(step.table));
    }
  }

  // The counters of the tables that keep their rows belong to those rows.
  void EmptyCounters() {
    std::vector<std::string> kept;
    for (const TruncationStep& step : plan_.truncation) {
      if (step.keep_rows) {
        kept.push_back(step.table);
      }
    }
    std::string sql = "DELETE FROM sqlite_sequence";
    for (size_t i = 0; i < kept.size(); ++i) {
      sql += i == 0 ? " WHERE name NOT IN (?" : ", ?";
    }
    sql += kept.empty() ? "" : ")";
    Database_Statement empty(to_, sql);
    for (size_t i = 0; i < kept.size(); ++i) {
      empty.BindText(static_cast<int>(i) + 1, kept[i]);
    }
    empty.Step();
  }

  // ------------------------------------------------------------ rows

  void CopyTable(const TableCopy& copy, CopyProgress& progress) {
    Console::Dbg("  Copying table: %s...", copy.to_table.c_str());
    int64_t copied = 0;
    try {
      const int64_t total = ReadingSource([&] { return CountRows(from_, copy.from_table); });
      const int64_t before = CountKept(copy.to_table);
      std::optional<Database_Statement> reader;
      ReadingSource([&] {
        reader.emplace(from_, "SELECT " + JoinQuoted(FromColumns(copy)) + " FROM " +
                                  TableScan(copy.from_table));
        return 0;
      });
      RowInserter inserter(to_, copy);
      progress.StartTable(total);
      while (copied < total) {
        ThrowIfStopRequested();
        const int64_t batch = std::min(kBatchSize, total - copied);
        progress.StartBatch(copied + 1, copied + batch + 1);
        BeginBatch();
        const int64_t read = inserter.Write(*reader, batch);
        if (read < batch) {
          ThrowCutShort(copied + read, total);
        }
        EndBatch();
        copied += batch;
        progress.FinishBatch(copied);
      }
      progress.FinishTable();
      WarnAboutLostRows(copy.to_table, before, copied);
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    } catch (const GroupRefused& refused) {
      // A trigger's RAISE(ROLLBACK) refuses a row by ending the transaction:
      // nothing of the copy is left, so nothing partial can be kept.
      if (!to_.InTransaction()) {
        ThrowWriteFailure(refused);
      }
      ThrowRowRefused(copy, copied + refused.first, refused.rows, refused);
    }
    Console::PlainLine("");
  }

  // Runs `read`, a step that only reads FROM; its failure is FROM's.
  template <typename Read>
  int64_t ReadingSource(const Read& read) {
    try {
      return read();
    } catch (const Database_Exception& error) {
      if (stop_requested.load()) {
        throw;
      }
      throw SourceFailure(error.message(), error.extended_code());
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

  // A group of `rows` rows, starting at row `position` of the FROM table's
  // scan, was refused. They are written again one by one, each judged on its
  // own inside a savepoint that is then taken back, so that the banner can
  // name the row that TO refuses and the rule it breaks.
  [[noreturn]] void ThrowRowRefused(const TableCopy& copy, int64_t position, int64_t rows,
                                    const Database_Exception& cause) {
    std::string row = "row " + std::to_string(position + 1) + " of the scan";
    std::string reason = cause.message();
    int code = cause.extended_code();
    try {
      FindRefusedRow(copy, position, rows, row, reason, code);
    } catch (const std::exception&) {
      // The group's own failure still says what TO refused.
    }
    throw RowRefused("The TO database '" + paths_.to + "' refused the row with " + row +
                         " of the old table '" + copy.from_table + "' (copying into '" +
                         copy.to_table + "'): " + reason +
                         ". The TO database now holds a partial copy: the emptied tables and the "
                         "whole batches before this row.",
                     code);
  }

  void FindRefusedRow(const TableCopy& copy, int64_t position, int64_t rows, std::string& row,
                      std::string& reason, int& code) {
    const RowKey key = KeyOf(from_, copy);
    Database_Statement reader(from_, "SELECT " + key.selected + JoinQuoted(FromColumns(copy)) +
                                         " FROM " + TableScan(copy.from_table) +
                                         " LIMIT ?1 OFFSET ?2");
    reader.BindInt64(1, rows);
    reader.BindInt64(2, position);
    Database_Statement insert(to_, InsertSql(copy, 1));
    const int key_columns = static_cast<int>(key.names.size());
    to_.RawQuery("SAVEPOINT probe");
    for (int64_t at = position; reader.Step(); ++at) {
      for (int column = 0; column < static_cast<int>(copy.columns.size()); ++column) {
        insert.BindColumn(column + 1, reader, key_columns + column);
      }
      try {
        insert.Step();
        insert.Reset();
      } catch (const Database_Exception& error) {
        insert.Reset();
        row = key.Describe(reader, at);
        reason = error.message();
        code = error.extended_code();
        break;
      }
    }
    to_.RawQuery("ROLLBACK TO probe; RELEASE probe");
  }

  // TO's indexes are its own and sound: SQLite may count through the smallest.
  int64_t CountKept(const std::string& table) {
    return Count(to_, "SELECT count(*) FROM " + Database::QuoteIdentifier(table));
  }

  // A conflict clause (ON CONFLICT IGNORE or REPLACE) drops rows without an
  // error; the operator must not take such a copy for a complete one.
  void WarnAboutLostRows(const std::string& table, int64_t before, int64_t read) {
    const int64_t kept = CountKept(table) - before;
    if (kept < read) {
      Console::Wrn("  Only %lld of %lld rows of table '%s' were kept by the new database",
                   static_cast<long long>(kept), static_cast<long long>(read), table.c_str());
    }
  }

  // Each batch is a savepoint inside the one transaction, so that a failing
  // row takes back its own batch and nothing before it.
  void BeginBatch() {
    to_.RawQuery("SAVEPOINT batch");
    in_batch_ = true;
  }
  void EndBatch() {
    to_.RawQuery("RELEASE batch");
    in_batch_ = false;
  }

  // ------------------------------------------------------------ counters

  // The counters are mentioned where sqlite_sequence stands among the
  // tables, batch lines included, but merged only after every table has been
  // copied: the counters that SQLite raised while copying are all there then.
  void AnnounceCounters(const TableCopy& copy, CopyProgress& progress) {
    Console::Dbg("  Copying table: %s...", copy.to_table.c_str());
    try {
      counter_rows_ = ReadingSource([&] { return CountRows(from_, copy.from_table); });
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    }
    progress.StartTable(counter_rows_, CopyProgress::Content::kCounters);
    for (int64_t copied = 0; copied < counter_rows_; copied += kBatchSize) {
      const int64_t batch = std::min(kBatchSize, counter_rows_ - copied);
      progress.StartBatch(copied + 1, copied + batch + 1);
      progress.FinishBatch(copied + batch);
    }
    progress.FinishTable();
    Console::PlainLine("");
  }

  void MergeCounters(const TableCopy& copy) {
    ThrowIfStopRequested();
    try {
      std::optional<Database_Statement> reader;
      ReadingSource([&] {
        reader.emplace(from_, "SELECT name, seq FROM " + TableScan(copy.from_table));
        return 0;
      });
      CounterMerger merger(to_);
      int64_t read = 0;
      for (; read < counter_rows_ && StepSource(*reader); ++read) {
        merger.Merge(*reader, plan_.counters);
      }
      if (read < counter_rows_) {
        ThrowCutShort(read, counter_rows_);
      }
    } catch (const SourceFailure& error) {
      ThrowSourceFailure(copy.from_table, error);
    }
  }

  // ------------------------------------------------------------ the end

  // After a failing row: its batch goes, the batches before it stay, and TO
  // is finished as after a success. A stop, and a failure that has cost
  // SQLite the transaction, leave it to Abandon.
  void KeepWholeBatches() {
    if (stop_requested.load() || !to_.InTransaction()) {
      return;
    }
    try {
      if (in_batch_) {
        to_.RawQuery("ROLLBACK TO batch; RELEASE batch");
        in_batch_ = false;
      }
      Finish();
    } catch (const std::exception&) {
      // TO then goes back to what it held before Truncate; the failing row
      // is the failure to report.
    }
  }

  void Finish() {
    ThrowIfStopRequested();
    for (const StoredIndex& index : dropped_) {
      to_.RawQuery(index.sql);
    }
    dropped_.clear();
    if (Count(to_,
              "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
              "name = 'sqlite_stat1'") > 0) {
      to_.RawQuery("ANALYZE");
    }
    ThrowIfStopRequested();
    write_->Commit();
    committed_ = true;
    write_.reset();
    cache_.reset();
  }

 public:
  bool Committed() const { return committed_; }

 private:
  // Everything since Truncate goes back.
  void Abandon() noexcept {
    write_.reset();
    cache_.reset();
    in_batch_ = false;
    dropped_.clear();
  }

  Database& from_;
  Database& to_;
  const ConversionPlan& plan_;
  const ConversionPaths paths_;
  std::set<std::string> filled_;
  std::optional<CopyCache> cache_;
  std::optional<Database_Transaction> write_;
  std::vector<StoredIndex> dropped_;
  int64_t counter_rows_ = 0;
  bool in_batch_ = false;
  bool committed_ = false;
};

ConversionWriter::ConversionWriter(Database& from, Database& to, const ConversionPlan& plan,
                                   ConversionPaths paths)
    : engine_(std::make_unique<Engine>(from, to, plan, std::move(paths))) {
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

void ReportDanglingReferences(Database& to) {
  Database_Statement check(to,
                           "SELECT \"table\", count(*) FROM pragma_foreign_key_check "
                           "GROUP BY \"table\" ORDER BY \"table\"");
  std::map<std::string, int64_t> dangling;
  while (check.Step()) {
    dangling[std::string(check.ColumnText(0))] = check.ColumnInt64(1);
  }
  for (const auto& [table, rows] : dangling) {
    Console::Wrn(
        "Table '%s' of the TO database has %lld rows whose foreign keys point at rows that do not "
        "exist (FROM's own data may hold them)",
        table.c_str(), static_cast<long long>(rows));
  }
}

void ConversionWriter::RequestStop() noexcept {
  stop_requested.store(true);
  for (std::atomic<Database*>* running : {&running_from, &running_to}) {
    if (Database* database = running->load()) {
      database->Interrupt();
    }
  }
}
