#include "postgres_engine/postgres_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "database/exception.h"
#include "database/pg_commit_outcome.h"
#include "database/pg_connection.h"
#include "database/pg_script.h"
#include "engine/failures.h"
#include "postgres_engine/copy_value.h"

namespace {

using Parameters = std::vector<std::optional<std::string>>;

// COPY data goes to the server in pieces of about this size: large enough
// that a piece costs little, small enough that the server parses and inserts
// the first rows of a group while the rest are still being read and
// formatted here. A piece larger than a group (1000 rows are some 100 KiB)
// would leave the server idle until the whole group is formatted, and this
// side idle while the server inserts it.
constexpr std::size_t kCopyPieceBytes = 16 * 1024;

// The writer's own savepoint around each COPY, so that a refused row leaves
// the transaction usable (PostgreSQL spoils a transaction at any failure).
constexpr char kStatementSavepoint[] = "varnok_statement";
constexpr char kProbeSavepoint[] = "varnok_probe";
// The write, when it runs inside a transaction that its caller holds.
constexpr char kWriteSavepoint[] = "varnok_write";
// Made inside kProbeSavepoint and gone with it.
constexpr char kProbeTable[] = "pg_temp.varnok_probe";

// How long the outcome of a commit whose connection failed is asked for.
constexpr std::chrono::seconds kCommitOutcomePatience{60};

// The server's own text for a cancelled statement.
constexpr char kInterrupted[] = "canceling statement due to user request";

constexpr char kReadOnlyRole[] =
    "a PostgreSQL database can only be the TO database: the FROM database is an SQLite file";

// The tables of the current schema, by name, with their OIDs.
constexpr char kTablesSql[] =
    "SELECT c.relname, a.attname FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
    "AND NOT a.attisdropped AND a.attgenerated = '' "
    "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND NOT c.relispartition";

constexpr char kTableOid[] =
    "(SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relname = $1 "
    "AND c.relkind IN ('r', 'p'))";

std::string TableOid() {
  return kTableOid;
}

// The indexes of table $1 that decide nothing about which rows are accepted
// (see DropRebuildableIndexes), as i (pg_index) and ic (its pg_class row).
std::string RebuildableIndexesFrom() {
  return std::string(
             "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
             "WHERE i.indrelid = ") +
         kTableOid +
         " AND ic.relkind = 'i' AND NOT i.indisunique AND NOT i.indisprimary "
         "AND NOT i.indisexclusion AND NOT i.indisclustered AND NOT i.indisreplident "
         "AND ic.reltablespace = 0 "
         "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint c "
         "WHERE c.conindid = i.indexrelid) "
         "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits h "
         "WHERE h.inhrelid = i.indexrelid) "
         "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_seclabel l "
         "WHERE l.classoid = 'pg_catalog.pg_class'::regclass AND l.objoid = i.indexrelid) "
         "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend e "
         "WHERE e.classid = 'pg_catalog.pg_class'::regclass AND e.objid = i.indexrelid "
         "AND e.deptype = 'e')";
}

// The foreign keys that table $1 holds, a partition's copies left out (they
// go with the partitioned table's key), and so are keys whose triggers were
// disabled (ALTER TABLE ... DISABLE TRIGGER ALL): made again, a key's
// triggers are enabled, and its check would then run where it did not.
std::string ForeignKeysOf() {
  return std::string(
             "FROM pg_catalog.pg_constraint WHERE contype = 'f' AND conparentid = 0 AND "
             "NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger tg "
             "WHERE tg.tgconstraint = pg_constraint.oid AND tg.tgenabled <> 'O') AND "
             "conrelid = ") +
         kTableOid;
}

// A nextval(...) call of a column default, as pg_get_expr writes it, and
// the text it names the sequence by: 'users_seq'::regclass (which the
// catalog also records as a dependency), or a text the server resolves when
// the default runs, such as ('users_seq'::text)::regclass, which the catalog
// does not link to the sequence. Inside a string literal of the expression
// every quote is doubled, so no literal's text can match.
constexpr char kNextvalCall[] =
    R"re(nextval\(\(?'((?:[^']|'')+)'::[a-z ]+(?:\([0-9]+\))?\)?(?:::regclass)?\))re";
// A name of one or two parts that to_regclass reads without failing.
constexpr char kRelationName[] =
    R"re(^("([^"]|"")+"|[^".[:space:]]+)(\.("([^"]|"")+"|[^".[:space:]]+))?$)re";

// The SQL literal of `text`, read the same whatever standard_conforming_strings
// says: an escape string, its quotes and backslashes doubled.
std::string Literal(std::string_view text) {
  std::string literal = "E'";
  for (const char c : text) {
    literal += c;
    if (c == '\'' || c == '\\') {
      literal += c;
    }
  }
  return literal + "'";
}

// Each sequence that a column of table $1 owns (serial, identity) or takes
// its default from (nextval, the name resolved by the server as the
// default would resolve it, through the search_path): the column's name,
// the sequence's OID, schema and name.
std::string SequencesOf() {
  return std::string(
             "SELECT u.attname, u.seq, n.nspname, c.relname FROM ("
             "SELECT a.attname, d.objid AS seq FROM pg_catalog.pg_depend d "
             "JOIN pg_catalog.pg_attribute a ON a.attrelid = d.refobjid "
             "AND a.attnum = d.refobjsubid "
             "WHERE d.classid = 'pg_catalog.pg_class'::regclass AND d.refobjid = ") +
         kTableOid +
         " AND d.deptype IN ('a', 'i') "
         "UNION "
         "SELECT a.attname, d.refobjid FROM pg_catalog.pg_attrdef ad "
         "JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_attrdef'::regclass "
         "AND d.objid = ad.oid AND d.refclassid = 'pg_catalog.pg_class'::regclass "
         "JOIN pg_catalog.pg_attribute a ON a.attrelid = ad.adrelid AND a.attnum = ad.adnum "
         "WHERE ad.adrelid = " +
         kTableOid +
         " UNION "
         "SELECT a.attname, pg_catalog.to_regclass(x.name)::oid FROM ("
         "SELECT ad.adrelid, ad.adnum, pg_catalog.replace(m.call[1], " +
         Literal("''") + ", " + Literal("'") +
         ") AS name FROM pg_catalog.pg_attrdef ad CROSS JOIN LATERAL pg_catalog.regexp_matches("
         "pg_catalog.pg_get_expr(ad.adbin, ad.adrelid), " +
         Literal(kNextvalCall) + ", 'g') AS m(call) WHERE ad.adrelid = " + kTableOid +
         ") x JOIN pg_catalog.pg_attribute a ON a.attrelid = x.adrelid AND a.attnum = x.adnum "
         "WHERE x.name ~ " +
         Literal(kRelationName) +
         ") u JOIN pg_catalog.pg_class c ON c.oid = u.seq AND c.relkind = 'S' "
         "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace";
}

struct TargetColumn {
  std::string name;
  // The type as SQL writes it, its modifier included (varchar(20)).
  std::string type;
  ColumnKind kind;
};

// ---------------------------------------------------------------- rows

class CopyWriter final : public RowWriter {
 public:
  CopyWriter(Database_PgConnection& connection, std::string copy_sql,
             std::vector<TargetColumn> columns, const std::atomic<bool>& interrupted)
      : connection_(connection),
        savepoint_and_copy_sql_("SAVEPOINT " + connection.QuoteIdentifier(kStatementSavepoint) +
                                "; " + copy_sql),
        columns_(std::move(columns)),
        interrupted_(interrupted) {}

  int64_t Write(Database_Statement& source, int64_t rows) override {
    return WriteWhole(source, rows, nullptr);
  }

  int64_t WriteWhole(Database_Statement& source, int64_t rows,
                     const std::function<void(int64_t)>& progress) override {
    return WriteGroup(source, 0, rows, progress);
  }

  int64_t WriteFrom(Database_Statement& source, int first_column, int64_t rows) override {
    return WriteGroup(source, first_column, rows, nullptr);
  }

  void WriteOne(const Database_Statement& source, int first_column) override {
    try {
      Copy([&] { AppendRow(source, first_column); });
    } catch (const SourceFailure&) {
      throw;
    } catch (const Database_Exception& error) {
      if (IsRowRefusal(error)) {
        throw Database_QueryFailed(Explain(source, first_column, error.message()),
                                   error.extended_code());
      }
      throw;
    }
  }

 private:
  // One COPY of `rows` rows of `source`, whose writer's columns start at
  // `first_column`.
  int64_t WriteGroup(Database_Statement& source, int first_column, int64_t rows,
                     const std::function<void(int64_t)>& progress) {
    int64_t read = 0;
    try {
      Copy([&] {
        for (; read < rows && StepSource(source); ++read) {
          ThrowIfInterrupted();
          AppendRow(source, first_column);
          if (buffer_.size() >= kCopyPieceBytes) {
            SendBuffer();
            if (progress) {
              progress(read);
            }
          }
        }
      });
    } catch (const SourceFailure&) {
      throw;
    } catch (const Database_Exception& error) {
      if (IsRowRefusal(error)) {
        throw GroupRefused(error, 0, rows);
      }
      throw;
    }
    return read;
  }

  // One COPY of the rows that `fill` appends, inside the writer's savepoint;
  // a failure takes them back and leaves the transaction usable.
  template <typename Fill>
  void Copy(const Fill& fill) {
    buffer_.clear();
    ThrowIfInterrupted();
    bool copying = false;
    try {
      // The savepoint and the COPY go in one round trip: inside the write's
      // transaction the savepoint stands even when the COPY then fails, so
      // TakeBack finds it as before.
      connection_.StartCopy(savepoint_and_copy_sql_);
      copying = true;
      fill();
      SendBuffer();
      copying = false;
      connection_.EndCopy();
    } catch (const Database_Exception& error) {
      if (copying) {
        connection_.AbandonCopy("the copy of this group of rows stopped");
      }
      TakeBack();
      throw;
    }
    connection_.ReleaseSavepoint(kStatementSavepoint);
  }

  // A cancel that reaches the server between two statements cancels
  // nothing: the request is kept, and the copy stops at its next row.
  void ThrowIfInterrupted() const {
    if (interrupted_.load(std::memory_order_relaxed)) {
      throw Database_QueryFailed(kInterrupted, Database_ResultCode::Interrupt);
    }
  }

  void TakeBack() noexcept {
    try {
      connection_.RollBackToSavepoint(kStatementSavepoint);
      connection_.ReleaseSavepoint(kStatementSavepoint);
    } catch (const std::exception&) {
      // A lost connection has no savepoint left: the failure that led here is
      // the one to report.
    }
  }

  void AppendRow(const Database_Statement& source, int first_column) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) {
        buffer_ += '\t';
      }
      AppendCopyValue(buffer_, source, first_column + static_cast<int>(i), columns_[i].kind);
    }
    buffer_ += '\n';
  }

  void SendBuffer() {
    if (!buffer_.empty()) {
      connection_.PutCopyData(buffer_);
      buffer_.clear();
    }
  }

  // The refusal of one row, with the column whose value was refused when one
  // value alone is what its type refuses (the server's text does not always
  // say which column it read).
  std::string Explain(const Database_Statement& source, int first_column,
                      const std::string& reason) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const int column = first_column + static_cast<int>(i);
      std::optional<std::string> refusal = RefusalOf(source, column, columns_[i]);
      if (refusal) {
        return "column \"" + columns_[i].name + "\" (value " + ShownValue(source, column) +
               "): " + *refusal;
      }
    }
    return reason;
  }

  // Why the column's type refuses this one value, if it does.
  std::optional<std::string> RefusalOf(const Database_Statement& source, int column,
                                       const TargetColumn& target) {
    std::optional<std::string> text;
    try {
      text = ValueText(source, column, target.kind);
    } catch (const Database_Exception& error) {
      return error.message();
    }
    if (!text) {
      return std::nullopt;
    }
    // A column of the same type, modifier and domain included, takes the
    // value alone, as an INSERT assigns it (a cast would cut a text to a
    // varchar's length instead of refusing it).
    connection_.Savepoint(kProbeSavepoint);
    std::optional<std::string> refusal;
    try {
      connection_.Execute("CREATE TEMPORARY TABLE " + std::string(kProbeTable) + " (v " +
                          target.type + ")");
      connection_.Execute("INSERT INTO " + std::string(kProbeTable) + " VALUES ($1)", {text});
    } catch (const Database_Exception& error) {
      if (IsRowRefusal(error)) {
        refusal = error.message();
      }
    }
    connection_.RollBackToSavepoint(kProbeSavepoint);
    connection_.ReleaseSavepoint(kProbeSavepoint);
    return refusal;
  }

  Database_PgConnection& connection_;
  const std::string savepoint_and_copy_sql_;
  const std::vector<TargetColumn> columns_;
  const std::atomic<bool>& interrupted_;
  std::string buffer_;
};

}  // namespace

// ---------------------------------------------------------------- the engine

PostgresEngine::PostgresEngine(Database_PgConnection& connection) : connection_(connection) {
  PrepareSession();
  const Database_PgResult current = connection_.Execute("SELECT current_schema()");
  if (current.IsNull(0, 0)) {
    throw Database_QueryFailed(
        "the connection has no current schema: its search_path names no schema that exists");
  }
  schema_ = std::string(current.Text(0, 0));
}

void PostgresEngine::PrepareSession() {
  // What a script set for its session (a search_path of '', as schema dumps
  // begin, a role, a DateStyle) goes: the conversion reads the current
  // schema and writes values as the connection was opened to. The server's
  // limits are meant for the application's statements, not for a
  // conversion: an index build over millions of rows outlasts a
  // statement_timeout, and an install's transaction stays open while the
  // operator reads the warnings. A lock is waited for as long as it takes;
  // the run shows the wait and Ctrl-C ends it.
  // RESET ALL leaves the role and the session's user as a script set them.
  connection_.Run(
      "RESET SESSION AUTHORIZATION; RESET ROLE; RESET ALL; SET client_encoding = 'UTF8'; "
      "SET statement_timeout = 0; SET lock_timeout = 0; "
      "SET idle_in_transaction_session_timeout = 0");
  // SQLite keeps times as texts, and its own date functions write and read
  // them in UTC: a time without an offset ('2024-02-29 10:00:00', as
  // CURRENT_TIMESTAMP writes it) is read as UTC, not in the server's zone,
  // unless the operator chose a zone for the connection (the URI's options,
  // PGTZ).
  if (connection_.Execute("SELECT source FROM pg_catalog.pg_settings WHERE name = 'TimeZone'")
          .Text(0, 0) != "client") {
    connection_.Run("SET TimeZone = 'UTC'");
  }
}

PostgresEngine::~PostgresEngine() {
  AbandonWrite();
  if (holds_install_) {
    try {
      connection_.Rollback();
    } catch (const std::exception&) {
      // A lost connection has taken the install with it.
    }
  }
}

std::string PostgresEngine::Qualified(const std::string& table) const {
  return connection_.QuoteIdentifier(schema_) + "." + connection_.QuoteIdentifier(table);
}

SchemaMap PostgresEngine::ReadSchema() {
  const Database_PgResult rows = connection_.Execute(kTablesSql);
  SchemaMap schema;
  for (int row = 0; row < rows.Rows(); ++row) {
    std::set<std::string>& columns = schema[std::string(rows.Text(row, 0))];
    if (!rows.IsNull(row, 1)) {
      columns.insert(std::string(rows.Text(row, 1)));
    }
  }
  return schema;
}

SchemaRules PostgresEngine::ReadRules(const SchemaMap& schema) {
  SchemaRules rules;
  for (const auto& entry : schema) {
    const std::string& table = entry.first;
    TableRules& table_rules = rules[table];
    const Database_PgResult columns = connection_.Execute(
        "SELECT attname, attgenerated <> '', "
        "attnotnull AND NOT atthasdef AND attidentity = '' AND attgenerated = '' "
        "FROM pg_catalog.pg_attribute WHERE attrelid = " +
            TableOid() + " AND attnum > 0 AND NOT attisdropped",
        {table});
    for (int row = 0; row < columns.Rows(); ++row) {
      const std::string name(columns.Text(row, 0));
      if (columns.Text(row, 1) == "t") {
        table_rules.generated_columns.insert(name);
      } else if (columns.Text(row, 2) == "t") {
        table_rules.required_columns.insert(name);
      }
    }
    const Database_PgResult others = connection_.Execute(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger WHERE tgrelid = " + TableOid() +
            " AND NOT tgisinternal), "
            "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint WHERE contype = 'f' AND conrelid = " +
            TableOid() + ")",
        {table});
    table_rules.has_triggers = others.Text(0, 0) == "t";
    table_rules.has_foreign_keys = others.Text(0, 1) == "t";
  }
  return rules;
}

std::map<std::string, int64_t> PostgresEngine::CountRowsOfTables(const SchemaMap& schema) {
  std::map<std::string, int64_t> counts;
  for (const auto& entry : schema) {
    if (const int64_t rows = CountRows(entry.first); rows > 0) {
      counts[entry.first] = rows;
    }
  }
  return counts;
}

bool PostgresEngine::MayKeepFewerRows(const std::string& table) {
  return connection_
             .Execute("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger WHERE tgrelid = " +
                          TableOid() + " AND NOT tgisinternal)",
                      {table})
             .Text(0, 0) == "t";
}

int64_t PostgresEngine::CountRows(const std::string& table) {
  TruncatePending();
  return connection_.Execute("SELECT count(*) FROM " + Qualified(table)).Int64(0, 0);
}

// ---------------------------------------------------------------- reading

void PostgresEngine::BeginRead() {
  throw Database_QueryFailed(kReadOnlyRole);
}

void PostgresEngine::EndRead() noexcept {}

int64_t PostgresEngine::CountStoredRows(const std::string& table) {
  return CountRows(table);
}

Database_Statement PostgresEngine::ScanRows(const std::string&, const std::vector<std::string>&) {
  throw Database_QueryFailed(kReadOnlyRole);
}

NamedRows PostgresEngine::ScanNamedRows(const std::string&, const std::vector<std::string>&,
                                        int64_t, int64_t) {
  throw Database_QueryFailed(kReadOnlyRole);
}

std::string PostgresEngine::CheckExpression(const std::string&, const std::string&) {
  return kReadOnlyRole;
}

Database_Statement PostgresEngine::ScanComputedRows(const std::string&,
                                                    const std::vector<ScanColumn>&) {
  throw Database_QueryFailed(kReadOnlyRole);
}

NamedRows PostgresEngine::ScanNamedComputedRows(const std::string&, const std::vector<ScanColumn>&,
                                                int64_t, int64_t) {
  throw Database_QueryFailed(kReadOnlyRole);
}

// ---------------------------------------------------------------- writing

void PostgresEngine::Install(const std::string& script_path) {
  holds_install_ = ExecutePgScriptLeavingItOpen(connection_, script_path);
  PrepareSession();
}

void PostgresEngine::BeginWrite() {
  interrupted_.store(false);
  commit_note_.clear();
  nested_ = connection_.Transaction() != Database_PgConnection::TransactionState::kIdle;
  if (nested_) {
    connection_.Savepoint(kWriteSavepoint);
  } else {
    connection_.Begin();
  }
  writing_ = true;
}

void PostgresEngine::CommitWrite() {
  TruncatePending();
  SetSequences();
  if (nested_) {
    // What a COMMIT would check, checked now: the outcome is the same.
    connection_.Execute("SET CONSTRAINTS ALL IMMEDIATE");
    connection_.ReleaseSavepoint(kWriteSavepoint);
    if (holds_install_) {
      holds_install_ = false;
      CommitFindingOut();
    }
  } else {
    CommitFindingOut();
  }
  writing_ = false;
  filled_.clear();
  dropped_indexes_.clear();
  dropped_keys_.clear();
}

void PostgresEngine::CommitFindingOut() {
  // Noted before the COMMIT: afterwards the connection may be gone.
  const std::string transaction =
      std::string(connection_.Execute("SELECT pg_catalog.txid_current()").Text(0, 0));
  std::string lost;
  try {
    connection_.Commit();
    return;
  } catch (const Database_Exception& error) {
    if (!connection_.Lost()) {
      throw;
    }
    lost = error.message();
  }
  const Database_PgCommitOutcome outcome =
      FindCommitOutcome(connection_, transaction, kCommitOutcomePatience, interrupted_);
  switch (outcome.kind) {
    case Database_PgCommitOutcome::kCommitted:
      commit_note_ = "The reply of the TO database to the commit was lost (" + lost +
                     "); asked again, the server says that the conversion is committed";
      try {
        PrepareSession();
      } catch (const Database_Exception&) {
        // The conversion is committed; a statement after it meets the
        // failure again and reports it on its own.
      }
      return;
    case Database_PgCommitOutcome::kAborted:
      throw Database_QueryFailed("the connection failed during the commit (" + lost +
                                     "); asked again, the server says that the transaction was "
                                     "rolled back",
                                 Database_ResultCode::CantOpen);
    case Database_PgCommitOutcome::kUnknown:
      break;
  }
  throw CommitOutcomeUnknown(
      "the connection failed during the commit (" + lost +
          "), and whether the commit took effect is unknown (" + outcome.why +
          (interrupted_.load() ? "; asking stopped at Ctrl-C" : "") +
          "): the TO database may hold the whole conversion or be as it was before the run. "
          "To find out, ask the server: SELECT txid_status(" +
          transaction + "); ('committed': the conversion is in it; 'aborted': it is as it was)",
      Database_ResultCode::CantOpen);
}

void PostgresEngine::AbandonWrite() noexcept {
  to_truncate_.clear();
  filled_.clear();
  dropped_indexes_.clear();
  dropped_keys_.clear();
  if (!writing_) {
    return;
  }
  writing_ = false;
  try {
    if (nested_) {
      connection_.RollBackToSavepoint(kWriteSavepoint);
      connection_.ReleaseSavepoint(kWriteSavepoint);
    } else {
      connection_.Rollback();
    }
  } catch (const std::exception&) {
    // A lost connection has taken its transaction with it.
  }
}

bool PostgresEngine::InWrite() const noexcept {
  const auto state = connection_.Transaction();
  return writing_ && (state == Database_PgConnection::TransactionState::kOpen ||
                      state == Database_PgConnection::TransactionState::kFailed);
}

void PostgresEngine::Savepoint(const std::string& name) {
  TruncatePending();
  connection_.Savepoint(name);
}

void PostgresEngine::ReleaseSavepoint(const std::string& name) {
  connection_.ReleaseSavepoint(name);
}

void PostgresEngine::RollBackToSavepoint(const std::string& name) {
  connection_.RollBackToSavepoint(name);
}

void PostgresEngine::RunScriptInWrite(const std::string& path) {
  TruncatePending();
  ExecutePgScript(connection_, path);
  PrepareSession();
}

void PostgresEngine::EmptyTable(const std::string& table, const std::vector<std::string>&) {
  to_truncate_.push_back(table);
}

void PostgresEngine::TruncatePending() {
  if (to_truncate_.empty()) {
    return;
  }
  std::string sql = "TRUNCATE TABLE ";
  for (std::size_t i = 0; i < to_truncate_.size(); ++i) {
    sql += (i == 0 ? "" : ", ") + Qualified(to_truncate_[i]);
  }
  to_truncate_.clear();
  connection_.Execute(sql);
}

std::unique_ptr<RowWriter> PostgresEngine::WriteRows(const std::string& table,
                                                     const std::vector<std::string>& columns) {
  TruncatePending();
  const std::vector<std::pair<std::string, unsigned>> types = ColumnTypes(table, columns);
  std::vector<TargetColumn> targets;
  std::string list;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    targets.push_back({columns[i], types[i].first, KindOfType(types[i].second)});
    list += (list.empty() ? "" : ", ") + connection_.QuoteIdentifier(columns[i]);
  }
  return std::make_unique<CopyWriter>(connection_,
                                      "COPY " + Qualified(table) + " (" + list + ") FROM STDIN",
                                      std::move(targets), interrupted_);
}

