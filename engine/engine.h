// ConversionEngine: everything a conversion asks of one database, so that no
// stage above it writes the SQL of one engine. Each engine has one
// implementation in a module of its own (sqlite_engine/ for SQLite,
// postgres_engine/ for a PostgreSQL TO, mariadb_engine/ for a MariaDB or
// MySQL TO), which holds all of that engine's dialect: its catalog, its
// settings, its statistics, its counters, and the fastest way it has to
// write rows. The same module holds the engine's sides of a conversion
// (converter/side.h), which open the database and own the engine.
//
// One engine object serves one open connection, and the conversion uses it
// from one thread (Interrupt excepted). Every failure is an exception of the
// Database_Exception family; a row writer adds the two of failures.h.

#ifndef VARNOK_ENGINE_ENGINE_H_
#define VARNOK_ENGINE_ENGINE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/statement.h"
#include "engine/failures.h"
#include "engine/schema.h"

// Writes rows into one TO table, through the columns it was made for.
class RowWriter {
 public:
  virtual ~RowWriter() = default;

  // Moves `rows` rows of `source` (a scan whose columns match the writer's
  // columns one for one) into the table. Returns the rows read, fewer than
  // `rows` only when the scan ended. A failure to read `source` throws
  // SourceFailure; rows that the table's rules refuse throw GroupRefused.
  virtual int64_t Write(Database_Statement& source, int64_t rows) = 0;

  // Write's move of all `rows` rows as one group, calling `progress` now and
  // then with about how many rows are written so far (for a long group's
  // status line). See ConversionEngine::WritesTablesWhole.
  virtual int64_t WriteWhole(Database_Statement& source, int64_t rows,
                             const std::function<void(int64_t)>& progress) {
    (void)progress;
    return Write(source, rows);
  }

  // Writes the current row of `source`, whose writer's columns start at
  // column `first_column`; throws the database's own failure when the row is
  // refused. A refused row leaves nothing of itself and the write goes on,
  // unless its refusal ended the transaction (RefusalMayEndWrite).
  virtual void WriteOne(const Database_Statement& source, int first_column) = 0;

  // Write from a scan whose writer's columns start at column `first_column`
  // (a scan led by the columns that name each row: ScanNamedRows). The
  // default writes one row at a time; an engine with a faster way to write a
  // group overrides it.
  virtual int64_t WriteFrom(Database_Statement& source, int first_column, int64_t rows);
};

// Moves one table's rows from FROM to TO inside the TO engine, which reads
// FROM on its own connection (ConversionEngine::ReadDirectly): no value passes
// through the program, and the engine takes the fastest way its database has.
class TableTransfer {
 public:
  virtual ~TableTransfer() = default;

  // True when the whole table moves in one step that TO's rules cannot
  // refuse (the table is the same in both databases, and its rows already
  // meet those very rules in FROM). Such a table is one batch.
  virtual bool IsWhole() const = 0;

  // For a whole table: about how many rows it holds, found at little cost
  // (for the progress shown while it moves; Move tells the exact count).
  // Nothing when only counting them would tell.
  virtual std::optional<int64_t> EstimatedRows() { return std::nullopt; }

  // Whole: moves every row (`rows` is the table's count). Otherwise: moves
  // the next `rows` rows, in the order of ConversionEngine::ScanRows.
  // `progress` may be called during a long move with an estimate of the rows
  // moved so far. Returns the rows moved, fewer than `rows` only when FROM's
  // table ended. Failures as RowWriter::Write's: SourceFailure when reading
  // FROM failed, GroupRefused for rows that TO's rules refuse (`first`
  // counted from this call's first row).
  virtual int64_t Move(int64_t rows, const std::function<void(int64_t)>& progress) = 0;
};

// The rows first .. first + count - 1 (from 0) of a table's scan, each led
// by the columns that name it (see ConversionEngine::ScanNamedRows).
struct NamedRows {
  Database_Statement rows;
  // The names of the leading columns: the rowid's name, or a key's columns.
  // Empty when the engine has no name for a row.
  std::vector<std::string> key_names;
  // The leading column is a rowid (an integer), not a key of SQL literals.
  bool is_rowid = false;
};

// The rows of a table whose key points at no row of another table (see
// ConversionEngine::FindRowsWithoutParent).
struct RowsWithoutParent {
  int64_t rows = 0;
  // The first such row's key, its values as SQL literals ("3, 'x'").
  std::string first_key;
};

// One column of a scan that computes some of its values: FROM's column
// `column`, or, when `expression` is not empty, the value of that SQL
// expression over each row (it may name the table's columns).
struct ScanColumn {
  std::string column;
  std::string expression;
};

class ConversionEngine {
 public:
  virtual ~ConversionEngine() = default;

  // ------------------------------------------------------------ the schema

