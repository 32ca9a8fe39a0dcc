#include "sqlite_engine/transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "engine/failures.h"
#include "sqlite_engine/catalog.h"
#include "sqlite_engine/check_worker.h"
#include "sqlite_engine/sql_text.h"

namespace sqlite_engine_detail {
namespace {

constexpr char kTarget[] = "main";

// Steps of SQLite's machine between two calls of the progress watch: some
// hundreds of rows of a transfer, so a few hundred calls a second at most.
constexpr int kStepsBetweenCalls = 4096;

// The shadow tables in which FTS5 keeps a table's index and content.
constexpr std::string_view kFts5Shadows[] = {"config", "content", "data", "docsize", "idx"};
// And those in which an R*Tree keeps its nodes, and each row's and node's
// place in them.
constexpr std::string_view kRtreeShadows[] = {"node", "parent", "rowid"};

// A whole table of at most this many rows has its records checked before it
// moves, on the caller's thread: handing the check to the worker and
// waiting for it costs more than such a check (1000 tables of 300 rows,
// medians of 8 interleaved runs: 0.227 s checked beside, 0.211 s first).
constexpr int64_t kRowsCheckedFirst = 1000;

// SQLite's code for a damaged database (SQLITE_CORRUPT_VTAB: a virtual
// table's content), which a carried index that fails its module's check
// reports.
constexpr int kDamagedIndexCode = 11 | (1 << 8);

using Progress = std::function<void(int64_t)>;

// Runs `read`, which only reads FROM: its failure is FROM's (damage, an I/O
// error), but for an interrupt, which is a stop.
template <typename Read>
auto ReadingFrom(const Read& read) {
  try {
    return read();
  } catch (const Database_Exception& error) {
    if (error.code() == Database_ResultCode::Interrupt) {
      throw;
    }
    throw SourceFailure(error.message(), error.extended_code());
  }
}

// FROM's table as a transfer reads it, and the check that its rows can be
// read: what a failed transfer asks to tell a damaged FROM from a failing TO.
class SourceTable {
 public:
  SourceTable(Database& db, const std::string& schema, const std::string& table, TableShape shape)
      : db_(db), name_(Qualified(schema, table)), shape_(std::move(shape)) {}

  // The table read as stored, never through an index (a damaged index could
  // hide rows); a virtual table has no such choice.
  std::string Scan() const { return name_ + (shape_.is_virtual ? "" : " NOT INDEXED"); }
  const std::string& Name() const { return name_; }
  const TableShape& shape() const { return shape_; }

  // Reads the header of every row's record to its end, decoding no value.
  // SQLite's transfer copies records without decoding them, so a record
  // whose header claims more than it holds would reach TO damaged; this
  // finds it (SourceFailure).
  void VerifyRecords() {
    if (shape_.last_stored_column.empty() || shape_.is_virtual) {
      return;
    }
    // typeof() reads no text or blob; IS NULL reads a number at less cost.
    const std::string column = Database::QuoteIdentifier(shape_.last_stored_column);
    ReadingFrom([&] {
      return Count(db_,
                   "SELECT count(*) FROM " + Scan() + " WHERE " +
                       (shape_.last_stored_is_nullable_number ? column + " IS NULL"
                                                              : "typeof(" + column + ") = ''"));
    });
  }

  // Reads every value of `columns` of the rows in the range.
  void ReadValues(const std::string& columns, const std::string& condition, int64_t lower,
                  int64_t upper) {
    ReadingFrom([&] {
      Database_Statement read(db_, "SELECT " + columns + " FROM " + Scan() + condition);
      read.BindInt64(1, lower);
      read.BindInt64(2, upper);
      while (read.Step()) {
      }
      return 0;
    });
  }

