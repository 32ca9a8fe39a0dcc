/*
 * Fills a MariaDB or MySQL database as the target of a conversion; entry points that would read it
 * as the source throw or return a refusal. An optional install runs a script and keeps a list in
 * kInstallTable from which the script's objects can be found and dropped again. A write runs from
 * BeginWrite through EmptyTable and WriteRows to CommitWrite or AbandonWrite, in one transaction
 * with the server's foreign key checks off. The tables noted in touched_ and filled_ on the way
 * tell the commit which foreign keys to check itself and which AUTO_INCREMENT counters to raise.
 * The destructor abandons an open write first and undoes an unfinished install after it.
 */
#include "mariadb_engine/mariadb_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "database/exception.h"
#include "database/maria_connection.h"
#include "database/maria_script.h"
#include "engine/failures.h"
#include "mariadb_engine/value_review.h"
#include "mariadb_engine/value_text.h"

namespace {

constexpr char kReadOnlyRole[] =
    "a MariaDB or MySQL database can only be the TO database: the FROM database is an SQLite "
    "file";

// The server's own text for a statement stopped by KILL QUERY.
constexpr char kInterrupted[] = "Query execution was interrupted";

// Rows of kInstallTable: an object there before the install, and the mark
// of a committed conversion.
constexpr char kBefore[] = "before";
constexpr char kConverted[] = "converted";

// One column of a table as information_schema describes it.
struct ColumnInfo {
  std::string table;
  std::string name;
  std::string data_type;
  bool nullable = true;
  bool has_default = false;
  bool auto_increment = false;
  // True when information_schema gives a non-empty generation expression. Such a column is left
  // out of ReadSchema and listed apart by ReadRules, because the server computes its value and an
  // INSERT may not supply one.
  bool generated = false;
};

// ---------------------------------------------------------------- rows

class InsertWriter final : public RowWriter {
 public:
  // The prefix runs up to and including "VALUES ", and kinds holds one entry for each column named
  // in it, in the same order. The connection and the interrupt flag are held by reference, so the
  // writer must not outlive the engine that made it.
  InsertWriter(Database_MariaConnection& connection, std::string insert_prefix,
               std::vector<MariaKind> kinds, std::size_t statement_bytes,
               std::size_t packet_bytes, const std::atomic<bool>& interrupted)
      : connection_(connection),
        prefix_(std::move(insert_prefix)),
        kinds_(std::move(kinds)),
        statement_bytes_(statement_bytes),
        packet_bytes_(packet_bytes),
        interrupted_(interrupted) {}

  int64_t Write(Database_Statement& source, int64_t rows) override {
    return WriteGroup(source, 0, rows, nullptr);
  }

  // progress is called after each statement that reached statement_bytes_ was sent, with the
  // number of rows read so far. The shorter statement at the end of the group brings no call, so
  // the caller learns the final count from the return value.
  int64_t WriteWhole(Database_Statement& source, int64_t rows,
                     const std::function<void(int64_t)>& progress) override {
    return WriteGroup(source, 0, rows, progress);
  }

  int64_t WriteFrom(Database_Statement& source, int first_column, int64_t rows) override {
    return WriteGroup(source, first_column, rows, nullptr);
  }

  // A refused row leaves nothing of itself: a statement of InnoDB is all
  // or nothing.
  void WriteOne(const Database_Statement& source, int first_column) override {
    // The source already stands on its row and is not stepped. Execute waits for the outcome, so a
    // refusal reaches the caller as the server's own error and not as GroupRefused.
    ThrowIfInterrupted();
    row_.clear();
    AppendRow(source, first_column);
    statement_ = prefix_;
    statement_ += row_;
    connection_.Execute(statement_);
  }

 private:
  // Statements of about statement_bytes_ each, each sent while the next is
  // prepared; a refused statement throws GroupRefused with its own rows.
  int64_t WriteGroup(Database_Statement& source, int first_column, int64_t rows,
                     const std::function<void(int64_t)>& progress) {
    try {
      const int64_t read = SendGroup(source, first_column, rows, progress);
      // SendGroup returns while its last statement may still be running. Its outcome is collected
      // here, so that the count is returned only when the whole group was accepted.
      FinishSent();
      return read;
    } catch (...) {
      // The connection must be ready for the next statement; the failure
      // that led here is the one to report.
      try {
        // This is the connection's FinishSent, not the writer's: the writer's could throw a
        // GroupRefused for a later statement, which would replace the failure now being handled.
        connection_.FinishSent();
      } catch (const Database_Exception&) {
      }
      throw;
    }
  }

  // read counts the rows taken from the source, first is the index of the first row in statement_,
  // and pending is the number of rows in it. While a row is being added, read equals first +
  // pending. All indexes count from the start of this group.
  int64_t SendGroup(Database_Statement& source, int first_column, int64_t rows,
                    const std::function<void(int64_t)>& progress) {
    int64_t read = 0;
    int64_t first = 0;
    int64_t pending = 0;
    statement_ = prefix_;
    // The limit is tested before the source is stepped. When the group is full, the next row is
    // therefore still unread and the next call starts with it.
    for (; read < rows && StepSource(source); ++read) {
      ThrowIfInterrupted();
      row_.clear();
      try {
        AppendRow(source, first_column);
      } catch (const Database_QueryFailed& refusal) {
        // A refusal of the statement before comes first.
        FinishSent();
        // The refused group is the rows still waiting in statement_ plus the row that could not be
        // written as SQL, none of which was sent. With first 3 and pending 2, row 5 fails and the
        // group is the 3 rows 3, 4 and 5.
        throw GroupRefused(refusal, first, pending + 1);
      }
      // The 1 is the comma. With a limit of 1000, a statement of 900 bytes and a row of 200 would
      // make 1101, so the 900 are sent and the row opens the next statement, which is why first
      // becomes read. A row that stands alone needs no test here: AppendRow has checked it
      // together with the prefix.
      if (pending > 0 && statement_.size() + 1 + row_.size() > packet_bytes_) {
        Send(first, pending);
        first = read;
        pending = 0;
      }
      if (pending > 0) {
        statement_ += ',';
      }
      statement_ += row_;
      ++pending;
      // Here the current row is already part of the statement that goes out, so the next one
      // starts at read + 1, unlike in the packet test above, where the current row was held back.
      if (statement_.size() >= statement_bytes_) {
        Send(first, pending);
        first = read + 1;
        pending = 0;
        if (progress) {
          progress(read + 1);
        }
      }
    }
    if (pending > 0) {
      Send(first, pending);
    }
    return read;
  }