  // The tables that hold records, each with its columns.
  virtual SchemaMap ReadSchema() = 0;
  // The rules of every table of `schema`.
  virtual SchemaRules ReadRules(const SchemaMap& schema) = 0;
  // The tables of `schema` that hold rows, with their counts (the engine's
  // own counters left out).
  virtual std::map<std::string, int64_t> CountRowsOfTables(const SchemaMap& schema) = 0;
  // Counted as fast as the database can.
  virtual int64_t CountRows(const std::string& table) = 0;

  // ------------------------------------------------------------ reading (FROM)

  // The table of the database's own AUTOINCREMENT counters (CounterTable).
  virtual CounterTable CountersTable() const { return {}; }
  // The database's own AUTOINCREMENT counters: table -> the highest id it
  // gave out for that table (integers only). Empty when it keeps none.
  virtual std::map<std::string, int64_t> ReadCounters() { return {}; }

  // One read transaction: every scan reads the same state of the database.
  virtual void BeginRead() = 0;
  virtual void EndRead() noexcept = 0;
  // The table's rows as stored, never through an index, so that a damaged
  // index cannot hide rows: the count and the scan of the same columns.
  virtual int64_t CountStoredRows(const std::string& table) = 0;
  virtual Database_Statement ScanRows(const std::string& table,
                                      const std::vector<std::string>& columns) = 0;
  // Rows `first` to `first` + `count` - 1 of ScanRows' order, each led by
  // the columns that name it: for naming a refused row.
  virtual NamedRows ScanNamedRows(const std::string& table, const std::vector<std::string>& columns,
                                  int64_t first, int64_t count) = 0;

  // The rows of `child` whose `child_columns`, none of them NULL, match no
  // row of `parent`'s `parent_columns` (paired one for one): what a foreign
  // key from those columns would refuse. Only reads.
  virtual RowsWithoutParent FindRowsWithoutParent(const std::string& child,
                                                  const std::vector<std::string>& child_columns,
                                                  const std::string& parent,
                                                  const std::vector<std::string>& parent_columns);

  // ------------------------------------------------------------ writing (TO)

  // ------------------------------------------------------------ reading FROM directly

  // An engine that reads `source`'s database on this engine's own connection
  // (so that TransferRows can move rows inside it), or null when this engine
  // cannot read that database. Called outside a write transaction; the view
  // lives until the returned engine is destroyed, which must happen outside
  // one too. Its reads fall inside this engine's write transaction.
  virtual std::unique_ptr<ConversionEngine> ReadDirectly(ConversionEngine& source);
  // How the rows of `from_table` of the engine ReadDirectly returned reach
  // `to_table`, the columns paired one for one (a FROM column may be an
  // expression over the row); null when only a RowWriter can carry them. Called inside the write
  // transaction, before the indexes are dropped: a whole transfer moves the indexes' entries too,
  // so its table's indexes are not to be dropped.
  virtual std::unique_ptr<TableTransfer> TransferRows(const std::string& from_table,
                                                      const std::vector<ScanColumn>& from_columns,
                                                      const std::string& to_table,
                                                      const std::vector<std::string>& to_columns);

  // The write transaction: taken at once, waiting for another program's lock.
  // Abandon takes everything written since BeginWrite back.
  virtual void BeginWrite() = 0;
  virtual void CommitWrite() = 0;
  virtual void AbandonWrite() noexcept = 0;
  // False also when the database ended the transaction itself after a failure.
  virtual bool InWrite() const noexcept = 0;
  // Savepoints inside the write transaction.
  virtual void Savepoint(const std::string& name) = 0;
  virtual void ReleaseSavepoint(const std::string& name) = 0;
  virtual void RollBackToSavepoint(const std::string& name) = 0;

  // Deletes every row of `table`; for the engine's own counters, every
  // counter but those of `tables_keeping_rows`.
  virtual void EmptyTable(const std::string& table,
                          const std::vector<std::string>& tables_keeping_rows) = 0;
  virtual std::unique_ptr<RowWriter> WriteRows(const std::string& table,
                                               const std::vector<std::string>& columns) = 0;
  // One counter of FROM (the current row of a scan of FROM's counters: the
  // table's name, then its value) merged into this database's counter of the
  // TO table that `targets` maps that table to, the larger value winning. A
  // counter of a table that `targets` does not name is dropped. A database
  // that keeps its counters in sequences (KeepsCountersInSequences) merges
  // nothing here: its side hands it the plan's counter floors instead.
  virtual void MergeCounter(const Database_Statement& row,
                            const std::map<std::string, std::string>& targets) {
    (void)row;
    (void)targets;
  }
  // Whether a table that WriteRows fills should go first as one group
  // (RowWriter::WriteWhole) in one savepoint: true where each group costs
  // the database far more than its rows do (a server's statement, its
  // savepoint, its round trips). The copy then writes the table again in
  // batches only when that group is refused, to find the refused batch.
  virtual bool WritesTablesWhole() const { return false; }