std::vector<std::pair<std::string, unsigned>> PostgresEngine::ColumnTypes(
    const std::string& table, const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, unsigned>> types;
  for (const std::string& column : columns) {
    // A domain's base type may be a domain again: the chain is followed
    // down to the type that is none.
    const Database_PgResult type = connection_.Execute(
        "SELECT pg_catalog.format_type(a.atttypid, a.atttypmod), "
        "(WITH RECURSIVE chain(oid) AS (SELECT a.atttypid UNION ALL "
        "SELECT t.typbasetype FROM pg_catalog.pg_type t JOIN chain ON t.oid = chain.oid "
        "WHERE t.typtype = 'd') "
        "SELECT chain.oid FROM chain JOIN pg_catalog.pg_type t ON t.oid = chain.oid "
        "WHERE t.typtype <> 'd') "
        "FROM pg_catalog.pg_attribute a WHERE a.attrelid = " +
            TableOid() + " AND a.attname = $2 AND a.attnum > 0 AND NOT a.attisdropped",
        {table, column});
    if (type.Rows() != 1) {
      throw Database_QueryFailed("table '" + table + "' of the TO database has no column '" +
                                 column + "'");
    }
    types.emplace_back(std::string(type.Text(0, 0)), static_cast<unsigned>(type.Int64(0, 1)));
  }
  return types;
}

