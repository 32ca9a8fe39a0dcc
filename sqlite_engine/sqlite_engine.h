// SqliteEngine: the conversion's seam (engine/engine.h) over an SQLite
// connection. All of SQLite's dialect that a conversion needs is here: its
// catalog (sqlite_master and the table-valued pragmas), its AUTOINCREMENT
// counters (sqlite_sequence), its statistics (sqlite_stat1 to 4), its page
// cache, NOT INDEXED scans, rowids, and the many-row INSERT that writes rows
// fastest.

#ifndef VARNOK_SQLITE_ENGINE_SQLITE_ENGINE_H_
#define VARNOK_SQLITE_ENGINE_SQLITE_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/database.h"
#include "engine/engine.h"
#include "sqlite_engine/check_worker.h"

namespace sqlite_engine_detail {
class SchemaCatalog;
}

// How a row of a table is named: for a WITHOUT ROWID table, its primary-key
// columns in key order; for a rowid table, the name under which its rowid
// reads ("rowid", "_rowid_" or "oid": the first that no column has taken;
// empty when a column has taken each of them).
struct RowIdentity {
  bool without_rowid = false;
  std::vector<std::string> key_columns;
  std::string rowid_name;
};

class SqliteEngine final : public ConversionEngine {
 public:
  // `database` is open and outlives the engine.
  explicit SqliteEngine(Database& database);
  ~SqliteEngine() override;

  // Attaches `source`'s file read-only on this connection (when `source` is
  // an SqliteEngine of a file's main schema) and returns the engine that
  // reads it there; detached again when that engine is destroyed.
  std::unique_ptr<ConversionEngine> ReadDirectly(ConversionEngine& source) override;
  // SQLite's own transfer, an FTS5 or R*Tree index carried as stored, or INSERT ...
  // SELECT in rowid ranges: see transfer.h.
  std::unique_ptr<TableTransfer> TransferRows(const std::string& from_table,
                                              const std::vector<ScanColumn>& from_columns,
                                              const std::string& to_table,
                                              const std::vector<std::string>& to_columns) override;

  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;

  // The tables (SQLite's own tables such as sqlite_sequence included; views,
  // the shadow tables that hold a virtual table's content and the statistics
  // tables sqlite_stat1 to sqlite_stat4 excluded), each with its declared
  // columns. A table whose column query returns nothing is still a key.
  SchemaMap ReadSchema() override;
  // Required columns: NOT NULL without a default (DEFAULT NULL counts as
  // none), or part of a WITHOUT ROWID table's key; a rowid table's INTEGER
  // PRIMARY KEY is not one, SQLite fills it itself.
  SchemaRules ReadRules(const SchemaMap& schema) override;
  // sqlite_sequence, which only keeps SQLite's counters, is left out.
  std::map<std::string, int64_t> CountRowsOfTables(const SchemaMap& schema) override;
  // sqlite_sequence (name, seq).
  CounterTable CountersTable() const override;
  // sqlite_sequence's rows whose name is a text and whose seq an integer.
  std::map<std::string, int64_t> ReadCounters() override;
  int64_t CountRows(const std::string& table) override;
  RowIdentity ReadRowIdentity(const std::string& table);
  // By SQLite's own comparison of the values (its affinities apply).
  RowsWithoutParent FindRowsWithoutParent(const std::string& child,
                                          const std::vector<std::string>& child_columns,
                                          const std::string& parent,
                                          const std::vector<std::string>& parent_columns) override;

  void BeginRead() override;
  void EndRead() noexcept override;
  int64_t CountStoredRows(const std::string& table) override;
  Database_Statement ScanRows(const std::string& table,
                              const std::vector<std::string>& columns) override;
  NamedRows ScanNamedRows(const std::string& table, const std::vector<std::string>& columns,
                          int64_t first, int64_t count) override;

  // BEGIN IMMEDIATE, with the page cache raised for the copy (a setting of
  // this connection only, put back when the write ends).
  void BeginWrite() override;
  void CommitWrite() override;
  void AbandonWrite() noexcept override;
  bool InWrite() const noexcept override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollBackToSavepoint(const std::string& name) override;