  void Send(int64_t first, int64_t rows) {
    // At most one statement is under way. The outcome of the one before must be collected while
    // sent_first_ and sent_rows_ still describe it; were they overwritten first, a refusal would
    // be blamed on the wrong rows.
    FinishSent();
    connection_.Send(statement_);
    sent_first_ = first;
    sent_rows_ = rows;
    statement_ = prefix_;
  }

  // The outcome of the statement sent last, if any.
  void FinishSent() {
    try {
      connection_.FinishSent();
    } catch (const Database_Exception& error) {
      // Only an error that is about the rows becomes GroupRefused, with the range the statement
      // covered. Anything else, such as an interrupt or a lost connection, passes unchanged, since
      // sending the rows in smaller groups would not help.
      if (IsRowRefusal(error)) {
        throw GroupRefused(error, sent_first_, sent_rows_);
      }
      throw;
    }
  }

  // Appends one parenthesised row to row_, which the caller must have cleared. Column i of the
  // INSERT comes from source column first_column + i; with first_column 1 and two kinds, source
  // columns 1 and 2 are used and column 0 is skipped.
  void AppendRow(const Database_Statement& source, int first_column) {
    row_ += '(';
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (i > 0) {
        row_ += ',';
      }
      AppendMariaLiteral(row_, connection_, source, first_column + static_cast<int>(i), kinds_[i]);
    }
    row_ += ')';
    // A row that does not fit even alone behind the prefix can never be sent, so it is refused
    // before it reaches the server. It is thrown as a failed query, which SendGroup turns into a
    // GroupRefused like any other refusal.
    if (prefix_.size() + row_.size() > packet_bytes_) {
      throw Database_QueryFailed("the row takes " + std::to_string(row_.size()) +
                                     " bytes as SQL, more than the server's max_allowed_packet "
                                     "lets a statement have",
                                 Database_ResultCode::Mismatch);
    }
  }

  // A KILL QUERY that reaches the server between two statements stops
  // nothing: the request is kept, and the write stops at its next row.
  void ThrowIfInterrupted() const {
    // Relaxed order is enough: the flag is the whole message, and no other data is read on the
    // strength of it.
    if (interrupted_.load(std::memory_order_relaxed)) {
      throw Database_QueryFailed(kInterrupted, Database_ResultCode::Interrupt);
    }
  }

  Database_MariaConnection& connection_;
  const std::string prefix_;
  const std::vector<MariaKind> kinds_;
  const std::size_t statement_bytes_;
  const std::size_t packet_bytes_;
  const std::atomic<bool>& interrupted_;
  std::string statement_;
  std::string row_;
  int64_t sent_first_ = 0;
  int64_t sent_rows_ = 0;
};

// Columns come table by table in their declared order. information_schema.COLUMNS also describes
// views and kInstallTable, so callers look each table up among those they want and skip the
// others.
std::vector<ColumnInfo> AllColumns(Database_MariaConnection& connection) {
  const Database_MariaResult rows = connection.Execute(
      "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, IS_NULLABLE = 'YES', COLUMN_DEFAULT IS NOT NULL, "
      "LOWER(EXTRA) LIKE '%auto_increment%', COALESCE(GENERATION_EXPRESSION, '') <> '' "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "ORDER BY TABLE_NAME, ORDINAL_POSITION");
  std::vector<ColumnInfo> columns;
  for (int row = 0; row < rows.Rows(); ++row) {
    columns.push_back({std::string(rows.Text(row, 0)), std::string(rows.Text(row, 1)),
                       std::string(rows.Text(row, 2)), rows.Text(row, 3) == "1",
                       rows.Text(row, 4) == "1", rows.Text(row, 5) == "1",
                       rows.Text(row, 6) == "1"});
  }
  return columns;
}

// Names of the tables that hold rows of their own. Views and sequences are left out, and so is
// kInstallTable, which must never be taken for a table of the conversion.
std::set<std::string> BaseTables(Database_MariaConnection& connection) {
  const Database_MariaResult rows = connection.Execute(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')");
  std::set<std::string> tables;
  for (int row = 0; row < rows.Rows(); ++row) {
    if (rows.Text(row, 0) != MariaEngine::kInstallTable) {
      tables.emplace(rows.Text(row, 0));
    }
  }
  return tables;
}

}  // namespace

// ---------------------------------------------------------------- the engine