std::vector<PostgresEngine::ForeignKey> PostgresEngine::ForeignKeys() {
  // One row per column of each key, in the key's order.
  const Database_PgResult keys = connection_.Execute(
      "SELECT con.oid, con.conname, child.relname, parent.relname, ca.attname, pa.attname "
      "FROM pg_catalog.pg_constraint con "
      "JOIN pg_catalog.pg_class child ON child.oid = con.conrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = child.relnamespace "
      "JOIN pg_catalog.pg_class parent ON parent.oid = con.confrelid "
      "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(c, p, ord) "
      "JOIN pg_catalog.pg_attribute ca ON ca.attrelid = con.conrelid AND ca.attnum = k.c "
      "JOIN pg_catalog.pg_attribute pa ON pa.attrelid = con.confrelid AND pa.attnum = k.p "
      "WHERE con.contype = 'f' AND n.nspname = current_schema() "
      "ORDER BY child.relname, con.conname, con.oid, k.ord",
      {});
  std::vector<ForeignKey> found;
  std::string last;
  for (int row = 0; row < keys.Rows(); ++row) {
    const std::string oid(keys.Text(row, 0));
    if (found.empty() || oid != last) {
      found.push_back({std::string(keys.Text(row, 1)),
                       std::string(keys.Text(row, 2)),
                       {},
                       std::string(keys.Text(row, 3)),
                       {}});
      last = oid;
    }
    found.back().columns.emplace_back(keys.Text(row, 4));
    found.back().parent_columns.emplace_back(keys.Text(row, 5));
  }
  return found;
}

