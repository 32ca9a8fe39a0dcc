// MariaEngine: the conversion's seam (engine/engine.h) over a MariaDB or
// MySQL connection, for a TO database. All of MariaDB's dialect that a
// conversion needs is here: its catalog (information_schema), its
// AUTO_INCREMENT counters, its many-row INSERTs, and the taking back of an
// install that the server committed statement by statement.
//
// The tables are those of the connection's database (the URI's), base
// tables only (views and sequences left out); the engine's own table of an
// unfinished install (kInstallTable) is never among them.
//
// The write is one InnoDB transaction: tables are emptied by DELETE (a
// TRUNCATE would commit), and nothing that commits runs inside it. The
// session's foreign key checks are off while it lasts, so that tables can
// be emptied and filled in any order; CommitWrite checks every foreign key
// of the tables it emptied or filled before it commits, and a row that
// points at nothing fails the write as the server's own check would.
// Indexes stay (dropping one would be DDL, which commits).
//
// FROM is an SQLite file, always: the reading half of the seam (BeginRead,
// ScanRows, ScanNamedRows) throws Database_QueryFailed, saying so.

#ifndef VARNOK_MARIADB_ENGINE_MARIADB_ENGINE_H_
#define VARNOK_MARIADB_ENGINE_MARIADB_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

class Database_MariaConnection;

class MariaEngine final : public ConversionEngine {
 public:
  // The engine's own table, made first by Install and dropped when the
  // conversion is committed: while it stands, an install is unfinished.
  static constexpr char kInstallTable[] = "varnok_unfinished_install";

  // `connection` is open and outlives the engine. Throws Database_QueryFailed
  // when the connection has no database (the URI names none).
  explicit MariaEngine(Database_MariaConnection& connection);
  // Abandons an open write, and takes back an install that no conversion
  // was committed into (UndoInstall), so that a run that ends in any way
  // but a commit leaves TO as it found it.
  ~MariaEngine() override;
  MariaEngine(const MariaEngine&) = delete;
  MariaEngine& operator=(const MariaEngine&) = delete;

  const std::string& database() const noexcept { return database_; }

  // Tables and their columns, generated columns left out (they are the
  // rules' generated_columns).
  SchemaMap ReadSchema() override;
  // Required columns: NOT NULL without a default, AUTO_INCREMENT and
  // generated columns excepted.
  SchemaRules ReadRules(const SchemaMap& schema) override;
  std::map<std::string, int64_t> CountRowsOfTables(const SchemaMap& schema) override;
  int64_t CountRows(const std::string& table) override;

  void BeginRead() override;
  void EndRead() noexcept override;
  int64_t CountStoredRows(const std::string& table) override;
  Database_Statement ScanRows(const std::string& table,
                              const std::vector<std::string>& columns) override;
  NamedRows ScanNamedRows(const std::string& table, const std::vector<std::string>& columns,
                          int64_t first, int64_t count) override;

  // ------------------------------------------------------------ installing

  // Something of the database, by kind ("table", "view", "sequence",
  // "trigger", "procedure", "function", "package", "package body",
  // "event") and name.
  struct Object {
    std::string kind;
    std::string name;
    bool operator==(const Object&) const = default;
    auto operator<=>(const Object&) const = default;
  };

  // Runs the install script of TO's new schema (maria_script.h) into a TO
  // without tables. The server commits its statements one by one, so the
  // install cannot be rolled back: first kInstallTable is made, holding
  // every object the database had before, then the script runs, and then
  // the engine knows every object the script made (Installed()). A script
  // that fails leaves its objects, for UndoInstall. The session is made
  // strict and exact again afterwards.
  void Install(const std::string& script_path);
  // What the install made, in the order the catalog lists it.
  const std::vector<Object>& Installed() const noexcept { return installed_; }
  // Drops everything the install made (triggers, events and routines
  // first, then views, then tables and sequences), and kInstallTable: for a
  // run that installed and then ended without a conversion (declined,
  // refused, failed, interrupted; and every dry run). Does nothing when no
  // install is unfinished.
  void UndoInstall();

