#include "sqlite_engine/sqlite_engine.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

#include "engine/failures.h"
#include "sqlite_engine/catalog.h"
#include "sqlite_engine/sql_text.h"
#include "sqlite_engine/transfer.h"

using sqlite_engine_detail::Count;
using sqlite_engine_detail::EqualIgnoringAsciiCase;
using sqlite_engine_detail::JoinQuoted;
using sqlite_engine_detail::Qualified;
using sqlite_engine_detail::ReadTableShape;
using sqlite_engine_detail::SelectList;

namespace {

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
// 6 MiB keeps the peak at about 28 MiB with the PostgreSQL client library
// loaded (8 MiB: 32 MiB, and no faster at 5M rows; 16 MiB: 45 MiB).
constexpr int64_t kCopyCacheKib = 6 * 1024;

// ---------------------------------------------------------------- SQL text

// "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)" for `rows` rows.
std::string InsertSql(const std::string& table, const std::vector<std::string>& columns, int rows) {
  std::string row = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    row += i == 0 ? "?" : ", ?";
  }
  row += ")";
  std::string sql =
      "INSERT INTO " + Database::QuoteIdentifier(table) + " (" + JoinQuoted(columns) + ") VALUES ";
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
// FROM's columns as a scan of columns that computes none.
std::vector<ScanColumn> ColumnsOf(const std::vector<std::string>& names) {
  std::vector<ScanColumn> columns;
  for (const std::string& name : names) {
    columns.push_back({name, ""});
  }
  return columns;
}

std::string TableScan(const std::string& schema, const std::string& table) {
  return Qualified(schema, table) + " NOT INDEXED";
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

// ---------------------------------------------------------------- inspection

// ANALYZE's statistics describe a file's indexes, not its records: they are
// neither reported, emptied nor copied.
bool IsStatisticsTable(std::string_view table) {
  return table == "sqlite_stat1" || table == "sqlite_stat2" || table == "sqlite_stat3" ||
         table == "sqlite_stat4";
}

// A rowid table's one primary-key column declared exactly INTEGER is the
// rowid itself: a row that leaves it out gets the next free value.
bool IsRowidAlias(const std::string& type, int key_columns, bool without_rowid) {
  return !without_rowid && key_columns == 1 && EqualIgnoringAsciiCase(type, "INTEGER");
}

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

// The rules of a schema's tables, from its catalog, and what concerns every
// table (which have foreign keys, which have triggers) asked once for all of
// them.
class RulesReader {
 public:
  RulesReader(Database& db, const sqlite_engine_detail::SchemaCatalog& catalog)
      : catalog_(catalog) {
    // A trigger's table as SQLite matches it: in any ASCII letter case.
    Database_Statement triggers(db, "SELECT tbl_name FROM sqlite_master WHERE type = 'trigger'");
    while (triggers.Step()) {
      triggered_.insert(AsciiLowerCase(triggers.ColumnText(0)));
    }
    Database_Statement keys(db,
                            "SELECT DISTINCT m.name FROM sqlite_master AS m "
                            "JOIN pragma_foreign_key_list(m.name, 'main') AS k "
                            "WHERE m.type = 'table'");
    while (keys.Step()) {
      with_foreign_keys_.insert(AsciiLowerCase(keys.ColumnText(0)));
    }
  }

  TableRules Read(const std::string& table) const {
    TableRules rules;
    const sqlite_engine_detail::ListedTable* listed = catalog_.list().Find(table);
    const bool without_rowid = listed != nullptr && listed->without_rowid;
    const sqlite_engine_detail::SchemaCatalog::Table* entry = catalog_.Find(table);
    static const std::vector<sqlite_engine_detail::ColumnInfo> kNone;
    const std::vector<sqlite_engine_detail::ColumnInfo>& columns =
        entry != nullptr ? entry->columns : kNone;
    int key_columns = 0;
    for (const sqlite_engine_detail::ColumnInfo& column : columns) {
      key_columns += column.key_position > 0 ? 1 : 0;
    }
    // hidden is 2 for a VIRTUAL generated column, 3 for a STORED one; 1 marks
    // a virtual table's hidden column.
    for (const sqlite_engine_detail::ColumnInfo& column : columns) {
      if (column.hidden == 2 || column.hidden == 3) {
        rules.generated_columns.insert(column.name);
        continue;
      }
      const bool in_key = column.key_position > 0;
      const bool not_null = column.not_null || (without_rowid && in_key);
      const bool fills_itself = in_key && IsRowidAlias(column.type, key_columns, without_rowid);
      if (column.hidden == 0 && not_null && !column.has_default && !fills_itself) {
        rules.required_columns.insert(column.name);
      }
    }
    rules.has_triggers = triggered_.contains(AsciiLowerCase(table));
    rules.has_foreign_keys = with_foreign_keys_.contains(AsciiLowerCase(table));
    return rules;
  }

 private:
  const sqlite_engine_detail::SchemaCatalog& catalog_;
  std::set<std::string> triggered_;
  std::set<std::string> with_foreign_keys_;
};

// A read transaction around questions asked of many tables, when none is
// open: one lock of the file (and one look for a journal left behind by a
// crash) for all of them, not one per statement, and every answer of the
// same state of the file.
class ReadingAtOnce {
 public:
  explicit ReadingAtOnce(Database& db) {
    if (!db.InTransaction()) {
      read_.emplace(db);
    }
  }

 private:
  std::optional<Database_Transaction> read_;
};

// ---------------------------------------------------------------- rows

// Writes the rows of one table into TO, many rows per statement. The rows of
// a batch are known in advance, so whole groups go through the many-row
// statement and the rest of the batch row by row.
class RowInserter final : public RowWriter {
 public:
  RowInserter(Database& to, const std::string& table, const std::vector<std::string>& columns)
      : columns_(static_cast<int>(columns.size())),
        group_(std::clamp(kParameterLimit / columns_, 1, kRowsPerInsert)),
        many_(to, InsertSql(table, columns, group_)),
        one_(to, InsertSql(table, columns, 1)) {}

  // Moves `rows` rows of `reader` into TO. Returns the rows read, fewer than
  // `rows` only when the reader ended.
  // A failure to read FROM throws SourceFailure; a group of rows that TO
  // refuses throws GroupRefused.
  int64_t Write(Database_Statement& reader, int64_t rows) override {
    return WriteFrom(reader, 0, rows);
  }

  int64_t WriteFrom(Database_Statement& reader, int first_column, int64_t rows) override {
    int64_t read = 0;
    for (; read + group_ <= rows; read += group_) {
      for (int row = 0; row < group_; ++row) {
        if (!StepSource(reader)) {
          return read + row;
        }
        Bind(many_, row * columns_, reader, first_column);
      }
      Run(many_, read, group_);
    }
    for (; read < rows; ++read) {
      if (!StepSource(reader)) {
        return read;
      }
      Bind(one_, 0, reader, first_column);
      Run(one_, read, 1);
    }
    return read;
  }

  void WriteOne(const Database_Statement& source, int first_column) override {
    for (int column = 0; column < columns_; ++column) {
      one_.BindColumn(column + 1, source, first_column + column);
    }
    try {
      one_.Step();
    } catch (...) {
      one_.Reset();
      throw;
    }
    one_.Reset();
  }

 private:
  void Bind(Database_Statement& insert, int first_parameter, const Database_Statement& row,
            int first_column) {
    for (int column = 0; column < columns_; ++column) {
      insert.BindColumn(first_parameter + column + 1, row, first_column + column);
    }
  }
  static void Run(Database_Statement& insert, int64_t first, int64_t rows) {
    try {
      insert.Step();
    } catch (const Database_Exception& error) {
      insert.Reset();
      if (IsRowRefusal(error)) {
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

// ---------------------------------------------------------------- indexes

// See SqliteEngine::MayKeepFewerRows.
bool MayKeepFewerRowsOf(Database& db, const std::string& schema, const std::string& table) {
  Database_Statement definition(db, "SELECT sql FROM " +
                                               Qualified(schema, "sqlite_master") +
                                               " WHERE type = 'table' AND name = ?1");
  definition.BindText(1, table);
  if (!definition.Step() || definition.ColumnType(0) != Database_Statement::Text) {
    return true;
  }
  const std::string_view sql = definition.ColumnText(0);
  if (ContainsIgnoringAsciiCase(sql, "IGNORE") || ContainsIgnoringAsciiCase(sql, "REPLACE")) {
    return true;
  }
  // A trigger's table as SQLite matches it: in any ASCII letter case.
  Database_Statement triggers(
      db,
      "SELECT tbl_name FROM " + Qualified(schema, "sqlite_master") + " WHERE type = 'trigger'");
  while (triggers.Step()) {
    if (EqualIgnoringAsciiCase(triggers.ColumnText(0), table)) {
      return true;
    }
  }
  return false;
}

// The texts of the triggers and views: what they name keeps an index.
std::vector<std::string> TriggerAndViewTexts(Database& to, const char* types) {
  std::vector<std::string> texts;
  Database_Statement users(to, std::string("SELECT sql FROM sqlite_master WHERE type IN (") +
                                   types + ") AND sql IS NOT NULL");
  while (users.Step()) {
    texts.emplace_back(users.ColumnText(0));
  }
  return texts;
}

bool NamedByAny(const std::vector<std::string>& texts, const std::string& name) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return ContainsIgnoringAsciiCase(text, name);
  });
}

// The table's INTEGER PRIMARY KEY column (its rowid under a name), or
// nothing: a WITHOUT ROWID table has none.
std::optional<std::string> RowidAliasOf(Database& to, const std::string& table) {
  Database_Statement listed(to, "SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
  listed.BindText(1, table);
  if (!listed.Step() || listed.ColumnInt64(0) != 0) {
    return std::nullopt;
  }
  Database_Statement columns(to, "SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0");
  columns.BindText(1, table);
  std::optional<std::string> alias;
  int key_columns = 0;
  while (columns.Step()) {
    ++key_columns;
    if (EqualIgnoringAsciiCase(columns.ColumnText(1), "INTEGER")) {
      alias = std::string(columns.ColumnText(0));
    }
  }
  return key_columns == 1 ? alias : std::nullopt;
}

// The key of a UNIQUE index as its duplicates are found again: each column
// with the collation the index compares it by. Nothing when a key column is
// an expression (or the rowid), which a query of the table could not group
// exactly as the index does.
std::optional<std::vector<SqliteEngine::KeyColumn>> PlainKeyOf(Database& to,
                                                               const std::string& index) {
  Database_Statement key(to,
                         "SELECT cid, name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 "
                         "ORDER BY seqno");
  key.BindText(1, index);
  std::vector<SqliteEngine::KeyColumn> columns;
  while (key.Step()) {
    if (key.ColumnInt64(0) < 0 || key.ColumnType(1) != Database_Statement::Text) {
      return std::nullopt;
    }
    columns.push_back({std::string(key.ColumnText(1)), std::string(key.ColumnText(2))});
  }
  if (columns.empty()) {
    return std::nullopt;
  }
  return columns;
}

// The tables that a foreign key references: their unique indexes are the
// keys' parents, which SQLite needs while it checks a key.
std::vector<std::string> ReferencedTables(Database& to) {
  std::vector<std::string> parents;
  Database_Statement keys(to,
                          "SELECT DISTINCT k.\"table\" FROM sqlite_master AS m "
                          "JOIN pragma_foreign_key_list(m.name) AS k WHERE m.type = 'table'");
  while (keys.Step()) {
    parents.emplace_back(keys.ColumnText(0));
  }
  return parents;
}

// The indexes that the copy drops and builds again: every index of a filled
// table that CREATE INDEX made without UNIQUE. Filling a table and building
// its index once costs far less than keeping a random-key index up to date
// row by row. Constraint indexes stay (they decide which rows TO accepts, and
// SQLite cannot drop them), and so does an index that a trigger or a view
// names (INDEXED BY would fail without it): a mention in their text, in any
// letter case, keeps it.
//
// A UNIQUE index of CREATE UNIQUE INDEX goes too, unless `keep_unique`, when
// every row it would refuse can be named once the rows are in: a whole
// index (not partial) over plain columns, of a table whose rowid has a
// column's name (the rows' names) and that no trigger names (a trigger's
// upsert or OR IGNORE relies on the index while the rows arrive), no foreign
// key references, and whose definition ignores or replaces no row (which
// rows stay then depends on the index refusing each as it comes).
std::vector<SqliteEngine::StoredIndex> RebuildableIndexes(Database& to,
                                                          const std::set<std::string>& tables,
                                                          bool keep_unique) {
  const std::vector<std::string> triggers = TriggerAndViewTexts(to, "'trigger'");
  const std::vector<std::string> named_by = TriggerAndViewTexts(to, "'trigger', 'view'");
  const std::vector<std::string> parents = ReferencedTables(to);
  std::vector<SqliteEngine::StoredIndex> indexes;
  Database_Statement candidates(to,
                                "SELECT m.name, m.tbl_name, m.sql, l.\"unique\", l.partial "
                                "FROM sqlite_master AS m "
                                "JOIN pragma_index_list(m.tbl_name) AS l ON l.name = m.name "
                                "WHERE m.type = 'index' AND m.sql IS NOT NULL "
                                "AND l.origin = 'c' ORDER BY m.rowid");
  while (candidates.Step()) {
    SqliteEngine::StoredIndex index{std::string(candidates.ColumnText(0)),
                                    std::string(candidates.ColumnText(2))};
    const std::string table(candidates.ColumnText(1));
    if (!tables.contains(table) || NamedByAny(named_by, index.name)) {
      continue;
    }
    if (candidates.ColumnInt64(3) != 0) {
      if (keep_unique || candidates.ColumnInt64(4) != 0 || NamedByAny(triggers, table) ||
          MayKeepFewerRowsOf(to, "main", table) ||
          std::any_of(parents.begin(), parents.end(), [&](const std::string& parent) {
            return EqualIgnoringAsciiCase(parent, table);
          })) {
        continue;
      }
      std::optional<std::string> rowid = RowidAliasOf(to, table);
      std::optional<std::vector<SqliteEngine::KeyColumn>> key = PlainKeyOf(to, index.name);
      if (!rowid || !key) {
        continue;
      }
      index.unique = SqliteEngine::UniqueKey{table, std::move(*rowid), std::move(*key)};
    }
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// SQLite's own words for a row that the index refuses, as an INSERT would
// have met them: "UNIQUE constraint failed: t.a, t.b".
std::string UniqueFailure(const SqliteEngine::UniqueKey& key) {
  std::string columns;
  for (const SqliteEngine::KeyColumn& column : key.columns) {
    columns += (columns.empty() ? "" : ", ") + key.table + "." + column.name;
  }
  return "UNIQUE constraint failed: " + columns;
}

// Every row of `key`'s table whose key another row shares, as the index
// compares keys (its collations; rows with a NULL in the key are never
// duplicates), named by the rowid's column, in the key's order: at most
// `most` of them.
std::vector<std::string> DuplicatedKeyRows(Database& to, const SqliteEngine::UniqueKey& key,
                                           std::size_t most) {
  std::string grouped;
  std::string ordered;
  std::string not_null;
  std::string joined;
  for (const SqliteEngine::KeyColumn& column : key.columns) {
    const std::string name = Database::QuoteIdentifier(column.name);
    const std::string collate = " COLLATE " + Database::QuoteIdentifier(column.collation);
    grouped += (grouped.empty() ? "" : ", ") + name + collate;
    ordered += "t." + name + collate + ", ";
    not_null += (not_null.empty() ? "" : " AND ") + name + " IS NOT NULL";
    joined += std::string(joined.empty() ? "" : " AND ") + "t." + name + " = d." + name + collate;
  }
  const std::string table = Qualified("main", key.table);
  const std::string rowid = Database::QuoteIdentifier(key.rowid_column);
  Database_Statement rows(to, "WITH d AS (SELECT " + grouped + " FROM " + table + " WHERE " +
                                  not_null + " GROUP BY " + grouped +
                                  " HAVING count(*) > 1) SELECT t." + rowid + " FROM " + table +
                                  " AS t JOIN d ON " + joined + " ORDER BY " + ordered + "t." +
                                  rowid + " LIMIT " + std::to_string(most));
  std::vector<std::string> names;
  while (rows.Step()) {
    names.push_back(std::to_string(rows.ColumnInt64(0)));
  }
  return names;
}

}  // namespace

// ---------------------------------------------------------------- counters

// sqlite_sequence holds one counter per AUTOINCREMENT table, and SQLite has
// raised TO's counters while the rows were copied. Appending FROM's rows
// would give a table two counters; keeping only TO's would let new rows reuse
// the ids of rows deleted in FROM. So each FROM counter is merged into the
// counter of the TO table that received its rows: the larger value wins, and
// a row is added only for a table that has none yet. Counters of tables whose
// rows were not copied are dropped.
class SqliteEngine::Counters {
 public:
  explicit Counters(Database& to)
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

// ---------------------------------------------------------------- connection settings

// TO's page cache is a setting of this connection only (never the file's
// default): it is raised for the copy and put back afterwards.
class SqliteEngine::CopyCache {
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

// ---------------------------------------------------------------- planning

// The catalogs of FROM (attached) and of TO on TO's connection, for the
// transfers planned one table after another: read once, and again only when
// either schema changed since (SQLite's schema version says so).
class SqliteEngine::PlanningTables {
 public:
  // `target` is main's catalog as it is now; `from` is the engine of FROM's
  // own connection, whose catalog serves when it is of the schema version
  // that FROM attached has: the same file in the same state.
  PlanningTables(Database& db, const std::string& source, SqliteEngine& from,
                 std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> target)
      : source_version_query_(db, VersionQuery(source)),
        target_version_query_(db, VersionQuery("main")),
        source_version_(Version(source_version_query_)),
        target_version_(Version(target_version_query_)),
        source_(SourceCatalog(db, source, from, source_version_)),
        target_(std::move(target)) {}

  // Whether neither schema changed since the catalogs were read.
  bool Current() {
    return Version(source_version_query_) == source_version_ &&
           Version(target_version_query_) == target_version_;
  }
  const sqlite_engine_detail::SchemaCatalog& source() const { return *source_; }
  const sqlite_engine_detail::SchemaCatalog& target() const { return *target_; }

 private:
  static std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> SourceCatalog(
      Database& db, const std::string& source, SqliteEngine& from, int64_t version) {
    std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> read = from.Catalog();
    if (from.catalog_version_ == version) {
      return read;
    }
    return std::make_shared<const sqlite_engine_detail::SchemaCatalog>(db, source);
  }
  static std::string VersionQuery(const std::string& schema) {
    return "PRAGMA " + Database::QuoteIdentifier(schema) + ".schema_version";
  }
  static int64_t Version(Database_Statement& query) {
    query.Reset();
    query.Step();
    const int64_t version = query.ColumnInt64(0);
    query.Reset();
    return version;
  }

  Database_Statement source_version_query_;
  Database_Statement target_version_query_;
  const int64_t source_version_;
  const int64_t target_version_;
  const std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> source_;
  const std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> target_;
};

// ---------------------------------------------------------------- the engine

// FROM's schema on TO's connection while the copy reads it there.
constexpr char kDirectSourceSchema[] = "varnok_from";

bool IsAttached(Database& db, const std::string& schema) {
  Database_Statement list(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1");
  list.BindText(1, schema);
  return list.Step();
}

SqliteEngine::SqliteEngine(Database& database) : SqliteEngine(database, "main", false) {}

SqliteEngine::SqliteEngine(Database& database, std::string schema, bool attached)
    : database_(database), schema_(std::move(schema)), attached_(attached) {}

SqliteEngine::~SqliteEngine() {
  AbandonWrite();
  EndRead();
  EndDirectReading();
  if (reading_for_ != nullptr) {
    reading_for_->EndDirectReading();
  }
  if (attached_) {
    database_.Detach(schema_);
  }
}

void SqliteEngine::EndDirectReading() noexcept {
  check_worker_.reset();
  direct_source_.clear();
  direct_source_connection_ = nullptr;
  direct_source_engine_ = nullptr;
  planning_tables_.reset();
  if (direct_engine_ != nullptr) {
    direct_engine_->reading_for_ = nullptr;
    direct_engine_ = nullptr;
  }
}

std::unique_ptr<ConversionEngine> SqliteEngine::ReadDirectly(ConversionEngine& source) {
  auto* sqlite_source = dynamic_cast<SqliteEngine*>(&source);
  if (sqlite_source == nullptr || sqlite_source->attached_ ||
      IsAttached(database_, kDirectSourceSchema)) {
    return nullptr;
  }
  const std::string path = sqlite_source->database_.FilePath();
  if (path.empty()) {
    return nullptr;
  }
  try {
    database_.AttachReadOnly(path, kDirectSourceSchema);
  } catch (const Database_Exception&) {
    // FROM is then read on its own connection, which reports what fails.
    return nullptr;
  }
  direct_source_ = kDirectSourceSchema;
  direct_source_connection_ = &sqlite_source->database_;
  direct_source_engine_ = sqlite_source;
  check_worker_ = std::make_unique<sqlite_engine_detail::CheckWorker>(sqlite_source->database_);
  std::unique_ptr<SqliteEngine> direct(
      new SqliteEngine(database_, kDirectSourceSchema, /*attached=*/true));
  direct->reading_for_ = this;
  direct_engine_ = direct.get();
  return direct;
}

std::unique_ptr<TableTransfer> SqliteEngine::TransferRows(
    const std::string& from_table, const std::vector<ScanColumn>& from_columns,
    const std::string& to_table, const std::vector<std::string>& to_columns) {
  if (direct_source_.empty() || !database_.InTransaction()) {
    return nullptr;
  }
  // Lists that are current were read of FROM attached, and FROM was not
  // detached since: its schema version still reads.
  if (!planning_tables_ || !planning_tables_->Current()) {
    planning_tables_.reset();
    if (!IsAttached(database_, direct_source_)) {
      return nullptr;
    }
    planning_tables_ = std::make_unique<PlanningTables>(database_, direct_source_,
                                                        *direct_source_engine_, Catalog());
  }
  return sqlite_engine_detail::PlanTransfer(
      database_, direct_source_, planning_tables_->source(), planning_tables_->target(),
      *direct_source_connection_, *check_worker_, from_table, from_columns, to_table, to_columns);
}

// The version is read first: a catalog read after it is never older than
// the version it is kept with.
std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> SqliteEngine::Catalog() {
  const ReadingAtOnce snapshot(database_);
  const int64_t version = sqlite_engine_detail::SchemaVersion(database_, schema_);
  if (!catalog_ || version != catalog_version_) {
    catalog_.reset();
    catalog_ = std::make_shared<const sqlite_engine_detail::SchemaCatalog>(database_, schema_);
    catalog_version_ = version;
  }
  return catalog_;
}

// The columns a row holds: those of pragma_table_info, which leaves out the
// hidden and the generated ones.
SchemaMap SqliteEngine::ReadSchema() {
  const ReadingAtOnce snapshot(database_);
  const std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> catalog = Catalog();
  const std::set<std::string> shadow = catalog->list().Shadows();
  SchemaMap schema;
  for (const sqlite_engine_detail::SchemaCatalog::Table& table : catalog->tables()) {
    if (shadow.contains(table.name) || IsStatisticsTable(table.name)) {
      continue;
    }
    std::set<std::string>& names = schema[table.name];
    for (const sqlite_engine_detail::ColumnInfo& column : table.columns) {
      if (column.hidden == 0) {
        names.insert(column.name);
      }
    }
  }
  return schema;
}

SchemaRules SqliteEngine::ReadRules(const SchemaMap& schema) {
  const ReadingAtOnce snapshot(database_);
  const std::shared_ptr<const sqlite_engine_detail::SchemaCatalog> catalog = Catalog();
  const RulesReader reader(database_, *catalog);
  SchemaRules rules;
  for (const auto& entry : schema) {
    rules[entry.first] = reader.Read(entry.first);
  }
  return rules;
}

CounterTable SqliteEngine::CountersTable() const {
  return {std::string(kSequenceTable), "name", "seq"};
}

std::map<std::string, int64_t> SqliteEngine::ReadCounters() {
  std::map<std::string, int64_t> counters;
  if (!ReadSchema().contains(std::string(kSequenceTable))) {
    return counters;
  }
  Database_Statement rows = ScanRows(std::string(kSequenceTable), {"name", "seq"});
  while (rows.Step()) {
    if (rows.ColumnType(0) == Database_Statement::Text &&
        rows.ColumnType(1) == Database_Statement::Integer) {
      const auto [counter, added] =
          counters.emplace(std::string(rows.ColumnText(0)), rows.ColumnInt64(1));
      if (!added && counter->second < rows.ColumnInt64(1)) {
        counter->second = rows.ColumnInt64(1);
      }
    }
  }
  return counters;
}

std::map<std::string, int64_t> SqliteEngine::CountRowsOfTables(const SchemaMap& schema) {
  const ReadingAtOnce snapshot(database_);
  std::map<std::string, int64_t> counts;
  for (const auto& entry : schema) {
    if (entry.first == kSequenceTable) {
      continue;
    }
    if (const int64_t rows = CountRows(entry.first); rows > 0) {
      counts[entry.first] = rows;
    }
  }
  return counts;
}

int64_t SqliteEngine::CountRows(const std::string& table) {
  return Count(database_, "SELECT count(*) FROM " + Qualified(schema_, table));
}

RowIdentity SqliteEngine::ReadRowIdentity(const std::string& table) {
  sqlite_engine_detail::TableShape shape = ReadTableShape(database_, schema_, table);
  RowIdentity identity;
  identity.without_rowid = shape.without_rowid;
  identity.key_columns = std::move(shape.key_columns);
  identity.rowid_name = std::move(shape.rowid_name);
  return identity;
}

RowsWithoutParent SqliteEngine::FindRowsWithoutParent(
    const std::string& child, const std::vector<std::string>& child_columns,
    const std::string& parent, const std::vector<std::string>& parent_columns) {
  std::string key;
  std::string present;
  std::string matches;
  for (std::size_t i = 0; i < child_columns.size() && i < parent_columns.size(); ++i) {
    const std::string column = "c." + Database::QuoteIdentifier(child_columns[i]);
    key += (i == 0 ? "quote(" : " || ', ' || quote(") + column + ")";
    present += (i == 0 ? "" : " AND ") + column + " IS NOT NULL";
    matches += (i == 0 ? "" : " AND ") + std::string("p.") +
               Database::QuoteIdentifier(parent_columns[i]) + " = " + column;
  }
  RowsWithoutParent found;
  if (key.empty()) {
    return found;
  }
  Database_Statement rows(
      database_, "SELECT " + key + " FROM " + Qualified(schema_, child) + " AS c WHERE " + present +
                     " AND NOT EXISTS (SELECT 1 FROM " + Qualified(schema_, parent) +
                     " AS p WHERE " + matches + ")");
  while (rows.Step()) {
    if (found.rows++ == 0) {
      found.first_key = std::string(rows.ColumnText(0));
    }
  }
  return found;
}

// ---------------------------------------------------------------- reading

// FROM read directly is read inside TO's write transaction, which reads it
// from one state as a read transaction of its own would.
void SqliteEngine::BeginRead() {
  if (!database_.InTransaction()) {
    read_.emplace(database_);
  }
}

void SqliteEngine::EndRead() noexcept {
  read_.reset();
}

int64_t SqliteEngine::CountStoredRows(const std::string& table) {
  return Count(database_, "SELECT count(*) FROM " + TableScan(schema_, table));
}

Database_Statement SqliteEngine::ScanRows(const std::string& table,
                                          const std::vector<std::string>& columns) {
  return ScanComputedRows(table, ColumnsOf(columns));
}

NamedRows SqliteEngine::ScanNamedRows(const std::string& table,
                                      const std::vector<std::string>& columns, int64_t first,
                                      int64_t count) {
  return ScanNamedComputedRows(table, ColumnsOf(columns), first, count);
}

// ---------------------------------------------------------------- writing

void SqliteEngine::BeginWrite() {
  cache_ = std::make_unique<CopyCache>(database_);
  write_.emplace(database_, Database_Transaction::Kind::kImmediate);
}

void SqliteEngine::CommitWrite() {
  write_->Commit();
  write_.reset();
  planning_tables_.reset();
  counters_.reset();
  cache_.reset();
}

void SqliteEngine::AbandonWrite() noexcept {
  planning_tables_.reset();
  counters_.reset();
  write_.reset();
  cache_.reset();
  dropped_.clear();
}

bool SqliteEngine::InWrite() const noexcept {
  return write_.has_value() && database_.InTransaction();
}

void SqliteEngine::Savepoint(const std::string& name) {
  database_.RawQuery("SAVEPOINT " + Database::QuoteIdentifier(name));
}

void SqliteEngine::ReleaseSavepoint(const std::string& name) {
  database_.RawQuery("RELEASE " + Database::QuoteIdentifier(name));
}

void SqliteEngine::RollBackToSavepoint(const std::string& name) {
  database_.RawQuery("ROLLBACK TO " + Database::QuoteIdentifier(name));
}

void SqliteEngine::EmptyTable(const std::string& table,
                              const std::vector<std::string>& tables_keeping_rows) {
  if (table != kSequenceTable) {
    database_.RawQuery("DELETE FROM " + Qualified(schema_, table));
    return;
  }
  // The counters of the tables that keep their rows belong to those rows.
  std::string sql = "DELETE FROM sqlite_sequence";
  for (size_t i = 0; i < tables_keeping_rows.size(); ++i) {
    sql += i == 0 ? " WHERE name NOT IN (?" : ", ?";
  }
  sql += tables_keeping_rows.empty() ? "" : ")";
  Database_Statement empty(database_, sql);
  for (size_t i = 0; i < tables_keeping_rows.size(); ++i) {
    empty.BindText(static_cast<int>(i) + 1, tables_keeping_rows[i]);
  }
  empty.Step();
}

std::unique_ptr<RowWriter> SqliteEngine::WriteRows(const std::string& table,
                                                   const std::vector<std::string>& columns) {
  return std::make_unique<RowInserter>(database_, table, columns);
}

void SqliteEngine::MergeCounter(const Database_Statement& row,
                                const std::map<std::string, std::string>& targets) {
  if (!counters_) {
    counters_ = std::make_unique<Counters>(database_);
  }
  counters_->Merge(row, targets);
}

namespace {

// The conflict action of a halt that rolls the whole transaction back (the
// P2 of SQLite's Halt and HaltIfNull instructions).
constexpr int64_t kHaltRollsBack = 1;

// What FindDamage reports at most.
constexpr int kDamageFindings = 5;

// INSERT INTO "schema"."table" of every column a row can be given, each a
// parameter: the shape of the copy's own INSERT, for SQLite to compile.
std::string InsertOfEveryColumn(Database& db, const std::string& schema, const std::string& table) {
  std::vector<std::string> columns;
  Database_Statement info(db, "SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE hidden = 0");
  info.BindText(1, table);
  info.BindText(2, schema);
  while (info.Step()) {
    columns.emplace_back(info.ColumnText(0));
  }
  std::string sql = "INSERT INTO " + Qualified(schema, table);
  if (columns.empty()) {
    return sql + " DEFAULT VALUES";
  }
  sql += " (" + JoinQuoted(columns) + ") VALUES (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += i == 0 ? "?" : ", ?";
  }
  return sql + ")";
}

// One finding of quick_check on one line: a finding about a page spans two.
std::string OnOneLine(std::string_view finding) {
  std::string line(finding);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

bool SqliteEngine::RefusalMayEndWrite(const std::string& table) {
  Database_Statement program(database_,
                             "EXPLAIN " + InsertOfEveryColumn(database_, schema_, table));
  while (program.Step()) {
    const std::string_view instruction = program.ColumnText(1);
    // P1 is the failure's code: 0 only for the program's normal end.
    if ((instruction == "Halt" || instruction == "HaltIfNull") && program.ColumnInt64(2) != 0 &&
        program.ColumnInt64(3) == kHaltRollsBack) {
      return true;
    }
  }
  return false;
}

bool SqliteEngine::MayKeepFewerRows(const std::string& table) {
  return MayKeepFewerRowsOf(database_, schema_, table);
}

std::string SqliteEngine::FindDamage() {
  std::string findings;
  try {
    // The schema as stored, not as this connection holds it since it last
    // read it: a script may have changed the stored text behind its back.
    database_.RawQuery("PRAGMA writable_schema = RESET");
    Database_Statement check(database_, "PRAGMA " + Database::QuoteIdentifier(schema_) +
                                            ".quick_check(" + std::to_string(kDamageFindings) +
                                            ")");
    while (check.Step()) {
      const std::string_view finding = check.ColumnText(0);
      if (finding != "ok") {
        findings += (findings.empty() ? "" : "; ") + OnOneLine(finding);
      }
    }
  } catch (const Database_Exception& error) {
    // A schema that does not read is damage too; any other failure is the
    // check's own.
    if (error.code() != Database_ResultCode::Corrupt &&
        error.code() != Database_ResultCode::NotADatabase) {
      throw;
    }
    return error.message();
  }
  return findings;
}

void SqliteEngine::DropRebuildableIndexes(const std::set<std::string>& filled_tables,
                                          bool keep_unique) {
  dropped_ = RebuildableIndexes(database_, filled_tables, keep_unique);
  for (const StoredIndex& index : dropped_) {
    database_.RawQuery("DROP INDEX " + Database::QuoteIdentifier(index.name));
  }
}

// A UNIQUE index that finds a key twice names every row of it; the other
// UNIQUE indexes are then only asked for their duplicates, so that one run
// names them all.
void SqliteEngine::RestoreIndexes() {
  std::optional<Database_Exception> first_refusal;
  std::vector<RowsRefusedByIndex::Group> refused;
  std::size_t rows = 0;
  for (const StoredIndex& index : dropped_) {
    if (!first_refusal) {
      try {
        database_.RawQuery(index.sql);
        continue;
      } catch (const Database_Exception& error) {
        if (!index.unique || !IsRowRefusal(error)) {
          throw;
        }
        first_refusal.emplace(error);
      }
    }
    if (!index.unique || rows >= RowsRefusedByIndex::kMostRows) {
      continue;
    }
    std::vector<std::string> keys =
        DuplicatedKeyRows(database_, *index.unique, RowsRefusedByIndex::kMostRows - rows);
    if (!keys.empty()) {
      rows += keys.size();
      refused.push_back({index.unique->table, UniqueFailure(*index.unique),
                         index.unique->rowid_column, std::move(keys)});
    }
  }
  if (first_refusal) {
    throw RowsRefusedByIndex(*first_refusal, std::move(refused));
  }
  dropped_.clear();
}

void SqliteEngine::RefreshStatistics() {
  if (Count(database_, "SELECT count(*) FROM " + Qualified(schema_, "sqlite_master") +
                           " WHERE type = 'table' AND name = 'sqlite_stat1'") > 0) {
    // Only this schema: an attached FROM is read-only.
    database_.RawQuery("ANALYZE " + Database::QuoteIdentifier(schema_));
  }
}

std::map<std::string, int64_t> SqliteEngine::DanglingReferences() {
  Database_Statement check(database_,
                           "SELECT \"table\", count(*) FROM pragma_foreign_key_check "
                           "GROUP BY \"table\"");
  std::map<std::string, int64_t> dangling;
  while (check.Step()) {
    dangling[std::string(check.ColumnText(0))] = check.ColumnInt64(1);
  }
  return dangling;
}

void SqliteEngine::Interrupt() noexcept {
  database_.Interrupt();
}

// ---------------------------------------------------------------- upgrade maps

namespace {

// Whether `expression` keeps to the parentheses it is put in: outside its
// quotes and comments no ';' and no ')' without its '(', and it ends outside
// every quote, block comment and parenthesis. Otherwise a text such as
// "1) FROM t; DROP TABLE x; --" or "x) FROM other /*" would take over the
// statement it is put in, and read another table or run another statement.
bool KeepsToItsParentheses(std::string_view expression) {
  int depth = 0;
  for (size_t at = 0; at < expression.size(); ++at) {
    const char c = expression[at];
    const char next = at + 1 < expression.size() ? expression[at + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char closing = c == '[' ? ']' : c;
      at = expression.find(closing, at + 1);  // a doubled quote reads as two quotes
      if (at == std::string_view::npos) {
        return false;
      }
    } else if (c == '-' && next == '-') {
      at = expression.find('\n', at);
      if (at == std::string_view::npos) {
        return depth == 0;  // the line feed after the expression ends the comment
      }
    } else if (c == '/' && next == '*') {
      at = expression.find("*/", at + 2);
      if (at == std::string_view::npos) {
        return false;
      }
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    } else if (c == ';') {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

std::string SqliteEngine::CheckExpression(const std::string& table, const std::string& expression) {
  if (!KeepsToItsParentheses(expression)) {
    return "it is not one expression: it holds an unbalanced parenthesis, quote or comment, or "
           "a ';'";
  }
  try {
    const std::string sql =
        "SELECT " + SelectList({{"", expression}}) + " FROM " + Database::QuoteIdentifier(table);
    const Database_Statement trial(database_, sql);
    if (trial.ColumnCount() != 1) {
      return "it is not one expression";
    }
    if (!trial.IsReadOnly()) {
      return "it would write to the database";
    }
    if (trial.ParameterCount() != 0) {
      return "it holds a parameter, which nothing would fill";
    }
    // The connection's settings would refuse them only as the copy runs.
    for (const std::string& function : ReadsOf(database_, sql).functions) {
      if (IsRefusedFunction(function)) {
        return "it calls " + function + "(), which the tool does not run";
      }
    }
  } catch (const Database_Exception& error) {
    return error.message();
  }
  return {};
}

Database_Statement SqliteEngine::ScanComputedRows(const std::string& table,
                                                  const std::vector<ScanColumn>& columns) {
  return Database_Statement(database_,
                            "SELECT " + SelectList(columns) + " FROM " + TableScan(schema_, table));
}

// The rows are found again by their place in the same scan: a table without
// a usable key has no other way, and this runs only after a refusal. The
// columns follow the leading ones that name a row.
NamedRows SqliteEngine::ScanNamedComputedRows(const std::string& table,
                                              const std::vector<ScanColumn>& columns, int64_t first,
                                              int64_t count) {
  const RowIdentity identity = ReadRowIdentity(table);
  std::vector<ScanColumn> selected;
  std::vector<std::string> names;
  if (identity.without_rowid) {
    names = identity.key_columns;
    for (const std::string& column : names) {
      selected.push_back({"", "quote(" + Database::QuoteIdentifier(column) + ")"});
    }
  } else if (!identity.rowid_name.empty()) {
    names = {identity.rowid_name};
    selected.push_back({"", identity.rowid_name});
  }
  selected.insert(selected.end(), columns.begin(), columns.end());
  Database_Statement rows(database_, "SELECT " + SelectList(selected) + " FROM " +
                                         TableScan(schema_, table) + " LIMIT ?1 OFFSET ?2");
  rows.BindInt64(1, count);
  rows.BindInt64(2, first);
  const bool is_rowid = !identity.without_rowid && !names.empty();
  return NamedRows{std::move(rows), std::move(names), is_rowid};
}

void SqliteEngine::RunScriptInWrite(const std::string& path) {
  database_.ExecuteFileInTransaction(path);
}