std::string PostgresEngine::WhyReadOnly() {
  const Database_PgResult state = connection_.Execute(
      "SELECT pg_catalog.pg_is_in_recovery(), "
      "pg_catalog.current_setting('transaction_read_only') = 'on'");
  if (state.Text(0, 0) == "t") {
    return "the server is a standby, which takes no writes";
  }
  if (state.Text(0, 1) == "t") {
    return "its transactions are read-only (default_transaction_read_only is on)";
  }
  return "";
}

std::vector<std::string> PostgresEngine::MissingRights(const std::set<std::string>& emptied,
                                                       const std::set<std::string>& filled) {
  std::vector<std::string> missing;
  for (const std::string& table : emptied) {
    if (connection_.Execute("SELECT has_table_privilege(" + TableOid() + ", 'TRUNCATE')", {table})
            .Text(0, 0) != "t") {
      missing.push_back("TRUNCATE on table '" + table + "'");
    }
  }
  for (const std::string& table : filled) {
    const Database_PgResult table_rights = connection_.Execute(
        "SELECT has_table_privilege(" + TableOid() + ", 'INSERT'), " +
            "pg_has_role((SELECT relowner FROM pg_catalog.pg_class WHERE oid = " + TableOid() +
            "), 'USAGE'), EXISTS (SELECT 1 " + RebuildableIndexesFrom() + ") OR EXISTS (SELECT 1 " +
            ForeignKeysOf() + ")",
        {table});
    if (table_rights.Text(0, 0) != "t") {
      missing.push_back("INSERT into table '" + table + "'");
    }
    if (table_rights.Text(0, 1) != "t" && table_rights.Text(0, 2) == "t") {
      missing.push_back("ownership of table '" + table +
                        "', whose indexes and foreign keys the copy rebuilds");
    }
    const Database_PgResult sequences =
        connection_.Execute("SELECT s.nspname, s.relname FROM (" + SequencesOf() +
                                ") s JOIN pg_catalog.pg_class c ON c.oid = s.seq "
                                "WHERE NOT pg_has_role(c.relowner, 'USAGE') ORDER BY 1, 2",
                            {table});
    for (int row = 0; row < sequences.Rows(); ++row) {
      const std::string schema(sequences.Text(row, 0));
      const std::string name(sequences.Text(row, 1));
      missing.push_back("ownership of sequence '" +
                        (schema == schema_ ? name : schema + "." + name) +
                        "', which the copy sets above the ids of table '" + table + "'");
    }
  }
  return missing;
}