 private:
  Database& db_;
  const std::string name_;
  const TableShape shape_;
};

// Runs `statement`, which writes the rows `first` .. `first` + `rows` - 1
// of this move; tells a refusal (GroupRefused) and a damaged FROM
// (SourceFailure, found by `reread`, which reads those rows of FROM again)
// from a failure of TO, which passes on as it is.
template <typename Reread>
void RunWrite(Database_Statement& statement, int64_t first, int64_t rows, const Reread& reread) {
  try {
    statement.Step();
    statement.Reset();
  } catch (const Database_Exception& error) {
    statement.Reset();
    if (IsRowRefusal(error)) {
      throw GroupRefused(error, first, rows);
    }
    if (error.code() != Database_ResultCode::Interrupt) {
      reread();
    }
    throw;
  }
}

int64_t ChangedRows(Database& db) {
  return Count(db, "SELECT changes()");
}

// ---------------------------------------------------------------- same table

// The steps SQLite's transfer takes per row, for the progress estimate: five
// for the record, three for each index entry (as measured; a WITHOUT ROWID
// table's key counts as an index, so its estimate runs behind).
int64_t StepsPerRow(Database& db, const std::string& table) {
  Database_Statement indexes(db, "SELECT count(*) FROM pragma_index_list(?1, ?2)");
  indexes.BindText(1, table);
  indexes.BindText(2, kTarget);
  indexes.Step();
  return 5 + 3 * indexes.ColumnInt64(0);
}

class WholeTransfer final : public TableTransfer {
 public:
  // `attached` is FROM's table as TO's connection reads it, `beside` the
  // same table on FROM's own connection.
  WholeTransfer(Database& db, CheckWorker& checker, SourceTable attached, SourceTable beside,
                std::string to_table, std::string insert_sql)
      : db_(db),
        checker_(checker),
        attached_(std::move(attached)),
        beside_(std::move(beside)),
        to_table_(std::move(to_table)),
        insert_sql_(std::move(insert_sql)) {}

  bool IsWhole() const override { return true; }

  // The span of the rowids, or the rows of a WITHOUT ROWID table's key:
  // each found without reading the table. Asked on TO's connection, whose
  // cache then holds the pages the move starts and ends on.
  std::optional<int64_t> EstimatedRows() override {
    if (attached_.shape().without_rowid || attached_.shape().rowid_name.empty()) {
      return std::nullopt;
    }
    // Two subqueries: SQLite finds a lone min() or max() of the rowid at the
    // ends of the table's tree, but scans the table for both in one select.
    const std::string rowid = attached_.shape().rowid_name;
    const std::string table = attached_.Name();
    Database_Statement ends(db_, "SELECT (SELECT max(" + rowid + ") FROM " + table +
                                     "), (SELECT min(" + rowid + ") FROM " + table + ")");
    ends.Step();
    const int64_t last = ends.ColumnInt64(0);
    const int64_t first = ends.ColumnInt64(1);
    return last >= first ? last - first + 1 : 0;
  }

  // A small table's records are checked first on TO's connection, which
  // reads them into the cache that SQLite's transfer then copies them from.
  // A larger one's are checked on FROM's own connection while SQLite moves
  // them on TO's: the check costs no time of its own.
  int64_t Move(int64_t rows, const Progress& progress) override {
    Database_Statement insert(db_, insert_sql_);
    if (rows <= kRowsCheckedFirst) {
      attached_.VerifyRecords();
      RunWrite(insert, 0, rows, [] {});
      return ChangedRows(db_);
    }
    CheckWorker::Beside check(
        checker_, [this] { beside_.VerifyRecords(); }, db_);
    try {
      const int64_t steps_per_row = StepsPerRow(db_, to_table_);
      Database_ProgressWatch watch(db_, kStepsBetweenCalls, [&](int64_t steps) {
        // A tenth below the steps' count: no more rows than have moved.
        progress(steps * 10 / (steps_per_row * 11));
      });
      RunWrite(insert, 0, rows, [] {});
    } catch (const Database_Exception& error) {
      check.ThrowFound(error.code() != Database_ResultCode::Interrupt);
      throw;
    } catch (...) {
      check.ThrowFound(false);
      throw;
    }
    check.Finish();
    return ChangedRows(db_);
  }