  // An install that a run left unfinished (killed, its connection lost):
  // what it made, found as what the database holds beyond what
  // kInstallTable lists as there before. `converted` when that run's
  // conversion was committed and only kInstallTable is left.
  struct UnfinishedInstall {
    std::vector<Object> leftovers;
    bool converted = false;
  };
  // Nothing when kInstallTable does not stand.
  std::optional<UnfinishedInstall> FindUnfinishedInstall();
  // Drops the leftovers of FindUnfinishedInstall and kInstallTable, so that
  // TO is again as it was before that install (or, when its conversion was
  // committed, as the conversion left it).
  void DropUnfinishedInstall();

  // ------------------------------------------------------------ reviewing

  // How the server matches names: a column's name always regardless of
  // letter case; a table's as its lower_case_table_names says (0: as
  // written, 1 and 2: regardless of case). A FROM name that matches a TO
  // name only so is the same table or column to the server.
  struct NameRules {
    bool tables_ignore_case = false;
    bool columns_ignore_case = true;
  };
  NameRules ReadNameRules();
  // Names as the server finds them: a column whatever its letter case, a
  // table as lower_case_table_names says.
  NameRule NamingRule() override;

  // The tables of `tables` whose storage engine cannot roll back (MyISAM,
  // Aria, MEMORY, CSV, ...), each with its engine: emptying or filling one
  // could not be taken back, so the run must not start. In the order of
  // `tables`.
  std::vector<std::pair<std::string, std::string>> TablesThatCannotRollBack(
      const std::set<std::string>& tables);

  // What the preflight reads: the FROM columns whose values go into which TO
  // columns of which table.
  struct ColumnPairs {
    std::string from_table;
    std::string to_table;
    std::vector<std::pair<std::string, std::string>> columns;  // FROM, TO
  };
  // FROM's values that their TO column refuses (`certain`) or stores
  // changed (value_review.h), by problem: how many rows, and the first
  // one's value as a message shows it.
  struct ValueFinding {
    std::string from_table;
    std::string from_column;
    std::string to_table;
    std::string to_column;
    std::string to_type;  // as the server writes it: "varchar(3)"
    std::string problem;
    bool certain = false;
    int64_t rows = 0;
    std::string example;
  };
  // Reads each FROM table of `copies` once, before anything is deleted; in
  // the order of `copies` and of their columns, each column's problems in
  // the order their first value was found.
  std::vector<ValueFinding> ReviewValues(ConversionEngine& from,
                                         const std::vector<ColumnPairs>& copies);

  // ------------------------------------------------------------ writing

  // A dry run: CommitWrite does everything a commit would check, then rolls
  // the transaction back and puts every counter back, as AbandonWrite does.
  void SetDryRun(bool dry_run) noexcept { dry_run_ = dry_run; }

  // START TRANSACTION, the session's foreign key checks off; every
  // AUTO_INCREMENT counter of the database is noted, for AbandonWrite.
  void BeginWrite() override;
  // Checks the foreign keys of the emptied and filled tables (a row that
  // points at nothing throws Database_QueryFailed, code Constraint, naming
  // the key, and the write is still open), marks the install finished in
  // kInstallTable, and commits; then raises the AUTO_INCREMENT counters
  // (RaiseCountersAbove) and drops kInstallTable. Those last steps commit
  // on their own after the conversion did: one that fails leaves the
  // conversion committed and is told by CommitNote.
  void CommitWrite() override;
  // Rolls back, then puts back every AUTO_INCREMENT counter that the write
  // moved (a rollback does not give them back).
  void AbandonWrite() noexcept override;
  bool InWrite() const noexcept override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollBackToSavepoint(const std::string& name) override;