MariaEngine::MariaEngine(Database_MariaConnection& connection) : connection_(connection) {
  const Database_MariaResult current =
      connection_.Execute("SELECT DATABASE(), @@max_allowed_packet");
  // DATABASE() is NULL when the session has no default database. Every later query filters on
  // DATABASE() and would find nothing, so the engine refuses to start.
  if (current.IsNull(0, 0)) {
    throw Database_QueryFailed("the connection has no database: its URI names none");
  }
  database_ = std::string(current.Text(0, 0));
  // A statement must stay well below the largest packet the server takes.
  const auto packet = static_cast<std::size_t>(current.Int64(0, 1));
  // WriteRows sends a statement once it reaches this size and allows it to grow to twice this size
  // less 1024. With a packet of 1048576 bytes and kStatementBytes no smaller than half of it, that
  // gives 524288 and 1047552, which is still below the packet.
  max_statement_bytes_ = std::min(kStatementBytes, packet / 2);
  // Counters() reads AUTO_INCREMENT from information_schema.TABLES. From a cached value
  // PutCountersBack would not see that a counter moved, and CommitWrite would compare its floors
  // with an old number.
  if (!connection_.IsMariaDb()) {
    // MySQL caches information_schema's counters for a day by default.
    connection_.Execute("SET SESSION information_schema_stats_expiry = 0");
  }
}

MariaEngine::~MariaEngine() {
  // The write goes first, because the DROP statements of the undo would implicitly commit a
  // transaction still open.
  AbandonWrite();
  try {
    UndoInstall();
  } catch (const std::exception&) {
    // A lost connection leaves the install to the next run, which finds it
    // by its mark.
  }
}

// The name carries the database read at construction, so it does not depend on the session's
// default database at the time the statement runs.
std::string MariaEngine::Quoted(const std::string& table) const {
  return Database_MariaConnection::QuoteIdentifier(database_) + "." +
         Database_MariaConnection::QuoteIdentifier(table);
}

SchemaMap MariaEngine::ReadSchema() {
  SchemaMap schema;
  for (const std::string& table : BaseTables(connection_)) {
    // Makes the entry with no columns. This keeps a table whose columns are all generated in the
    // map, and the loop below, which only looks tables up, then ignores the columns of views.
    schema[table];
  }
  for (const ColumnInfo& column : AllColumns(connection_)) {
    const auto table = schema.find(column.table);
    if (table != schema.end() && !column.generated) {
      table->second.insert(column.name);
    }
  }
  return schema;
}

SchemaRules MariaEngine::ReadRules(const SchemaMap& schema) {
  SchemaRules rules;
  for (const auto& entry : schema) {
    // Each table of the schema gets an entry, even one without rules. The lookups below add to
    // these entries only, so triggers and keys of other tables are passed over.
    rules[entry.first];
  }
  for (const ColumnInfo& column : AllColumns(connection_)) {
    const auto table = rules.find(column.table);
    if (table == rules.end()) {
      continue;
    }
    // A required column is one that an INSERT must name: NOT NULL, no default, not AUTO_INCREMENT.
    // "name varchar(20) NOT NULL" is required; "id int NOT NULL AUTO_INCREMENT" is not, as the
    // server supplies it. Generated columns are tested first and so never count as required.
    if (column.generated) {
      table->second.generated_columns.insert(column.name);
    } else if (!column.nullable && !column.has_default && !column.auto_increment) {
      table->second.required_columns.insert(column.name);
    }
  }
  const Database_MariaResult triggers = connection_.Execute(
      "SELECT EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS "
      "WHERE EVENT_OBJECT_SCHEMA = DATABASE()");
  for (int row = 0; row < triggers.Rows(); ++row) {
    if (const auto table = rules.find(std::string(triggers.Text(row, 0))); table != rules.end()) {
      table->second.has_triggers = true;
    }
  }
  for (const ForeignKey& key : ForeignKeys()) {
    if (const auto table = rules.find(key.table); table != rules.end()) {
      table->second.has_foreign_keys = true;
    }
  }
  return rules;
}

std::map<std::string, int64_t> MariaEngine::CountRowsOfTables(const SchemaMap& schema) {
  std::map<std::string, int64_t> counts;
  for (const auto& entry : schema) {
    // Empty tables are left out of the result, so a table that is absent from the map has no rows.
    if (const int64_t rows = CountRows(entry.first); rows > 0) {
      counts[entry.first] = rows;
    }
  }
  return counts;
}

int64_t MariaEngine::CountRows(const std::string& table) {
  return connection_.Execute("SELECT count(*) FROM " + Quoted(table)).Int64(0, 0);
}

// ---------------------------------------------------------------- reading

void MariaEngine::BeginRead() {
  throw Database_QueryFailed(kReadOnlyRole);
}

void MariaEngine::EndRead() noexcept {}

int64_t MariaEngine::CountStoredRows(const std::string& table) {
  return CountRows(table);
}

Database_Statement MariaEngine::ScanRows(const std::string&, const std::vector<std::string>&) {
  throw Database_QueryFailed(kReadOnlyRole);
}

NamedRows MariaEngine::ScanNamedRows(const std::string&, const std::vector<std::string>&, int64_t,
                                     int64_t) {
  throw Database_QueryFailed(kReadOnlyRole);
}

// Unlike the scans around it, this one returns the refusal as its message and does not throw.
std::string MariaEngine::CheckExpression(const std::string&, const std::string&) {
  return kReadOnlyRole;
}

Database_Statement MariaEngine::ScanComputedRows(const std::string&,
                                                 const std::vector<ScanColumn>&) {
  throw Database_QueryFailed(kReadOnlyRole);
}

NamedRows MariaEngine::ScanNamedComputedRows(const std::string&, const std::vector<ScanColumn>&,
                                             int64_t, int64_t) {
  throw Database_QueryFailed(kReadOnlyRole);
}

// ---------------------------------------------------------------- installing

