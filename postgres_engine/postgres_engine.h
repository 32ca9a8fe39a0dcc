// PostgresEngine: the conversion's seam (engine/engine.h) over a PostgreSQL
// connection, for a TO database. All of PostgreSQL's dialect that a
// conversion needs is here: its catalogs, COPY, TRUNCATE, its sequences, and
// the rebuilding of its indexes and foreign keys.
//
// The tables are those of the connection's current schema (current_schema():
// the first schema of the search_path that exists; a URI's
// options=-csearch_path=... chooses another), partitions left out (their rows
// go through the partitioned table). Every name is written qualified by that
// schema, so that a temporary table of the same name cannot stand in.
//
// FROM is an SQLite file, always: the reading half of the seam (BeginRead,
// ScanRows, ScanNamedRows) throws Database_QueryFailed, saying so.

#ifndef VARNOK_POSTGRES_ENGINE_POSTGRES_ENGINE_H_
#define VARNOK_POSTGRES_ENGINE_POSTGRES_ENGINE_H_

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

class Database_PgConnection;

class PostgresEngine final : public ConversionEngine {
 public:
  // `connection` is open and outlives the engine. Throws Database_QueryFailed
  // when the connection has no current schema (its search_path names none
  // that exists). Lifts the session's statement, lock and idle-transaction
  // timeouts: a conversion's statements and its transaction last as long
  // as the data and the operator need.
  //
  // What an install or after-copy script sets for its session is reset
  // when it ends, as a new connection would have it.
  //
  // A text without an offset is read as a UTC time, as SQLite's date
  // functions read it, unless the connection chose a time zone of its own
  // (the URI's options=-cTimeZone=..., or PGTZ).
  explicit PostgresEngine(Database_PgConnection& connection);
  ~PostgresEngine() override;
  PostgresEngine(const PostgresEngine&) = delete;
  PostgresEngine& operator=(const PostgresEngine&) = delete;

  const std::string& schema() const noexcept { return schema_; }

  // Tables and their columns, generated columns left out (they are the
  // rules' generated_columns).
  SchemaMap ReadSchema() override;
  // Required columns: NOT NULL without a default, identity columns excepted
  // (they fill themselves, as serial columns do through their default).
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

  // Runs the install script of TO's new schema (pg_script.h). On an idle
  // connection its transaction stays open (ExecutePgScriptLeavingItOpen) and
  // the write commits it: a run that ends without a conversion (cancelled,
  // refused by the preflight, failed) leaves the schema as it was, without
  // the script's tables. Inside a caller's transaction (a dry run), a
  // savepoint of it.
  void Install(const std::string& script_path);

  // BEGIN; or, when the connection's transaction is already open (a dry run
  // that its caller rolls back at the end, an install that commits with the
  // write), a savepoint of it.
  void BeginWrite() override;
  // Sets the sequences (see RaiseSequencesAbove), then commits; inside a
  // caller's transaction, checks the deferred constraints as a commit would
  // and releases the savepoint; after an install, then commits.
  //
  // When the connection fails during the COMMIT itself, the outcome is
  // asked of the server (pg_commit_outcome.h: for up to a minute, Ctrl-C
  // ends the wait): committed, CommitWrite returns and CommitNote says that
  // the reply was lost; rolled back, it throws Database_QueryFailed; not
  // found out, it throws CommitOutcomeUnknown, whose message says how to
  // ask the server. The connection is open again afterwards when the server
  // answered.
  void CommitWrite() override;
  std::string CommitNote() const override { return commit_note_; }
  void AbandonWrite() noexcept override;
  bool InWrite() const noexcept override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollBackToSavepoint(const std::string& name) override;