  // Whether a row that `table`'s own rules refuse may end the write
  // transaction itself (a conflict clause or a trigger that rolls the
  // transaction back): the copy then writes that table one row at a time,
  // so that it still knows which row was refused when the transaction is
  // gone.
  virtual bool RefusalMayEndWrite(const std::string& table) {
    (void)table;
    return false;
  }

  // Whether rows written into `table` may leave fewer rows than were written
  // without refusing one (a conflict clause that ignores or replaces rows, a
  // trigger of the table that deletes): the copy then counts the table
  // afterwards, to warn of rows lost. By default every table may.
  virtual bool MayKeepFewerRows(const std::string& table) {
    (void)table;
    return true;
  }

  // What a quick check of the database finds wrong inside the open write
  // transaction, after the after-copy scripts ran; empty when nothing.
  virtual std::string FindDamage() { return {}; }

  // After a successful CommitWrite: what the operator should know about how
  // the commit went (a reply lost on the way, the outcome found out by asking
  // again); empty when there is nothing to say.
  virtual std::string CommitNote() const { return {}; }

  // How this database stores the names its SQL writes (NameRule): a name
  // that an application's schema wrote unquoted may be stored otherwise than
  // FROM spells it. By default every name as written, byte for byte.
  virtual NameRule NamingRule() { return {}; }

  // Whether FROM's counters reach this database without a table of theirs:
  // they set where its sequences continue, so they are not "not
  // transferred" when it has no sqlite_sequence.
  virtual bool KeepsCountersInSequences() const { return false; }

  // Indexes that cost more to keep up to date row by row than to build once:
  // those of `filled_tables` that decide nothing about which rows are
  // accepted are dropped, and restored (built again) before the commit. An
  // engine that can tell every row a UNIQUE index would have refused once
  // the rows are in may drop that index too, unless `keep_unique` (what
  // runs in the write besides the copy, an after-copy script, may rely on
  // it); then RestoreIndexes throws RowsRefusedByIndex (failures.h) for its
  // duplicated keys.
  virtual void DropRebuildableIndexes(const std::set<std::string>& filled_tables,
                                      bool keep_unique) = 0;
  virtual void RestoreIndexes() = 0;
  // Brings the statistics the database keeps up to date, if it keeps any.
  virtual void RefreshStatistics() = 0;
  // Table -> the rows whose foreign keys point at rows that do not exist.
  virtual std::map<std::string, int64_t> DanglingReferences() = 0;

  // Async-signal-safe: makes the running statement stop soon.
  virtual void Interrupt() noexcept = 0;

  // ------------------------------------------------------------ upgrade maps

  // Why `expression` cannot give one value per row of `table` while only
  // reading the database (it is not one expression, names what the table
  // lacks, would write, or takes a parameter); empty when it can. Runs
  // nothing.
  virtual std::string CheckExpression(const std::string& table, const std::string& expression) = 0;
  // ScanRows and ScanNamedRows whose columns may be expressions, each
  // evaluated on this connection as the row is read.
  virtual Database_Statement ScanComputedRows(const std::string& table,
                                              const std::vector<ScanColumn>& columns) = 0;
  virtual NamedRows ScanNamedComputedRows(const std::string& table,
                                          const std::vector<ScanColumn>& columns, int64_t first,
                                          int64_t count) = 0;
  // Runs the SQL script at `path` inside the open write transaction, so that
  // AbandonWrite takes its changes back with the rest. A failing statement
  // throws Database_QueryFailed naming the script and its line.
  virtual void RunScriptInWrite(const std::string& path) = 0;
};

inline int64_t RowWriter::WriteFrom(Database_Statement& source, int first_column, int64_t rows) {
  int64_t read = 0;
  for (; read < rows; ++read) {
    if (!StepSource(source)) {
      break;
    }
    try {
      WriteOne(source, first_column);
    } catch (const Database_Exception& error) {
      if (IsRowRefusal(error)) {
        throw GroupRefused(error, read, 1);
      }
      throw;
    }
  }
  return read;
}

// An engine that cannot look finds none.
inline RowsWithoutParent ConversionEngine::FindRowsWithoutParent(const std::string&,
                                                                 const std::vector<std::string>&,
                                                                 const std::string&,
                                                                 const std::vector<std::string>&) {
  return {};
}

// An engine that reads nothing directly.
inline std::unique_ptr<ConversionEngine> ConversionEngine::ReadDirectly(ConversionEngine&) {
  return nullptr;
}
inline std::unique_ptr<TableTransfer> ConversionEngine::TransferRows(
    const std::string&, const std::vector<ScanColumn>&, const std::string&,
    const std::vector<std::string>&) {
  return nullptr;
}

#endif  // VARNOK_ENGINE_ENGINE_H_