  // sqlite_sequence keeps the counters of `tables_keeping_rows`.
  void EmptyTable(const std::string& table,
                  const std::vector<std::string>& tables_keeping_rows) override;
  // Many rows per INSERT statement, values bound as they are stored (every
  // storage class bit for bit).
  std::unique_ptr<RowWriter> WriteRows(const std::string& table,
                                       const std::vector<std::string>& columns) override;
  void MergeCounter(const Database_Statement& row,
                    const std::map<std::string, std::string>& targets) override;
  // Asked of SQLite: the program of an INSERT of every column into the table
  // holds each rule that may refuse the row, the triggers it fires (and
  // theirs) included; true when one of them rolls the transaction back (ON
  // CONFLICT ROLLBACK, RAISE(ROLLBACK), OR ROLLBACK, also of a table that a
  // trigger writes). Words in a comment or a string do not count.
  bool RefusalMayEndWrite(const std::string& table) override;
  // True when the table's definition names IGNORE or REPLACE anywhere (a
  // conflict clause; a mention in a string or a comment counts too) or the
  // table has a trigger: the only ways an INSERT of the copy keeps fewer
  // rows than it wrote without refusing one.
  bool MayKeepFewerRows(const std::string& table) override;
  // PRAGMA quick_check of this engine's schema only (not of an attached
  // FROM): its first five findings, on one line, "; " between them; a schema
  // that no longer reads gives SQLite's text. The defensive setting keeps
  // the schema table from SQL, so the schema SQLite holds is the file's.
  std::string FindDamage() override;
  // Every index of a filled table that CREATE INDEX made and that no trigger
  // or view names; of the UNIQUE ones, unless `keep_unique`, those whose
  // duplicates can be named by the table's INTEGER PRIMARY KEY (see
  // RebuildableIndexes). RestoreIndexes names every row of a duplicated key
  // (RowsRefusedByIndex).
  void DropRebuildableIndexes(const std::set<std::string>& filled_tables,
                              bool keep_unique) override;
  void RestoreIndexes() override;
  // ANALYZE, when the database keeps statistics (sqlite_stat1).
  void RefreshStatistics() override;
  std::map<std::string, int64_t> DanglingReferences() override;
  void Interrupt() noexcept override;

  // The expression is tried inside "SELECT (<expression>) FROM <table>":
  // it must keep to its parentheses (no ';', no unbalanced parenthesis,
  // quote or comment), prepare there, give one column, read only, bind
  // nothing and call no function that the tool does not run
  // (IsRefusedFunction, database/defences.h).
  std::string CheckExpression(const std::string& table, const std::string& expression) override;
  Database_Statement ScanComputedRows(const std::string& table,
                                      const std::vector<ScanColumn>& columns) override;
  NamedRows ScanNamedComputedRows(const std::string& table, const std::vector<ScanColumn>& columns,
                                  int64_t first, int64_t count) override;
  // Through Database::ExecuteFileInTransaction: its splitter, its line
  // numbers and its script guard.
  void RunScriptInWrite(const std::string& path) override;

  // A UNIQUE index's table, the column its rows are named by (the rowid's),
  // and its key's columns with their collations.
  struct KeyColumn {
    std::string name;
    std::string collation;
  };
  struct UniqueKey {
    std::string table;
    std::string rowid_column;
    std::vector<KeyColumn> columns;
  };
  // An index dropped for the copy, with the SQL that builds it again.
  struct StoredIndex {
    std::string name;
    std::string sql;
    std::optional<UniqueKey> unique{};
  };

 private:
  class CopyCache;
  class Counters;
  class PlanningTables;

  // Reads the schema `schema` of `database`, which `attached` says this
  // engine attached and detaches when it ends.
  SqliteEngine(Database& database, std::string schema, bool attached);
  // FROM is read directly no more: its check's thread ends.
  void EndDirectReading() noexcept;
  // The tables and columns of `schema_`, read again only when its schema
  // changed since they were last read.
  std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> Catalog();

  Database& database_;
  // The schema this engine reads and writes: "main", or FROM attached.
  const std::string schema_;
  const bool attached_;
  // The schema of the engine ReadDirectly returned, while it lives, and
  // FROM's own connection, on which a transfer checks FROM's records while
  // it moves them, and FROM's engine there.
  std::string direct_source_;
  Database* direct_source_connection_ = nullptr;
  SqliteEngine* direct_source_engine_ = nullptr;
  // The one thread that checks FROM's records beside the transfers, while
  // FROM is read directly.
  std::unique_ptr<sqlite_engine_detail::CheckWorker> check_worker_;
  // The engine ReadDirectly returned, while it lives; and, in that engine,
  // the engine that returned it: whichever ends first ends the direct
  // reading in the other.
  SqliteEngine* direct_engine_ = nullptr;
  SqliteEngine* reading_for_ = nullptr;
  std::optional<Database_Transaction> read_;
  std::unique_ptr<CopyCache> cache_;
  std::optional<Database_Transaction> write_;
  std::unique_ptr<Counters> counters_;
  // FROM's and TO's tables while the transfers are planned, one query each.
  std::unique_ptr<PlanningTables> planning_tables_;
  std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> catalog_;
  int64_t catalog_version_ = 0;
  std::vector<StoredIndex> dropped_;
};

#endif  // VARNOK_SQLITE_ENGINE_SQLITE_ENGINE_H_