std::vector<MariaEngine::Object> MariaEngine::Objects() {
  // The kinds are lower-case words because DropObjects compares them with its own list, and an
  // object is identified by kind and name together. A kind added here needs an entry there, or
  // objects of that kind would be listed as leftovers but not dropped.
  const Database_MariaResult rows = connection_.Execute(
      "SELECT CASE TABLE_TYPE WHEN 'VIEW' THEN 'view' WHEN 'SEQUENCE' THEN 'sequence' "
      "ELSE 'table' END, TABLE_NAME FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE <> 'TEMPORARY' "
      "UNION ALL SELECT 'trigger', TRIGGER_NAME FROM information_schema.TRIGGERS "
      "WHERE TRIGGER_SCHEMA = DATABASE() "
      "UNION ALL SELECT LOWER(ROUTINE_TYPE), ROUTINE_NAME FROM information_schema.ROUTINES "
      "WHERE ROUTINE_SCHEMA = DATABASE() "
      "UNION ALL SELECT 'event', EVENT_NAME FROM information_schema.EVENTS "
      "WHERE EVENT_SCHEMA = DATABASE()");
  std::vector<Object> objects;
  for (int row = 0; row < rows.Rows(); ++row) {
    Object object{std::string(rows.Text(row, 0)), std::string(rows.Text(row, 1))};
    // The install's own table is no object of the database: it must not appear in the list of what
    // was there before, nor among the leftovers. DropUnfinishedInstall removes it separately.
    if (!(object.kind == "table" && object.name == kInstallTable)) {
      objects.push_back(std::move(object));
    }
  }
  std::sort(objects.begin(), objects.end());
  return objects;
}

void MariaEngine::Install(const std::string& script_path) {
  if (FindUnfinishedInstall()) {
    throw Database_QueryFailed("the TO database holds an unfinished install: its leftovers must "
                               "be dropped first");
  }
  const std::vector<Object> before = Objects();
  // Made and filled before the script runs, each statement committed: a run
  // that dies at any moment of the install leaves the list of what was there
  // before, and so of what the install made.
  connection_.Execute("CREATE TABLE " + Quoted(kInstallTable) +
                      " (state varchar(16) NOT NULL, kind varchar(16) NOT NULL, "
                      "name varchar(64) NOT NULL) ENGINE=InnoDB "
                      "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin");
  installing_ = true;
  for (const Object& object : before) {
    connection_.Execute("INSERT INTO " + Quoted(kInstallTable) + " VALUES (?, ?, ?)",
                        {kBefore, object.kind, object.name});
  }
  try {
    ExecuteMariaScript(connection_, script_path);
  } catch (...) {
    // A script can fail after making some of its objects. They are recorded in installed_ but not
    // dropped here; that is the work of UndoInstall, which the destructor calls if nobody else
    // does.
    installed_ = FindUnfinishedInstall().value_or(UnfinishedInstall{}).leftovers;
    connection_.Prepare();
    throw;
  }
  // What the script set for its session (a dump's SET NAMES, sql_mode,
  // FOREIGN_KEY_CHECKS) goes.
  connection_.Prepare();
  installed_ = FindUnfinishedInstall().value_or(UnfinishedInstall{}).leftovers;
}

std::optional<MariaEngine::UnfinishedInstall> MariaEngine::FindUnfinishedInstall() {
  const Database_MariaResult tables = connection_.Execute(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = ?",
      {kInstallTable});
  bool stands = false;
  for (int row = 0; row < tables.Rows(); ++row) {
    // The server may match table names without regard to case, so the exact name is compared again
    // here. A table whose name differs only in case does not count as an install.
    stands = stands || tables.Text(row, 0) == kInstallTable;
  }
  // No value means that no install table stands. This differs from a value with empty leftovers,
  // which says that the table is there but nothing has to be dropped besides it.
  if (!stands) {
    return std::nullopt;
  }
  UnfinishedInstall unfinished;
  std::set<Object> before;
  const Database_MariaResult rows =
      connection_.Execute("SELECT state, kind, name FROM " + Quoted(kInstallTable));
  for (int row = 0; row < rows.Rows(); ++row) {
    if (rows.Text(row, 0) == kConverted) {
      unfinished.converted = true;
    } else {
      before.insert({std::string(rows.Text(row, 1)), std::string(rows.Text(row, 2))});
    }
  }
  // Once the conversion is committed, the script's objects hold the converted data and are no
  // longer leftovers. The list stays empty, and DropUnfinishedInstall then removes only the table
  // with the mark.
  if (!unfinished.converted) {
    for (Object& object : Objects()) {
      // Leftovers are the objects that stand now but are not in the recorded list. With table a
      // recorded, and table a, table b and view v standing, the leftovers are table b and view v.
      if (!before.contains(object)) {
        unfinished.leftovers.push_back(std::move(object));
      }
    }
  }
  return unfinished;
}

void MariaEngine::DropObjects(const std::vector<Object>& objects) {
  const std::string schema = Database_MariaConnection::QuoteIdentifier(database_) + ".";
  // Dependents first: what runs on a table, then what reads it, then the
  // tables, whose foreign keys then do not matter.
  const std::pair<const char*, const char*> kOrder[] = {
      {"trigger", "TRIGGER"},     {"event", "EVENT"},       {"procedure", "PROCEDURE"},
      {"function", "FUNCTION"},   {"package", "PACKAGE"},   {"view", "VIEW"},
      {"table", "TABLE"},         {"sequence", "SEQUENCE"}};
  // With the checks on, a table that another table's foreign key points at could not be dropped
  // before that other table, and the list is not sorted by such references.
  connection_.Execute("SET SESSION foreign_key_checks = 0");
  try {
    // The kinds set the order: the whole list is walked once for each kind. IF EXISTS lets the
    // loop pass over an object that has already gone.
    for (const auto& [kind, statement] : kOrder) {
      for (const Object& object : objects) {
        if (object.kind == kind) {
          connection_.Execute(std::string("DROP ") + statement + " IF EXISTS " + schema +
                              Database_MariaConnection::QuoteIdentifier(object.name));
        }
      }
    }
  } catch (...) {
    connection_.Execute("SET SESSION foreign_key_checks = 1");
    throw;
  }
  connection_.Execute("SET SESSION foreign_key_checks = 1");
}