std::optional<std::vector<int64_t>> PostgresEngine::IntegersNotIn(
    const std::string& table, const std::string& column, const std::vector<int64_t>& values) {
  constexpr unsigned kInt8 = 20;
  constexpr unsigned kInt2 = 21;
  constexpr unsigned kInt4 = 23;
  // Keys go to the server in arrays of this many.
  constexpr std::size_t kBatch = 10000;
  const unsigned type = ColumnTypes(table, {column}).front().second;
  if (type != kInt8 && type != kInt2 && type != kInt4) {
    return std::nullopt;
  }
  const std::string sql = "SELECT k.v FROM unnest($1::bigint[]) AS k(v) WHERE NOT EXISTS "
                          "(SELECT 1 FROM " +
                          Qualified(table) + " p WHERE p." + connection_.QuoteIdentifier(column) +
                          " = k.v) ORDER BY k.v";
  std::vector<int64_t> missing;
  for (std::size_t first = 0; first < values.size(); first += kBatch) {
    std::string array = "{";
    for (std::size_t i = first; i < std::min(values.size(), first + kBatch); ++i) {
      array += (i == first ? "" : ",") + std::to_string(values[i]);
    }
    const Database_PgResult rows = connection_.Execute(sql, {array + "}"});
    for (int row = 0; row < rows.Rows(); ++row) {
      missing.push_back(rows.Int64(row, 0));
    }
  }
  return missing;
}