  // The tables are emptied by one TRUNCATE of all of them, which runs before
  // the next statement of the write: a table that a foreign key references
  // can only be truncated together with the tables that reference it.
  // Without CASCADE, so that a kept table whose rows reference an emptied one
  // fails the write rather than being emptied too. `tables_keeping_rows`
  // plays no part: PostgreSQL keeps no counters in a table.
  void EmptyTable(const std::string& table,
                  const std::vector<std::string>& tables_keeping_rows) override;
  // Rows stream in through COPY ... FROM STDIN (text format, copy_value.h),
  // one COPY per Write, inside a savepoint of the writer's own: a refused row
  // takes back its Write's rows and leaves the transaction usable, as a
  // refused statement does in SQLite. WriteOne's refusal names the column and
  // its value when one column's value is what the type refuses.
  std::unique_ptr<RowWriter> WriteRows(const std::string& table,
                                       const std::vector<std::string>& columns) override;
  // Each COPY and its savepoint cost the server far more than a thousand
  // rows do: a table goes as one COPY first, in batches only after a refusal.
  bool WritesTablesWhole() const override { return true; }
  // COPY keeps every row it does not refuse (no rule applies to it, and it
  // has no conflict clause): only a trigger of the table can drop one.
  bool MayKeepFewerRows(const std::string& table) override;
  // FROM's counters become floors of the sequences (RaiseSequencesAbove).
  bool KeepsCountersInSequences() const override { return true; }
  // Unquoted names folded to lower case (A-Z only), every name cut to the
  // server's max_identifier_length (names.cpp).
  NameRule NamingRule() override;
  // Of the filled tables: every index that decides nothing about which rows
  // are accepted (not unique, not a constraint's, not an exclusion index, not
  // a partition's, not the CLUSTER index, not the replica identity, in the
  // default tablespace, without a security label, not an extension's), and
  // every foreign key the table holds whose triggers are enabled.
  // RestoreIndexes builds them again, with their comments, storage
  // parameters and statistics targets, the foreign keys last, each checked
  // once over all rows: a violation fails the write.
  void DropRebuildableIndexes(const std::set<std::string>& filled_tables,
                              bool keep_unique) override;
  void RestoreIndexes() override;
  // ANALYZE of every filled table.
  void RefreshStatistics() override;
  // The rows of NOT VALID foreign keys that point at no row (a validated key
  // allows none).
  std::map<std::string, int64_t> DanglingReferences() override;
  // Cancels the server's statement; a row writer of this write also stops
  // at its next row, so that a cancel that fell between two statements is
  // not lost. Async-signal-safe.
  void Interrupt() noexcept override;

  // Upgrade maps: an expression over FROM's rows is FROM's to compute, and
  // FROM is never PostgreSQL: CheckExpression gives that as its reason, and
  // the computed scans throw as ScanRows does.
  std::string CheckExpression(const std::string& table, const std::string& expression) override;
  Database_Statement ScanComputedRows(const std::string& table,
                                      const std::vector<ScanColumn>& columns) override;
  NamedRows ScanNamedComputedRows(const std::string& table, const std::vector<ScanColumn>& columns,
                                  int64_t first, int64_t count) override;
  // A PostgreSQL script (pg_script.h) as a savepoint of the write
  // transaction, after the pending TRUNCATE; what it set for the session
  // is reset after it.
  void RunScriptInWrite(const std::string& path) override;

  // TO table -> FROM's AUTOINCREMENT counter for the rows it receives. At the
  // commit, every sequence that a filled table's column owns (serial,
  // identity) or takes its default from (nextval) is set so that its next
  // value is above every value of that column and above the table's floor;
  // a sequence already beyond both, or counting down, is left alone. Done by
  // ALTER SEQUENCE ... RESTART, which the transaction takes back with
  // everything else when it does not commit.
  void RaiseSequencesAbove(const std::map<std::string, int64_t>& floors);

  // What the preflight reads: the FROM columns whose values go into which TO
  // columns of which table.
  struct ColumnPairs {
    std::string from_table;
    std::string to_table;
    std::vector<std::pair<std::string, std::string>> columns;  // FROM, TO
  };
  // FROM's values of one storage class that their TO column can never take
  // (copy_value.h: a BLOB into integer, say), and how many rows hold one.
  struct UnfitValues {
    std::string from_table;
    std::string from_column;
    std::string to_table;
    std::string to_column;
    std::string to_type;
    std::string storage_class;  // "INTEGER", "REAL" or "BLOB"
    int64_t rows = 0;
  };
  // Reads each FROM table of `copies` once (only the columns that some
  // storage class cannot enter), before anything is deleted; in the order
  // of `copies` and of their columns.
  std::vector<UnfitValues> FindUnfitValues(ConversionEngine& from,
                                           const std::vector<ColumnPairs>& copies);