void MariaEngine::DropUnfinishedInstall() {
  const std::optional<UnfinishedInstall> unfinished = FindUnfinishedInstall();
  if (!unfinished) {
    return;
  }
  // The install table goes last. If a drop fails halfway, the table still stands with its list,
  // and a later call finds the objects that remain.
  DropObjects(unfinished->leftovers);
  connection_.Execute("DROP TABLE IF EXISTS " + Quoted(kInstallTable));
}

void MariaEngine::UndoInstall() {
  if (!installing_) {
    return;
  }
  // DROP statements commit implicitly, so a write still open must be rolled back before the first
  // of them. The two lines after the drops run only when these succeeded; otherwise installing_
  // stays true and the undo can be called again.
  AbandonWrite();
  DropUnfinishedInstall();
  installing_ = false;
  installed_.clear();
}

// ---------------------------------------------------------------- reviewing

MariaEngine::NameRules MariaEngine::ReadNameRules() {
  NameRules rules;
  // The server compares table names by case only when lower_case_table_names is 0; 1 and 2 both
  // ignore case.
  rules.tables_ignore_case =
      connection_.Execute("SELECT @@lower_case_table_names").Int64(0, 0) != 0;
  return rules;
}

NameRule MariaEngine::NamingRule() {
  const NameRules rules = ReadNameRules();
  NameRule rule;
  rule.database = "MariaDB";
  rule.table_names_ignore_case = rules.tables_ignore_case;
  rule.column_names_ignore_case = rules.columns_ignore_case;
  return rule;
}

std::vector<std::pair<std::string, std::string>> MariaEngine::TablesThatCannotRollBack(
    const std::set<std::string>& tables) {
  // The left join keeps tables whose engine is not listed in ENGINES. They get 'NO' and count as
  // unable to roll back, as does a table with no engine given.
  const Database_MariaResult rows = connection_.Execute(
      "SELECT t.TABLE_NAME, COALESCE(t.ENGINE, ''), COALESCE(e.TRANSACTIONS, 'NO') = 'YES' "
      "FROM information_schema.TABLES t LEFT JOIN information_schema.ENGINES e "
      "ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = DATABASE() AND "
      "t.TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')");
  std::map<std::string, std::string> cannot;
  for (int row = 0; row < rows.Rows(); ++row) {
    if (rows.Text(row, 2) != "1") {
      cannot[std::string(rows.Text(row, 0))] = std::string(rows.Text(row, 1));
    }
  }
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& table : tables) {
    // Only the requested tables are reported, in the order of the set, each with the name of its
    // engine. A requested table that the query did not return is passed over.
    if (const auto engine = cannot.find(table); engine != cannot.end()) {
      found.emplace_back(table, engine->second);
    }
  }
  return found;
}

namespace {

// A value as a message shows it, at most about 40 bytes of it.
std::string ShownValue(const Database_Statement& row, int column) {
  constexpr std::size_t kLimit = 40;
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      return "NULL";
    case Database_Statement::Integer:
      return std::to_string(row.ColumnInt64(column));
    case Database_Statement::Real: {
      const double value = row.ColumnDouble(column);
      // Named as the problem names it ("store no -Infinity"), not "-inf".
      if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
      }
      // to_chars writes the shortest digits that read back as the same double, which needs far
      // less than this buffer. It adds no terminating zero, so the string is built up to
      // result.ptr.
      char buffer[400];
      const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
      return std::string(buffer, result.ptr);
    }
    case Database_Statement::Text: {
      const std::string_view text = row.ColumnText(column);
      return "'" + std::string(text.substr(0, kLimit)) + (text.size() > kLimit ? "...'" : "'");
    }
    default: {
      const std::string_view bytes = row.ColumnBlob(column);
      // Each byte takes two hex digits, so half the limit is used: 20 bytes show as 40 digits. The
      // lines below rely on the literal having one letter in front and a closing quote at its end;
      // the letter becomes 'x', and for longer values the quote gives way to "...'".
      std::string hex = Database_MariaConnection::QuoteBytes(bytes.substr(0, kLimit / 2));
      hex[0] = 'x';
      return bytes.size() > kLimit / 2 ? hex.substr(0, hex.size() - 1) + "...'" : hex;
    }
  }
}

std::map<std::pair<std::string, std::string>, MariaColumnType> ColumnTypes(
    Database_MariaConnection& connection) {
  const Database_MariaResult rows = connection.Execute(
      "SELECT TABLE_NAME, COLUMN_NAME, LOWER(DATA_TYPE), COLUMN_TYPE, CHARACTER_MAXIMUM_LENGTH, "
      "CHARACTER_OCTET_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, CHARACTER_SET_NAME, "
      "COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()");
  // A NULL length, precision or scale becomes an empty optional, so that "does not apply to this
  // type" stays distinct from 0.
  const auto number = [&](int row, int column) {
    return rows.IsNull(row, column) ? std::nullopt
                                    : std::optional<int64_t>(rows.Int64(row, column));
  };
  std::map<std::pair<std::string, std::string>, MariaColumnType> types;
  for (int row = 0; row < rows.Rows(); ++row) {
    types[{std::string(rows.Text(row, 0)), std::string(rows.Text(row, 1))}] = {
        std::string(rows.Text(row, 2)), std::string(rows.Text(row, 3)), number(row, 4),
        number(row, 5),                 number(row, 6),                 number(row, 7),
        std::string(rows.Text(row, 8)), std::string(rows.Text(row, 9))};
  }
  return types;
}

}  // namespace