std::vector<std::string> PostgresEngine::TablesWithHiddenRows(
    const std::set<std::string>& tables) {
  std::vector<std::string> hidden;
  for (const std::string& table : tables) {
    if (connection_.Execute("SELECT pg_catalog.row_security_active(" + TableOid() + ")", {table})
            .Text(0, 0) == "t") {
      hidden.push_back(table);
    }
  }
  return hidden;
}

std::vector<PostgresEngine::KeyIntoEmptied> PostgresEngine::KeysIntoEmptiedTables(
    const std::set<std::string>& emptied) {
  // A partition's copy of a key (conparentid) goes with its partitioned
  // table's key.
  const Database_PgResult keys = connection_.Execute(
      "SELECT con.conname, n.nspname, child.relname, parent.relname "
      "FROM pg_catalog.pg_constraint con "
      "JOIN pg_catalog.pg_class child ON child.oid = con.conrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = child.relnamespace "
      "JOIN pg_catalog.pg_class parent ON parent.oid = con.confrelid "
      "JOIN pg_catalog.pg_namespace pn ON pn.oid = parent.relnamespace "
      "WHERE con.contype = 'f' AND con.conparentid = 0 AND pn.nspname = current_schema() "
      "ORDER BY n.nspname, child.relname, con.conname",
      {});
  std::vector<KeyIntoEmptied> found;
  for (int row = 0; row < keys.Rows(); ++row) {
    const std::string schema(keys.Text(row, 1));
    const std::string table(keys.Text(row, 2));
    const std::string parent(keys.Text(row, 3));
    const bool here = schema == schema_;
    if (emptied.contains(parent) && !(here && emptied.contains(table))) {
      found.push_back(
          {std::string(keys.Text(row, 0)), here ? table : schema + "." + table, parent});
    }
  }
  return found;
}

std::vector<PostgresEngine::UnfitValues> PostgresEngine::FindUnfitValues(
    ConversionEngine& from, const std::vector<ColumnPairs>& copies) {
  constexpr std::pair<int, const char*> kClasses[] = {{Database_Statement::Integer, "INTEGER"},
                                                      {Database_Statement::Real, "REAL"},
                                                      {Database_Statement::Blob, "BLOB"}};
  std::vector<UnfitValues> unfit;
  for (const ColumnPairs& copy : copies) {
    std::vector<std::string> from_columns;
    std::vector<std::string> to_columns;
    for (const auto& [from_column, to_column] : copy.columns) {
      from_columns.push_back(from_column);
      to_columns.push_back(to_column);
    }
    if (from_columns.empty()) {
      continue;
    }
    const auto types = ColumnTypes(copy.to_table, to_columns);
    std::vector<ColumnKind> kinds;
    for (const auto& type : types) {
      kinds.push_back(KindOfType(type.second));
    }
    // Each column's rows by storage class, of the classes it never takes.
    std::vector<std::map<int, int64_t>> counts(from_columns.size());
    Database_Statement rows = from.ScanRows(copy.from_table, from_columns);
    while (rows.Step()) {
      for (std::size_t i = 0; i < from_columns.size(); ++i) {
        const int storage_class = rows.ColumnType(static_cast<int>(i));
        if (!CanEverTake(kinds[i], storage_class)) {
          ++counts[i][storage_class];
        }
      }
    }
    for (std::size_t i = 0; i < from_columns.size(); ++i) {
      for (const auto& [storage_class, name] : kClasses) {
        if (const auto found = counts[i].find(storage_class); found != counts[i].end()) {
          unfit.push_back({copy.from_table, from_columns[i], copy.to_table, to_columns[i],
                           types[i].first, name, found->second});
        }
      }
    }
  }
  return unfit;
}