 private:
  Database& db_;
  CheckWorker& checker_;
  SourceTable attached_;
  SourceTable beside_;
  const std::string to_table_;
  const std::string insert_sql_;
};

// True when every declared column of both tables is paired, FROM's i-th
// with TO's i-th: then SELECT * carries each value into the column of its
// name, as the pairs ask.
bool PairsInDeclaredOrder(const TableShape& from, const TableShape& to,
                          const std::vector<std::string>& from_columns,
                          const std::vector<std::string>& to_columns) {
  if (from.has_generated_columns || to.has_generated_columns ||
      from.columns.size() != from_columns.size() || to.columns.size() != to_columns.size() ||
      from.columns.size() != to.columns.size()) {
    return false;
  }
  std::map<std::string, std::string> pairs;
  for (std::size_t i = 0; i < from_columns.size(); ++i) {
    pairs.emplace(from_columns[i], to_columns[i]);
  }
  for (std::size_t i = 0; i < from.columns.size(); ++i) {
    const auto pair = pairs.find(from.columns[i]);
    if (pair == pairs.end() || pair->second != to.columns[i]) {
      return false;
    }
  }
  return true;
}

// Whether SQLite will run `insert_sql` as its transfer: its program then
// copies each record as stored (RowData), which no other INSERT ... SELECT
// does. SQLite decides that from everything that makes two tables store rows
// alike, TO's indexes and triggers included, so it is asked, not guessed.
bool SqliteTransfersAsStored(Database& db, const std::string& insert_sql) {
  Database_Statement program(db, "EXPLAIN " + insert_sql);
  while (program.Step()) {
    if (program.ColumnText(1) == "RowData") {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- virtual tables carried

// A table whose documents live elsewhere (content='other') indexes that
// table's rowids, which the copy may not keep; contentless (content='') and
// ordinary FTS5 tables carry their index exactly.
bool HasExternalContent(const std::string& arguments) {
  for (std::size_t at = arguments.find("content"); at != std::string::npos;
       at = arguments.find("content", at + 1)) {
    const std::size_t end = at + 7;
    const bool word_starts =
        at == 0 ||
        !(std::isalnum(static_cast<unsigned char>(arguments[at - 1])) || arguments[at - 1] == '_');
    if (!word_starts ||
        (end < arguments.size() &&
         (std::isalnum(static_cast<unsigned char>(arguments[end])) || arguments[end] == '_'))) {
      continue;
    }
    std::size_t value = arguments.find_first_not_of(' ', end);
    if (value == std::string::npos || arguments[value] != '=') {
      continue;
    }
    value = arguments.find_first_not_of(' ', value + 1);
    const bool empty_string = value != std::string::npos && value + 1 < arguments.size() &&
                              (arguments[value] == '\'' || arguments[value] == '"') &&
                              arguments[value + 1] == arguments[value];
    if (!empty_string) {
      return true;
    }
  }
  return false;
}

bool IsRtree(const std::string& module) {
  return module == "rtree" || module == "rtree_i32";
}

// The shadow tables in which a module that the copy carries as stored keeps
// a table's index and content; none for any other module.
std::vector<std::string_view> CarriedShadows(const std::string& module) {
  if (module == "fts5") {
    return {std::begin(kFts5Shadows), std::end(kFts5Shadows)};
  }
  if (IsRtree(module)) {
    return {std::begin(kRtreeShadows), std::end(kRtreeShadows)};
  }
  return {};
}

std::vector<std::string> ShadowSuffixes(const TableList& tables, const std::string& table,
                                        const std::string& module) {
  const std::set<std::string> shadow = tables.Shadows();
  std::vector<std::string> suffixes;
  for (const std::string_view suffix : CarriedShadows(module)) {
    if (shadow.contains(table + "_" + std::string(suffix))) {
      suffixes.emplace_back(suffix);
    }
  }
  return suffixes;
}

// The bytes of an R*Tree's nodes, as its root node holds them. The module
// sizes the nodes when the table is created (from the page size) and then
// reads and writes nodes of that size only: nodes of another size would be
// damage to TO's table. Nothing when the table has no root node.
std::optional<int64_t> RtreeNodeBytes(Database& db, const std::string& schema,
                                      const std::string& table) {
  Database_Statement root(
      db, "SELECT length(data) FROM " + Qualified(schema, table + "_node") + " WHERE nodeno = 1");
  if (!root.Step()) {
    return std::nullopt;
  }
  return root.ColumnInt64(0);
}

// What the module itself finds wrong with TO's carried R*Tree (its cells
// against the rowid and parent tables, each node within its parent's
// bounds); empty when nothing. The index came from FROM as stored, so a
// finding is FROM's damage.
std::string RtreeFindings(Database& db, const std::string& table) {
  Database_Statement check(db, "SELECT rtreecheck(?1, ?2)");
  check.BindText(1, kTarget);
  check.BindText(2, table);
  check.Step();
  const std::string_view found = check.ColumnText(0);
  if (found == "ok") {
    return {};
  }
  // One finding a line: on one line, "; " between them.
  std::string line;
  for (std::size_t at = 0; at < found.size();) {
    const std::size_t end = std::min(found.find('\n', at), found.size());
    if (end > at) {
      line += (line.empty() ? "" : "; ") + std::string(found.substr(at, end - at));
    }
    at = end + 1;
  }
  return line;
}

// The same virtual table in FROM and TO, of a module whose index the copy
// carries: the same columns and the same module arguments (for FTS5 its
// tokenizer, prefixes, detail, column sizes, its own or no content; for an
// R*Tree its dimensions, its auxiliary columns and the size of its nodes).
// Its shadow tables are then copied as stored: the index the module built in
// FROM is the one it would build again in TO, term for term or box for box,
// rowid for rowid, and no row is indexed again.
class IndexCarry final : public TableTransfer {
 public:
  IndexCarry(Database& db, std::string source, std::string from_table, std::string to_table,
             std::vector<std::string> suffixes, bool rtree)
      : db_(db),
        source_(std::move(source)),
        from_table_(std::move(from_table)),
        to_table_(std::move(to_table)),
        suffixes_(std::move(suffixes)),
        rtree_(rtree) {}

  bool IsWhole() const override { return true; }

  // FTS5 writes what it holds in memory at every savepoint, and the copy
  // opens one before each move: by then the module has written the
  // truncation out, and nothing of the copy touches the table through the
  // module again before the commit, so its index stays as copied. An R*Tree
  // holds no node in memory between two statements.
  //
  // SQL may not write shadow tables on a defended connection (defences.h):
  // these statements, the tool's own, are the one place it lifts that.
  int64_t Move(int64_t rows, const Progress& progress) override {
    {
      Database_ProgressWatch watch(db_, kStepsBetweenCalls,
                                   [&](int64_t steps) { progress(std::min(rows, steps / 8)); });
      const Database_DefensiveLift own_statements(db_);
      for (const std::string& suffix : suffixes_) {
        const std::string to = Qualified(kTarget, to_table_ + "_" + suffix);
        const std::string from = Qualified(source_, from_table_ + "_" + suffix);
        Database_Statement empty(db_, "DELETE FROM " + to);
        RunWrite(empty, 0, rows, [] {});
        Database_Statement copy(db_, "INSERT INTO " + to + " SELECT * FROM " + from);
        RunWrite(copy, 0, rows,
                 [&] { ReadingFrom([&] { return Count(db_, "SELECT count(*) FROM " + from); }); });
      }
    }
    if (rtree_) {
      if (const std::string found = RtreeFindings(db_, to_table_); !found.empty()) {
        throw SourceFailure("its R*Tree index is damaged: " + found, kDamagedIndexCode);
      }
    }
    return rows;
  }

 private:
  Database& db_;
  const std::string source_;
  const std::string from_table_;
  const std::string to_table_;
  const std::vector<std::string> suffixes_;
  const bool rtree_;
};

std::unique_ptr<TableTransfer> PlanIndexCarry(Database& db, const std::string& source,
                                              const TableList& source_tables,
                                              const TableList& target_tables,
                                              const TableShape& from, const std::string& from_table,
                                              const TableShape& to, const std::string& to_table) {
  const std::string module = ModuleName(from.module_arguments);
  if (CarriedShadows(module).empty() || from.module_arguments != to.module_arguments ||
      (module == "fts5" && HasExternalContent(from.module_arguments))) {
    return nullptr;
  }
  std::vector<std::string> suffixes = ShadowSuffixes(source_tables, from_table, module);
  if (suffixes.empty() || suffixes != ShadowSuffixes(target_tables, to_table, module)) {
    return nullptr;
  }
  const bool rtree = IsRtree(module);
  if (rtree) {
    const std::optional<int64_t> node_bytes = RtreeNodeBytes(db, source, from_table);
    if (!node_bytes || node_bytes != RtreeNodeBytes(db, kTarget, to_table)) {
      return nullptr;
    }
  }
  return std::make_unique<IndexCarry>(db, source, from_table, to_table, std::move(suffixes), rtree);
}

// ---------------------------------------------------------------- rowid ranges

// One INSERT ... SELECT per batch, the batch's rows found by their rowids:
// the next `rows` rowids above the last one moved. SQLite seeks to the first
// of them, so a batch deep in the table costs what the first one cost, and
// every value goes from FROM's record into TO's without leaving SQLite.
class RangeTransfer final : public TableTransfer {
 public:
  RangeTransfer(Database& db, SourceTable source, const std::string& rowid,
                const std::string& to_table, const std::vector<ScanColumn>& from_columns,
                const std::vector<std::string>& to_columns)
      : db_(db),
        source_(std::move(source)),
        rowid_(rowid),
        from_columns_(SelectList(from_columns)),
        insert_head_("INSERT INTO " + Qualified(kTarget, to_table) + " (" + JoinQuoted(to_columns) +
                     ") SELECT " + from_columns_ + " FROM ") {}

  bool IsWhole() const override { return false; }

  int64_t Move(int64_t rows, const Progress&) override {
    const std::string range = Range();
    // Plain names, not a structured binding: the lambda below captures
    // `upper`, which clang before version 16 refuses for a binding.
    const std::pair<int64_t, int64_t> next = NextRange(range, rows);
    const int64_t upper = next.first;
    const int64_t count = next.second;
    if (count == 0) {
      return 0;
    }
    Database_Statement& insert = Prepared(inserts_, insert_head_ + source_.Scan() + range +
                                                         " ORDER BY " + rowid_);
    insert.BindInt64(1, lower_);
    insert.BindInt64(2, upper);
    RunWrite(insert, 0, count, [&] { source_.ReadValues(from_columns_, range, lower_, upper); });
    lower_ = upper;
    started_ = true;
    return count;
  }

 private:
  // A batch's statements, prepared once for the first batch and once for
  // all the others: a wide table's INSERT costs more to prepare than a
  // batch of its rows costs to move.
  struct Statements {
    std::optional<Database_Statement> first;
    std::optional<Database_Statement> later;
  };
  Database_Statement& Prepared(Statements& statements, const std::string& sql) {
    std::optional<Database_Statement>& statement = started_ ? statements.later : statements.first;
    if (!statement) {
      statement.emplace(db_, sql);
    } else {
      statement->Reset();
    }
    return *statement;
  }

  // The first batch starts at the smallest rowid there can be, and each
  // later one above the last rowid moved.
  std::string Range() const {
    return " WHERE " + rowid_ + (started_ ? " > ?1" : " >= ?1") + " AND " + rowid_ + " <= ?2";
  }

  // The last rowid of the next `rows` rows and their number.
  std::pair<int64_t, int64_t> NextRange(const std::string& range, int64_t rows) {
    return ReadingFrom([&] {
      Database_Statement& next =
          Prepared(ranges_, "SELECT max(r), count(*) FROM (SELECT " + rowid_ + " AS r FROM " +
                                source_.Scan() + range + " ORDER BY " + rowid_ + " LIMIT ?3)");
      next.BindInt64(1, lower_);
      next.BindInt64(2, std::numeric_limits<int64_t>::max());
      next.BindInt64(3, rows);
      next.Step();
      const std::pair<int64_t, int64_t> found{next.ColumnInt64(0), next.ColumnInt64(1)};
      next.Reset();
      return found;
    });
  }

  Database& db_;
  SourceTable source_;
  const std::string rowid_;
  const std::string from_columns_;
  const std::string insert_head_;
  int64_t lower_ = std::numeric_limits<int64_t>::min();
  bool started_ = false;
  Statements inserts_;
  Statements ranges_;
};

// Whether the computed columns read nothing but the row they are computed
// on, so that computing them on TO's connection gives what FROM's would: a
// subquery could name a table that TO has too, and a function of the
// connection's state (changes(), say) would tell of TO's.
bool ReadsOnlyItsRow(Database& db, const std::string& source, const std::string& table,
                     const std::vector<ScanColumn>& columns) {
  Database_StatementReads reads;
  try {
    reads = ReadsOf(db, "SELECT " + SelectList(columns) + " FROM " + Qualified(source, table));
  } catch (const Database_Exception&) {
    return false;
  }
  const bool own_row = std::all_of(reads.tables.begin(), reads.tables.end(), [&](const auto& read) {
    return read.first == source && read.second == table;
  });
  const bool stateless =
      std::none_of(reads.functions.begin(), reads.functions.end(), [](const std::string& function) {
        return function == "changes" || function == "total_changes" ||
               function == "last_insert_rowid";
      });
  return reads.selects == 1 && own_row && stateless;
}

}  // namespace

std::unique_ptr<TableTransfer> PlanTransfer(
    Database& db, const std::string& source, const SchemaCatalog& source_catalog,
    const SchemaCatalog& target_catalog, Database& source_connection, CheckWorker& checker,
    const std::string& from_table, const std::vector<ScanColumn>& from_columns,
    const std::string& to_table, const std::vector<std::string>& to_columns) {
  TableShape from = ReadShape(db, source, from_table, source_catalog);
  const TableShape to = ReadShape(db, kTarget, to_table, target_catalog);
  if (!from.exists || !to.exists || from_columns.empty()) {
    return nullptr;
  }
  std::vector<std::string> names;
  bool computed = false;
  for (const ScanColumn& column : from_columns) {
    names.push_back(column.column);
    computed = computed || !column.expression.empty();
  }
  if (computed && !ReadsOnlyItsRow(db, source, from_table, from_columns)) {
    return nullptr;
  }
  const bool same_columns = !computed && PairsInDeclaredOrder(from, to, names, to_columns);
  if (same_columns && !from.is_virtual && !to.is_virtual) {
    const std::string insert_sql = "INSERT INTO " + Qualified(kTarget, to_table) +
                                   " SELECT * FROM " + Qualified(source, from_table);
    if (SqliteTransfersAsStored(db, insert_sql)) {
      return std::make_unique<WholeTransfer>(
          db, checker, SourceTable(db, source, from_table, from),
          SourceTable(source_connection, "main", from_table, from), to_table, insert_sql);
    }
  }
  if (same_columns && from.is_virtual && to.is_virtual) {
    if (auto carry = PlanIndexCarry(db, source, source_catalog.list(), target_catalog.list(), from,
                                    from_table, to, to_table)) {
      return carry;
    }
  }
  std::string rowid = from.rowid_name;
  if (from.is_virtual) {
    // Of the virtual tables, FTS5 finds rows by rowid range; others may
    // answer each range by scanning the whole table.
    rowid = ModuleName(from.module_arguments) == "fts5" ? "rowid" : "";
  }
  if (rowid.empty()) {
    return nullptr;
  }
  return std::make_unique<RangeTransfer>(db, SourceTable(db, source, from_table, std::move(from)),
                                         rowid, to_table, from_columns, to_columns);
}

}  // namespace sqlite_engine_detail