std::vector<MariaEngine::ValueFinding> MariaEngine::ReviewValues(
    ConversionEngine& from, const std::vector<ColumnPairs>& copies) {
  // The pointers collected in columns refer to entries of this map. It is not changed afterwards,
  // and a std::map does not move its entries, so they hold for the whole scan.
  const auto types = ColumnTypes(connection_);
  std::vector<ValueFinding> findings;
  for (const ColumnPairs& copy : copies) {
    std::vector<std::string> from_columns;
    std::vector<const MariaColumnType*> columns;
    for (const auto& [from_column, to_column] : copy.columns) {
      const auto type = types.find({copy.to_table, to_column});
      if (type == types.end()) {
        throw Database_QueryFailed("table '" + copy.to_table +
                                   "' of the TO database has no column '" + to_column + "'");
      }
      from_columns.push_back(from_column);
      columns.push_back(&type->second);
    }
    if (from_columns.empty()) {
      continue;
    }
    // Each column's findings, in the order their first value came.
    std::vector<std::vector<ValueFinding>> found(columns.size());
    Database_Statement rows = from.ScanRows(copy.from_table, from_columns);
    while (rows.Step()) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::optional<ValueVerdict> verdict =
            JudgeValue(*columns[i], rows, static_cast<int>(i));
        if (!verdict) {
          continue;
        }
        // Values of one column with the same problem and the same certainty share one finding. A
        // thousand of them give a single entry with rows at 1000, showing the first value met.
        auto same = std::find_if(found[i].begin(), found[i].end(), [&](const ValueFinding& f) {
          return f.problem == verdict->problem && f.certain == verdict->certain;
        });
        if (same == found[i].end()) {
          found[i].push_back({copy.from_table, from_columns[i], copy.to_table,
                              copy.columns[i].second, columns[i]->column_type, verdict->problem,
                              verdict->certain, 0, ShownValue(rows, static_cast<int>(i))});
          // push_back may have moved the vector's storage, so the iterator is taken anew. The
          // entry starts with 0 rows, and the increment below counts its first value as well.
          same = found[i].end() - 1;
        }
        ++same->rows;
      }
    }
    for (std::vector<ValueFinding>& column : found) {
      for (ValueFinding& finding : column) {
        findings.push_back(std::move(finding));
      }
    }
  }
  return findings;
}

// ---------------------------------------------------------------- writing

std::map<std::string, int64_t> MariaEngine::Counters() {
  // AUTO_INCREMENT here is the next value the table will hand out, not the last one used. Tables
  // without such a counter are not in the result.
  const Database_MariaResult rows = connection_.Execute(
      "SELECT TABLE_NAME, AUTO_INCREMENT FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = DATABASE() AND AUTO_INCREMENT IS NOT NULL");
  std::map<std::string, int64_t> counters;
  for (int row = 0; row < rows.Rows(); ++row) {
    counters[std::string(rows.Text(row, 0))] = rows.Int64(row, 1);
  }
  return counters;
}

void MariaEngine::BeginWrite() {
  if (connection_.InTransaction()) {
    // START TRANSACTION would commit it.
    throw Database_QueryFailed("the TO connection already holds an open transaction");
  }
  interrupted_.store(false);
  commit_note_.clear();
  // The counters are read before the transaction starts, as the state that PutCountersBack
  // restores. They have to be noted because a rollback leaves them where the inserts moved them.
  counters_before_ = Counters();
  connection_.Execute("SET SESSION foreign_key_checks = 0");
  try {
    connection_.Begin();
  } catch (...) {
    connection_.Execute("SET SESSION foreign_key_checks = 1");
    throw;
  }
  // Set only when the transaction is open. If Begin fails, AbandonWrite finds nothing to do, which
  // is why the foreign key checks are turned back on in the handler above.
  writing_ = true;
}