  // ---------------------------------------------------------------- the review of values
  // (value_review.cpp)
  //
  // One read of each FROM table of `copies`, before anything is deleted,
  // finds both the values of a storage class that their TO column can never
  // take (as FindUnfitValues does) and the values that their TO column would
  // store as something else, or refuses (value_fit.h): for each column and
  // kind of change, how many rows hold one, and the first of them with what
  // it would become. What this side cannot judge (an enum, a domain's CHECK,
  // a type it does not parse) the server judges, each distinct value once,
  // batched, inside a transaction (or a savepoint of the connection's open
  // one) that is rolled back. In the order of `copies` and of their columns.
  struct ChangedValues {
    std::string from_table;
    std::string from_column;
    std::string to_table;
    std::string to_column;
    std::string to_type;
    bool refused = false;
    // What the values are ("have more fractional digits than the column
    // keeps"), or, for those the server refused, "are refused by the
    // column's type".
    std::string what;
    int64_t rows = 0;
    // The first such value, as a message shows it.
    std::string first;
    // Warned: the first value as the column would store it, as the server
    // shows it (empty when the server could not say). Refused by the
    // server: its reason.
    std::string outcome;
  };
  struct ReviewedValues {
    std::vector<UnfitValues> unfit;
    std::vector<ChangedValues> changed;
  };
  ReviewedValues ReviewValues(ConversionEngine& from, const std::vector<ColumnPairs>& copies);

  // A foreign key of a table of TO's schema: its columns and the table and
  // columns they reference, in the key's order.
  struct ForeignKey {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    std::string parent;
    std::vector<std::string> parent_columns;
  };
  // Every foreign key of the current schema's tables, by name within a table.
  std::vector<ForeignKey> ForeignKeys();

  // Why the connection takes no writes (a standby server, a session or
  // database set to read-only transactions); empty when it does.
  std::string WhyReadOnly();

  // What the connection's role may not do that the run needs, each as a
  // phrase ("TRUNCATE on table 'a'", "ownership of table 'b', ..."), for the
  // tables it empties and those it fills: TRUNCATE, INSERT, and ownership
  // of a filled table with indexes or foreign keys to rebuild and of the
  // sequences it moves on. Each would fail the write after the operator
  // confirmed.
  std::vector<std::string> MissingRights(const std::set<std::string>& emptied,
                                         const std::set<std::string>& filled);

  // Of `values`, the keys that no row of TO's table `table` holds in its
  // integer `column` (smallint, integer, bigint, or a domain over one),
  // each once; nothing when the column is of another type, whose values
  // only the keys' own check after the copy compares exactly.
  std::optional<std::vector<int64_t>> IntegersNotIn(const std::string& table,
                                                    const std::string& column,
                                                    const std::vector<int64_t>& values);

  // The tables of `tables` (of the current schema) to which row level
  // security applies for the connection's role (enabled on a table it does
  // not own, or forced on its own, and the role without BYPASSRLS): a count
  // of their rows misses those its policies hide, which TRUNCATE deletes
  // all the same, and COPY into them is refused.
  std::vector<std::string> TablesWithHiddenRows(const std::set<std::string>& tables);

  // A foreign key that references a table of `emptied` (tables of the current
  // schema) from a table the run leaves full: a kept table, or one of
  // another schema (named "schema.table" then). TRUNCATE empties no table
  // that such a key references, whatever rows there are.
  struct KeyIntoEmptied {
    std::string name;
    std::string table;
    std::string parent;
  };
  std::vector<KeyIntoEmptied> KeysIntoEmptiedTables(const std::set<std::string>& emptied);

  // An index or foreign key dropped for the copy, with the SQL that makes it
  // again and the statements that give back what that SQL does not carry
  // (its comment, its columns' statistics targets).
  struct Dropped {
    std::string table;
    std::string name;
    std::string definition;
    std::vector<std::string> afterwards;
  };

 private:
  // The session's settings as the connection was opened (the URI's
  // options kept), but for the timeouts, which are lifted, and the time
  // zone, which is UTC unless the connection chose one.
  void PrepareSession();
  std::string Qualified(const std::string& table) const;
  // The type of each of `columns` of TO's `table`, as SQL writes it, and
  // the base type's OID.
  std::vector<std::pair<std::string, unsigned>> ColumnTypes(
      const std::string& table, const std::vector<std::string>& columns);
  void TruncatePending();
  void SetSequences();
  // For the rest of the write transaction, room for the index builds that
  // RestoreIndexes does (maintenance_work_mem, parallel maintenance workers).
  void GiveIndexBuildsRoom();
  // COMMIT, and when the connection fails during it, the outcome found out
  // (CommitWrite).
  void CommitFindingOut();

  Database_PgConnection& connection_;
  std::string schema_;
  bool writing_ = false;
  bool nested_ = false;
  // An install's transaction is open, for the write to commit.
  bool holds_install_ = false;
  std::vector<std::string> to_truncate_;
  std::set<std::string> filled_;
  std::vector<Dropped> dropped_indexes_;
  std::vector<Dropped> dropped_keys_;
  std::map<std::string, int64_t> floors_;
  std::string commit_note_;
  std::atomic<bool> interrupted_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

#endif  // VARNOK_POSTGRES_ENGINE_POSTGRES_ENGINE_H_