  // DELETE of every row, inside the transaction (the counter stays where it
  // was, as a TRUNCATE would not leave it).
  void EmptyTable(const std::string& table,
                  const std::vector<std::string>& tables_keeping_rows) override;
  // Many-row INSERTs of about kStatementBytes each, each sent before the
  // next is prepared, and read back after (so that SQLite's reading and the
  // formatting here overlap the server's inserting), every value a literal
  // (value_text.h): exact for every storage class that the column can take,
  // a refusal (code Mismatch) for one it cannot. A refused statement leaves
  // nothing of itself: GroupRefused names its rows.
  //
  // Not LOAD DATA LOCAL INFILE, though it loads some 30% faster (500,000
  // rows: 1.0 s against 1.4 s on MariaDB 10.11): with LOCAL the server
  // turns a duplicate key and a value cut to fit into warnings, strict mode
  // or not, and goes on, so a refused row would be dropped or changed
  // without a failure.
  std::unique_ptr<RowWriter> WriteRows(const std::string& table,
                                       const std::vector<std::string>& columns) override;
  // A statement costs the server a round trip and a parse, far more than a
  // row: a table goes as one group first, in batches only after a refusal.
  bool WritesTablesWhole() const override { return true; }
  // A strict session's INSERT keeps every row it does not refuse: it has
  // no IGNORE, a trigger can neither skip a row nor change its own table,
  // and a table that could swallow rows (BLACKHOLE) cannot roll back, which
  // the review refuses before the question.
  bool MayKeepFewerRows(const std::string&) override { return false; }
  bool KeepsCountersInSequences() const override { return true; }
  // Nothing: dropping an index, or a foreign key, commits.
  void DropRebuildableIndexes(const std::set<std::string>& filled_tables,
                              bool keep_unique) override;
  void RestoreIndexes() override {}
  // Nothing: ANALYZE TABLE commits, and InnoDB keeps its statistics itself.
  void RefreshStatistics() override {}
  // Table -> its rows whose foreign keys point at no row, over every
  // foreign key of the database.
  std::map<std::string, int64_t> DanglingReferences() override;
  std::string CommitNote() const override { return commit_note_; }
  // Stops the server's statement (KILL QUERY from a second session); a row
  // writer also stops at its next row. Async-signal-safe.
  void Interrupt() noexcept override;

  std::string CheckExpression(const std::string& table, const std::string& expression) override;
  Database_Statement ScanComputedRows(const std::string& table,
                                      const std::vector<ScanColumn>& columns) override;
  NamedRows ScanNamedComputedRows(const std::string& table, const std::vector<ScanColumn>& columns,
                                  int64_t first, int64_t count) override;
  // An after-copy script inside the write (ExecuteMariaScriptInTransaction:
  // a statement that would commit is refused before anything runs); the
  // session is made strict and exact again after it.
  void RunScriptInWrite(const std::string& path) override;

  // TO table -> FROM's AUTOINCREMENT counter for the rows it receives. After
  // the commit, each filled table's AUTO_INCREMENT counter is set above that
  // floor when it is not already (InnoDB itself keeps it above every id
  // written). ALTER TABLE ... AUTO_INCREMENT commits: it runs only after the
  // conversion is committed.
  void RaiseCountersAbove(const std::map<std::string, int64_t>& floors);

  // A foreign key of a table of TO's database: its columns and the table
  // (of this database, or "database.table" of another) and columns they
  // reference, in the key's order.
  struct ForeignKey {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    std::string parent_schema;
    std::string parent;
    std::vector<std::string> parent_columns;
  };
  std::vector<ForeignKey> ForeignKeys();

  // Statements are cut at about this size, well below the server's
  // smallest max_allowed_packet: each is sent while the next is prepared,
  // and smaller ones keep both sides busy (256 KiB loaded 500,000 rows in
  // 1.3 s where 1 MiB took 1.35 s and 4 MiB 1.65 s).
  static constexpr std::size_t kStatementBytes = 1 << 18;

 private:
  std::string Quoted(const std::string& table) const;
  std::vector<Object> Objects();
  void DropObjects(const std::vector<Object>& objects);
  // Table -> its AUTO_INCREMENT counter, for the tables that have one.
  std::map<std::string, int64_t> Counters();
  void PutCountersBack() noexcept;
  void EndWrite() noexcept;
  // The rows of `key` that point at no row.
  int64_t CountDangling(const ForeignKey& key);
  void CheckForeignKeys();

  Database_MariaConnection& connection_;
  std::string database_;
  bool writing_ = false;
  bool dry_run_ = false;
  std::vector<Object> installed_;
  bool installing_ = false;
  // The tables the write emptied or filled, and those it filled.
  std::set<std::string> touched_;
  std::set<std::string> filled_;
  std::map<std::string, int64_t> counters_before_;
  std::map<std::string, int64_t> floors_;
  std::string commit_note_;
  std::size_t max_statement_bytes_ = kStatementBytes;
  std::atomic<bool> interrupted_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

#endif  // VARNOK_MARIADB_ENGINE_MARIADB_ENGINE_H_