void MariaEngine::CommitWrite() {
  // Must run before the commit, while the write can still be rolled back. It comes ahead of the
  // dry run's exit too, so a dry run reports the same broken references. If it throws, writing_
  // stays true and AbandonWrite can undo everything.
  CheckForeignKeys();
  if (dry_run_) {
    AbandonWrite();
    return;
  }
  // The mark is inserted in the same transaction as the rows, so both take effect or neither does.
  // After a lost connection, FindUnfinishedInstall can tell from it whether the conversion was
  // committed.
  if (installing_) {
    connection_.Execute("INSERT INTO " + Quoted(kInstallTable) + " VALUES (?, '', '')",
                        {kConverted});
  }
  try {
    connection_.Commit();
  } catch (const Database_Exception& error) {
    // When the connection is lost during the commit, the server may or may not have carried it
    // out. The write is ended without a rollback and without resetting counters, since the rows
    // may be there. For other errors writing_ stays true and the caller can still abandon.
    if (error.code() == Database_ResultCode::CantOpen) {
      EndWrite();
      throw CommitOutcomeUnknown(
          "the connection to the TO database was lost while it committed (" + error.message() +
              "): whether the conversion took effect could not be found out; look at its tables "
              "before running again",
          error.extended_code());
    }
    throw;
  }
  // Cleared at once, because from here on nothing may roll back or reset counters. Failures of the
  // steps below become notes instead of exceptions: the data is committed, and a throw would look
  // like a failed conversion.
  writing_ = false;
  std::vector<std::string> notes;
  try {
    connection_.Execute("SET SESSION foreign_key_checks = 1");
    const std::map<std::string, int64_t> now = Counters();
    for (const auto& [table, floor] : floors_) {
      const auto counter = now.find(table);
      // The counter is the next value, so it must be greater than the floor. With a floor of 100,
      // a counter of 100 is raised to 101 and one of 101 is left alone. Tables without a counter
      // or not filled by this write are skipped.
      if (counter == now.end() || counter->second > floor || !filled_.contains(table)) {
        continue;
      }
      try {
        connection_.Execute("ALTER TABLE " + Quoted(table) +
                            " AUTO_INCREMENT = " + std::to_string(floor + 1));
      } catch (const Database_Exception& error) {
        notes.push_back("the AUTO_INCREMENT counter of table '" + table +
                        "' could not be raised to " + std::to_string(floor + 1) + " (" +
                        error.message() + "): run ALTER TABLE ... AUTO_INCREMENT = " +
                        std::to_string(floor + 1) + " yourself");
      }
    }
    if (installing_) {
      // The script's objects are now part of the converted database and stay. If this drop fails,
      // installing_ remains true, but the committed mark makes a later undo remove this table
      // alone.
      connection_.Execute("DROP TABLE IF EXISTS " + Quoted(kInstallTable));
      installing_ = false;
      installed_.clear();
    }
  } catch (const Database_Exception& error) {
    notes.push_back("after the commit, " + error.message());
  }
  // The first note gets the opening words and the others follow after semicolons, giving "The
  // conversion is committed, but A; B". Without notes commit_note_ stays empty.
  for (const std::string& note : notes) {
    commit_note_ += (commit_note_.empty() ? "The conversion is committed, but " : "; ") + note;
  }
  EndWrite();
}

// Forgets what belonged to this write. commit_note_ is kept for the caller to read and is cleared
// by the next BeginWrite.
void MariaEngine::EndWrite() noexcept {
  writing_ = false;
  touched_.clear();
  filled_.clear();
  counters_before_.clear();
}

void MariaEngine::AbandonWrite() noexcept {
  if (!writing_) {
    return;
  }
  writing_ = false;
  try {
    connection_.Rollback();
  } catch (const std::exception&) {
    // A lost connection has taken its transaction with it.
  }
  // Needs counters_before_, so it has to come before EndWrite, which clears that map.
  PutCountersBack();
  try {
    connection_.Execute("SET SESSION foreign_key_checks = 1");
  } catch (const std::exception&) {
    // Gone with the connection.
  }
  EndWrite();
}

// A rollback does not give back what an AUTO_INCREMENT counter counted:
// each counter that moved is set back (after the rollback, so that the
// ALTER TABLE, which commits, commits nothing of the write).
void MariaEngine::PutCountersBack() noexcept {
  try {
    const std::map<std::string, int64_t> now = Counters();
    for (const auto& [table, before] : counters_before_) {
      const auto counter = now.find(table);
      // Only a counter that moved is altered. If it stood at 51 and the abandoned write inserted
      // ten rows, it now reads 61 and is set back to 51.
      if (counter != now.end() && counter->second != before) {
        connection_.Execute("ALTER TABLE " + Quoted(table) +
                            " AUTO_INCREMENT = " + std::to_string(before));
      }
    }
  } catch (const std::exception&) {
    // A lost connection leaves them as they are; nothing else can be done.
  }
}

bool MariaEngine::InWrite() const noexcept {
  // Both are asked because a transaction can end without this class doing it, for instance through
  // a statement that commits implicitly or a deadlock that makes the server roll back.
  return writing_ && connection_.InTransaction();
}

void MariaEngine::Savepoint(const std::string& name) {
  connection_.Savepoint(name);
}

void MariaEngine::ReleaseSavepoint(const std::string& name) {
  connection_.ReleaseSavepoint(name);
}

void MariaEngine::RollBackToSavepoint(const std::string& name) {
  connection_.RollBackToSavepoint(name);
}

void MariaEngine::RunScriptInWrite(const std::string& path) {
  ExecuteMariaScriptInTransaction(connection_, path);
  // Prepare() removes what the script set for its session, and the write's own setting goes with
  // it. The foreign key checks must therefore be turned off again before more rows are written.
  connection_.Prepare();
  connection_.Execute("SET SESSION foreign_key_checks = 0");
}

void MariaEngine::EmptyTable(const std::string& table, const std::vector<std::string>&) {
  touched_.insert(table);
  // DELETE and not TRUNCATE: TRUNCATE TABLE commits implicitly and could not be rolled back. The
  // table is noted in touched_ because emptying it can leave rows of other tables without their
  // parent.
  connection_.Execute("DELETE FROM " + Quoted(table));
}

std::unique_ptr<RowWriter> MariaEngine::WriteRows(const std::string& table,
                                                  const std::vector<std::string>& columns) {
  std::map<std::string, std::string> types;
  for (const ColumnInfo& column : AllColumns(connection_)) {
    if (column.table == table) {
      types[column.name] = column.data_type;
    }
  }
  std::string prefix = "INSERT INTO " + Quoted(table) + " (";
  std::vector<MariaKind> kinds;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto type = types.find(columns[i]);
    // An unknown column is refused before the table is noted and before a writer exists, so
    // nothing has been sent at that point.
    if (type == types.end()) {
      throw Database_QueryFailed("table '" + table + "' of the TO database has no column '" +
                                 columns[i] + "'");
    }
    prefix += (i == 0 ? "" : ", ") + Database_MariaConnection::QuoteIdentifier(columns[i]);
    kinds.push_back(KindOfMariaType(type->second));
  }
  prefix += ") VALUES ";
  // touched_ makes CheckForeignKeys look at the keys from and to this table; filled_ allows
  // CommitWrite to raise its counter.
  touched_.insert(table);
  filled_.insert(table);
  // Half the packet leaves room for the row that crosses the size.
  return std::make_unique<InsertWriter>(connection_, std::move(prefix), std::move(kinds),
                                        max_statement_bytes_, max_statement_bytes_ * 2 - 1024,
                                        interrupted_);
}