void PostgresEngine::RaiseSequencesAbove(const std::map<std::string, int64_t>& floors) {
  for (const auto& [table, floor] : floors) {
    int64_t& kept = floors_[table];
    kept = std::max(kept, floor);
  }
}

// ---------------------------------------------------------------- indexes and keys

void PostgresEngine::DropRebuildableIndexes(const std::set<std::string>& filled_tables, bool) {
  filled_ = filled_tables;
  for (const std::string& table : filled_tables) {
    // What the definition does not carry comes back after it: the comment.
    const Database_PgResult keys = connection_.Execute(
        "SELECT conname, pg_catalog.pg_get_constraintdef(oid), "
        "pg_catalog.quote_literal(pg_catalog.obj_description(oid, 'pg_constraint')) " +
            ForeignKeysOf() + " ORDER BY conname",
        {table});
    for (int row = 0; row < keys.Rows(); ++row) {
      Dropped key{table, std::string(keys.Text(row, 0)), std::string(keys.Text(row, 1)), {}};
      if (!keys.IsNull(row, 2)) {
        key.afterwards.push_back("COMMENT ON CONSTRAINT " + connection_.QuoteIdentifier(key.name) +
                                 " ON " + Qualified(table) + " IS " +
                                 std::string(keys.Text(row, 2)));
      }
      dropped_keys_.push_back(std::move(key));
    }
    // An index's definition carries its storage parameters (WITH ...); its
    // comment and its columns' statistics targets come back after it. Its
    // owner is its table's, and the indexes whose tablespace, CLUSTER or
    // replica identity the definition would lose are not dropped.
    const Database_PgResult indexes = connection_.Execute(
        "SELECT ic.relname, pg_catalog.pg_get_indexdef(i.indexrelid), "
        "pg_catalog.quote_literal(pg_catalog.obj_description(i.indexrelid, 'pg_class')), "
        "(SELECT pg_catalog.string_agg(a.attnum || ' ' || a.attstattarget, ',' "
        "ORDER BY a.attnum) FROM pg_catalog.pg_attribute a WHERE a.attrelid = i.indexrelid "
        "AND a.attstattarget >= 0) " +
            RebuildableIndexesFrom() + " ORDER BY ic.relname",
        {table});
    for (int row = 0; row < indexes.Rows(); ++row) {
      Dropped index{table, std::string(indexes.Text(row, 0)), std::string(indexes.Text(row, 1)),
                    {}};
      if (!indexes.IsNull(row, 2)) {
        index.afterwards.push_back("COMMENT ON INDEX " + Qualified(index.name) + " IS " +
                                   std::string(indexes.Text(row, 2)));
      }
      if (!indexes.IsNull(row, 3)) {
        std::string_view targets = indexes.Text(row, 3);
        while (!targets.empty()) {
          const std::string_view target = targets.substr(0, targets.find(','));
          const std::size_t blank = target.find(' ');
          index.afterwards.push_back(
              "ALTER INDEX " + Qualified(index.name) + " ALTER COLUMN " +
              std::string(target.substr(0, blank)) + " SET STATISTICS " +
              std::string(target.substr(blank + 1)));
          targets.remove_prefix(std::min(targets.size(), target.size() + 1));
        }
      }
      dropped_indexes_.push_back(std::move(index));
    }
  }
  for (const Dropped& key : dropped_keys_) {
    connection_.Execute("ALTER TABLE " + Qualified(key.table) + " DROP CONSTRAINT " +
                        connection_.QuoteIdentifier(key.name));
  }
  for (const Dropped& index : dropped_indexes_) {
    connection_.Execute("DROP INDEX " + Qualified(index.name));
  }
}

// An index build sorts its keys in maintenance_work_mem, which by the
// server's default (64 MB) makes a large table's index spill its sort to
// disk, and builds with the parallel workers that
// max_parallel_maintenance_workers allows. For this transaction only
// (set_config's third argument): as much memory as the largest table whose
// indexes are built holds, at most 1 GB and never less than the session
// had, and as many workers as the server's pool of parallel workers lets a
// statement have, at most 8. Both settings are the user's to set, so any
// role may.
void PostgresEngine::GiveIndexBuildsRoom() {
  constexpr int64_t kMostKiB = int64_t{1} << 20;
  std::set<std::string> tables;
  for (const std::vector<Dropped>* dropped : {&dropped_indexes_, &dropped_keys_}) {
    for (const Dropped& entry : *dropped) {
      tables.insert(entry.table);
    }
  }
  int64_t largest = 0;
  for (const std::string& table : tables) {
    largest = std::max(
        largest,
        connection_.Execute("SELECT pg_catalog.pg_table_size($1::regclass) / 1024", {Qualified(table)})
            .Int64(0, 0));
  }
  connection_.Execute(
      "SELECT pg_catalog.set_config('maintenance_work_mem', "
      "greatest(least($1::bigint, $2::bigint), s.setting::bigint)::text || 'kB', true) "
      "FROM pg_catalog.pg_settings s WHERE s.name = 'maintenance_work_mem'",
      {std::to_string(largest), std::to_string(kMostKiB)});
  connection_.Execute(
      "SELECT pg_catalog.set_config('max_parallel_maintenance_workers', "
      "greatest(least(8, current_setting('max_parallel_workers')::int), "
      "current_setting('max_parallel_maintenance_workers')::int)::text, true)");
}

void PostgresEngine::RestoreIndexes() {
  TruncatePending();
  if (!dropped_indexes_.empty() || !dropped_keys_.empty()) {
    GiveIndexBuildsRoom();
  }
  for (const Dropped& index : dropped_indexes_) {
    connection_.Execute(index.definition);
    for (const std::string& sql : index.afterwards) {
      connection_.Execute(sql);
    }
  }
  dropped_indexes_.clear();
  for (const Dropped& key : dropped_keys_) {
    connection_.Execute("ALTER TABLE " + Qualified(key.table) + " ADD CONSTRAINT " +
                        connection_.QuoteIdentifier(key.name) + " " + key.definition);
    for (const std::string& sql : key.afterwards) {
      connection_.Execute(sql);
    }
  }
  dropped_keys_.clear();
}

void PostgresEngine::RefreshStatistics() {
  TruncatePending();
  for (const std::string& table : filled_) {
    connection_.Execute("ANALYZE " + Qualified(table));
  }
}

// ---------------------------------------------------------------- sequences

// ALTER SEQUENCE ... RESTART, not setval(): setval is never rolled back, so
// a failed or dry run would leave TO's sequences moved.
void PostgresEngine::SetSequences() {
  for (const std::string& table : filled_) {
    const Database_PgResult sequences =
        connection_.Execute(SequencesOf() + " ORDER BY 1, 3, 4", {table});
    const auto floor = floors_.find(table);
    const std::optional<std::string> floor_text =
        floor == floors_.end() ? std::nullopt
                               : std::optional<std::string>(std::to_string(floor->second));
    for (int row = 0; row < sequences.Rows(); ++row) {
      const std::string column = connection_.QuoteIdentifier(sequences.Text(row, 0));
      const std::string sequence = connection_.QuoteIdentifier(sequences.Text(row, 2)) + "." +
                                   connection_.QuoteIdentifier(sequences.Text(row, 3));
      // The next value the sequence should give, when that is above the one
      // it gives now. greatest() passes over NULL: an empty column and no
      // floor leave no target, and the sequence as it is.
      const Database_PgResult restart = connection_.Execute(
          "SELECT t.target + s.seqincrement FROM " + sequence +
              " q, pg_catalog.pg_sequence s, (SELECT greatest((SELECT max(" + column + ") FROM " +
              Qualified(table) +
              ")::bigint, $2::bigint) AS target) t "
              "WHERE s.seqrelid = $1::oid AND s.seqincrement > 0 AND t.target IS NOT NULL "
              "AND t.target + s.seqincrement > "
              "CASE WHEN q.is_called THEN q.last_value + s.seqincrement ELSE q.last_value END",
          {std::string(sequences.Text(row, 1)), floor_text});
      if (restart.Rows() == 1) {
        connection_.Execute("ALTER SEQUENCE " + sequence + " RESTART WITH " +
                            std::to_string(restart.Int64(0, 0)));
      }
    }
  }
}

// ---------------------------------------------------------------- foreign keys

std::map<std::string, int64_t> PostgresEngine::DanglingReferences() {
  TruncatePending();
  // Each NOT VALID key of the schema, one row per pair of columns.
  const Database_PgResult pairs = connection_.Execute(
      "SELECT con.oid, child.relname, pn.nspname, parent.relname, ca.attname, pa.attname "
      "FROM pg_catalog.pg_constraint con "
      "JOIN pg_catalog.pg_class child ON child.oid = con.conrelid "
      "JOIN pg_catalog.pg_namespace cn ON cn.oid = child.relnamespace "
      "JOIN pg_catalog.pg_class parent ON parent.oid = con.confrelid "
      "JOIN pg_catalog.pg_namespace pn ON pn.oid = parent.relnamespace "
      "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(c, p, n) "
      "JOIN pg_catalog.pg_attribute ca ON ca.attrelid = con.conrelid AND ca.attnum = k.c "
      "JOIN pg_catalog.pg_attribute pa ON pa.attrelid = con.confrelid AND pa.attnum = k.p "
      "WHERE con.contype = 'f' AND NOT con.convalidated AND cn.nspname = current_schema() "
      "ORDER BY con.oid, k.n");
  std::map<std::string, int64_t> dangling;
  for (int row = 0; row < pairs.Rows();) {
    const std::string key(pairs.Text(row, 0));
    const std::string child(pairs.Text(row, 1));
    const std::string parent = connection_.QuoteIdentifier(pairs.Text(row, 2)) + "." +
                               connection_.QuoteIdentifier(pairs.Text(row, 3));
    std::string present;
    std::string matches;
    for (; row < pairs.Rows() && pairs.Text(row, 0) == key; ++row) {
      const std::string c = "c." + connection_.QuoteIdentifier(pairs.Text(row, 4));
      const std::string p = "p." + connection_.QuoteIdentifier(pairs.Text(row, 5));
      present += (present.empty() ? "" : " AND ") + c + " IS NOT NULL";
      matches += (matches.empty() ? "" : " AND ") + p + " = " + c;
    }
    const int64_t rows =
        connection_
            .Execute("SELECT count(*) FROM " + Qualified(child) + " c WHERE " + present +
                     " AND NOT EXISTS (SELECT 1 FROM " + parent + " p WHERE " + matches + ")")
            .Int64(0, 0);
    if (rows > 0) {
      dangling[child] += rows;
    }
  }
  return dangling;
}

void PostgresEngine::Interrupt() noexcept {
  interrupted_.store(true);
  connection_.Interrupt();
}