void MariaEngine::RaiseCountersAbove(const std::map<std::string, int64_t>& floors) {
  for (const auto& [table, floor] : floors) {
    // Nothing is sent to the server here: ALTER TABLE would commit the open write, so CommitWrite
    // applies the floors afterwards. Repeated calls keep the highest floor, so 40 followed by 25
    // stays 40; a new entry starts from 0.
    int64_t& kept = floors_[table];
    kept = std::max(kept, floor);
  }
}

// No index is dropped in this engine. The call only notes the tables, so that the commit checks
// their foreign keys and may raise their counters.
void MariaEngine::DropRebuildableIndexes(const std::set<std::string>& filled_tables, bool) {
  for (const std::string& table : filled_tables) {
    touched_.insert(table);
    filled_.insert(table);
  }
}

// ---------------------------------------------------------------- foreign keys

std::vector<MariaEngine::ForeignKey> MariaEngine::ForeignKeys() {
  const Database_MariaResult rows = connection_.Execute(
      "SELECT CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, "
      "REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE "
      "WHERE TABLE_SCHEMA = DATABASE() AND REFERENCED_TABLE_NAME IS NOT NULL "
      "ORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION");
  std::vector<ForeignKey> keys;
  for (int row = 0; row < rows.Rows(); ++row) {
    const std::string name(rows.Text(row, 0));
    const std::string table(rows.Text(row, 1));
    // The query gives one row per column of a key, and its ORDER BY keeps the rows of one key
    // together. A new entry starts when the name or the table changes. A key from (a, b) to (x, y)
    // arrives as two rows and becomes one entry, with a and x at index 0, b and y at index 1.
    if (keys.empty() || keys.back().name != name || keys.back().table != table) {
      keys.push_back({name, table, {}, std::string(rows.Text(row, 3)),
                      std::string(rows.Text(row, 4)), {}});
    }
    keys.back().columns.emplace_back(rows.Text(row, 2));
    keys.back().parent_columns.emplace_back(rows.Text(row, 5));
  }
  return keys;
}

// Counts child rows without a matching parent. For a key from (a, b) to (x, y), the query asks for
// rows where c.a and c.b are both not NULL and no parent has p.x = c.a AND p.y = c.b. A row with a
// NULL in any column of the key points at nothing and is no violation, as in the server's own
// check.
int64_t MariaEngine::CountDangling(const ForeignKey& key) {
  std::string present;
  std::string matches;
  for (std::size_t i = 0; i < key.columns.size(); ++i) {
    const std::string child = "c." + Database_MariaConnection::QuoteIdentifier(key.columns[i]);
    const std::string parent =
        "p." + Database_MariaConnection::QuoteIdentifier(key.parent_columns[i]);
    present += (i == 0 ? "" : " AND ") + child + " IS NOT NULL";
    matches += (i == 0 ? "" : " AND ") + parent + " = " + child;
  }
  return connection_
      .Execute("SELECT count(*) FROM " + Quoted(key.table) + " c WHERE " + present +
               " AND NOT EXISTS (SELECT 1 FROM " +
               Database_MariaConnection::QuoteIdentifier(key.parent_schema) + "." +
               Database_MariaConnection::QuoteIdentifier(key.parent) + " p WHERE " + matches +
               ")")
      .Int64(0, 0);
}

// What the server's own checks, off for the write, would have refused.
void MariaEngine::CheckForeignKeys() {
  for (const ForeignKey& key : ForeignKeys()) {
    const bool parent_touched = key.parent_schema == database_ && touched_.contains(key.parent);
    // A key is checked when this write changed its child table or its parent table: new child rows
    // may point nowhere, and removed parent rows may leave children behind. Other keys are
    // skipped, so dangling rows that already stood there do not stop the commit.
    if (!touched_.contains(key.table) && !parent_touched) {
      continue;
    }
    if (const int64_t rows = CountDangling(key); rows > 0) {
      std::string columns;
      for (const std::string& column : key.columns) {
        columns += (columns.empty() ? "" : ", ") + column;
      }
      throw Database_QueryFailed(
          std::to_string(rows) + " rows of table '" + key.table + "' point at no row of table '" +
              key.parent + "' through the foreign key '" + key.name + "' (" + columns + ")",
          Database_ResultCode::Constraint);
    }
  }
}

std::map<std::string, int64_t> MariaEngine::DanglingReferences() {
  std::map<std::string, int64_t> dangling;
  for (const ForeignKey& key : ForeignKeys()) {
    if (const int64_t rows = CountDangling(key); rows > 0) {
      // Counts are summed over all keys of a table, so a row that dangles through two keys counts
      // twice. Unlike CheckForeignKeys, this looks at each key, whether or not a write touched its
      // tables.
      dangling[key.table] += rows;
    }
  }
  return dangling;
}

void MariaEngine::Interrupt() noexcept {
  // The flag is set before the connection is interrupted. If the running statement is stopped, or
  // none is running, the writer finds the flag at its next row.
  interrupted_.store(true);
  connection_.Interrupt();
}
