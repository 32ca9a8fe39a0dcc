// PostgresEngine::ReviewValues: the review of FROM's values against the
// types of their TO columns (copy_value.h's storage classes, value_fit.h's
// values), with the server asked about the values only it can judge.

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/exception.h"
#include "database/pg_connection.h"
#include "database/statement.h"
#include "postgres_engine/copy_value.h"
#include "postgres_engine/postgres_engine.h"
#include "postgres_engine/value_fit.h"

namespace {

constexpr char kReviewSavepoint[] = "varnok_review";
constexpr char kBatchSavepoint[] = "varnok_review_batch";

// The server sees the distinct values of a column in batches of at most
// this many values and bytes; a column's distinct values are held here
// until they reach kPendingBytes, then checked.
constexpr std::size_t kBatchValues = 1000;
constexpr std::size_t kBatchBytes = 1 << 20;
constexpr std::size_t kPendingBytes = 16 << 20;

// The type of each of `columns` of TO's `table`: as SQL writes it, its base
// type (a domain followed down to the type that is none), the base type's
// modifier, and whether a domain on the way has a CHECK.
constexpr char kColumnTypesSql[] =
    "WITH RECURSIVE wanted(name, ord) AS (SELECT * FROM unnest($2::text[]) WITH ORDINALITY), "
    "col AS (SELECT w.ord, a.atttypid, a.atttypmod FROM wanted w "
    "JOIN pg_catalog.pg_attribute a ON a.attname = w.name AND a.attnum > 0 "
    "AND NOT a.attisdropped AND a.attrelid = (SELECT c.oid FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
    "current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p'))), "
    "chain(ord, type, typmod) AS (SELECT ord, atttypid, atttypmod FROM col UNION ALL "
    "SELECT chain.ord, t.typbasetype, CASE WHEN chain.typmod <> -1 THEN chain.typmod "
    "ELSE t.typtypmod END FROM chain JOIN pg_catalog.pg_type t ON t.oid = chain.type "
    "WHERE t.typtype = 'd') "
    "SELECT col.ord, pg_catalog.format_type(col.atttypid, col.atttypmod), b.type, b.typmod, "
    "EXISTS (SELECT 1 FROM chain d JOIN pg_catalog.pg_constraint k ON k.contypid = d.type "
    "WHERE d.ord = col.ord AND k.contype = 'c') "
    "FROM col JOIN chain b ON b.ord = col.ord JOIN pg_catalog.pg_type bt ON bt.oid = b.type "
    "AND bt.typtype <> 'd' ORDER BY col.ord";

// An SQL array literal of texts, each element quoted.
std::string ArrayLiteral(const std::vector<const std::string*>& values) {
  std::string literal = "{";
  for (const std::string* value : values) {
    if (literal.size() > 1) {
      literal += ',';
    }
    literal += '"';
    for (char c : *value) {
      if (c == '"' || c == '\\') {
        literal += '\\';
      }
      literal += c;
    }
    literal += '"';
  }
  return literal + "}";
}

std::string ArrayLiteral(const std::vector<std::string>& values) {
  std::vector<const std::string*> pointers;
  for (const std::string& value : values) {
    pointers.push_back(&value);
  }
  return ArrayLiteral(pointers);
}

// The review's statements run inside a transaction of their own, or a
// savepoint of the connection's open one (a dry run's, an install's), and
// everything they did is rolled back at the end: a domain's CHECK may call
// any function.
class RolledBackScope {
 public:
  explicit RolledBackScope(Database_PgConnection& connection)
      : connection_(connection),
        nested_(connection.Transaction() != Database_PgConnection::TransactionState::kIdle) {
    if (nested_) {
      connection_.Savepoint(kReviewSavepoint);
    } else {
      connection_.Begin();
    }
  }
  ~RolledBackScope() {
    try {
      if (nested_) {
        connection_.RollBackToSavepoint(kReviewSavepoint);
        connection_.ReleaseSavepoint(kReviewSavepoint);
      } else {
        connection_.Rollback();
      }
    } catch (const std::exception&) {
      // A lost connection took the review's transaction with it; the next
      // statement reports the loss.
    }
  }
  RolledBackScope(const RolledBackScope&) = delete;
  RolledBackScope& operator=(const RolledBackScope&) = delete;

 private:
  Database_PgConnection& connection_;
  const bool nested_;
};

// A statement in a savepoint of its own, so that its failure leaves the
// review's transaction usable. The failure is returned when the server
// refused a value (a class 22 or 23 error); any other is thrown.
std::optional<std::string> Attempt(Database_PgConnection& connection, const std::string& sql,
                                   const std::vector<std::optional<std::string>>& parameters,
                                   std::string* first_value = nullptr) {
  connection.Savepoint(kBatchSavepoint);
  try {
    const Database_PgResult result = connection.Execute(sql, parameters);
    if (first_value != nullptr && result.Rows() > 0) {
      *first_value = std::string(result.Text(0, 0));
    }
  } catch (const Database_Exception& error) {
    connection.RollBackToSavepoint(kBatchSavepoint);
    connection.ReleaseSavepoint(kBatchSavepoint);
    if (error.code() == Database_ResultCode::Constraint ||
        error.code() == Database_ResultCode::Mismatch) {
      return error.message();
    }
    throw;
  }
  connection.ReleaseSavepoint(kBatchSavepoint);
  return std::nullopt;
}

// The rows of one kind of change in one column, and the first of them.
struct Found {
  int64_t rows = 0;
  int64_t first_row = -1;
  std::string first_shown;
  std::string first_text;  // as the copy sends it
  std::string outcome;
};

// Distinct values are looked up by the text's view, without a string of
// their own until they are new.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};

// A distinct value that the server is to judge.
struct Pending {
  int64_t rows = 0;
  int64_t first_row = 0;
  std::string shown;
};

struct ReviewedColumn {
  std::string from_name;
  std::string to_name;
  std::string type;  // as SQL writes it
  ColumnKind kind = ColumnKind::kOther;
  FitColumn fit;
  // By storage class: whether its values are read and judged at all.
  std::array<bool, 6> judged{};
  // Rows of each storage class that the column never takes.
  std::map<int, int64_t> unfit;
  std::map<FitChange, Found> changes;
  Found refused_by_server;
  std::unordered_map<std::string, Pending, TextHash, std::equal_to<>> pending;
  // The temporary table whose column has this one's type, when the server
  // judges the values by COPY (ValueReview::ProbeTable).
  std::string probe_table;
  bool probe_tried = false;
  std::size_t pending_bytes = 0;
};

class ValueReview {
 public:
  explicit ValueReview(Database_PgConnection& connection) : connection_(connection) {}

  PostgresEngine::ReviewedValues Run(ConversionEngine& from,
                                     const std::vector<PostgresEngine::ColumnPairs>& copies) {
    RolledBackScope scope(connection_);
    PostgresEngine::ReviewedValues reviewed;
    for (const PostgresEngine::ColumnPairs& copy : copies) {
      if (copy.columns.empty()) {
        continue;
      }
      std::vector<ReviewedColumn> columns = ColumnsOf(copy);
      ReadRows(from, copy.from_table, columns);
      for (ReviewedColumn& column : columns) {
        ReportUnfit(copy, column, reviewed.unfit);
      }
      for (ReviewedColumn& column : columns) {
        Report(copy, column, reviewed.changed);
      }
    }
    return reviewed;
  }

 private:
  std::vector<ReviewedColumn> ColumnsOf(const PostgresEngine::ColumnPairs& copy) {
    std::vector<std::string> names;
    for (const auto& pair : copy.columns) {
      names.push_back(pair.second);
    }
    const Database_PgResult types =
        connection_.Execute(kColumnTypesSql, {copy.to_table, ArrayLiteral(names)});
    if (types.Rows() != static_cast<int>(names.size())) {
      throw Database_QueryFailed("table '" + copy.to_table +
                                 "' of the TO database lacks a column that the copy fills");
    }
    std::vector<ReviewedColumn> columns(names.size());
    for (int row = 0; row < types.Rows(); ++row) {
      const auto index = static_cast<std::size_t>(types.Int64(row, 0) - 1);
      ReviewedColumn& column = columns.at(index);
      column.from_name = copy.columns[index].first;
      column.to_name = copy.columns[index].second;
      column.type = std::string(types.Text(row, 1));
      const auto base = static_cast<unsigned>(types.Int64(row, 2));
      column.kind = KindOfType(base);
      column.fit.family = FamilyOfType(base);
      column.fit.typmod = static_cast<int32_t>(types.Int64(row, 3));
      column.fit.server_checks =
          types.Text(row, 4) == "t" || column.fit.family == FitFamily::kOther;
      if (column.fit.family == FitFamily::kMoney) {
        column.fit.money_digits = MoneyDigits();
      }
      for (int storage_class = 0; storage_class < static_cast<int>(column.judged.size());
           ++storage_class) {
        column.judged[static_cast<std::size_t>(storage_class)] =
            JudgesEachValue(column.fit, storage_class);
      }
    }
    return columns;
  }

  int MoneyDigits() {
    if (!money_digits_) {
      money_digits_ = static_cast<int>(
          connection_.Execute("SELECT pg_catalog.scale(0::money::numeric)").Int64(0, 0));
    }
    return *money_digits_;
  }

  void ReadRows(ConversionEngine& from, const std::string& table,
                std::vector<ReviewedColumn>& columns) {
    std::vector<std::string> names;
    for (const ReviewedColumn& column : columns) {
      names.push_back(column.from_name);
    }
    Database_Statement rows = from.ScanRows(table, names);
    for (int64_t row = 0; rows.Step(); ++row) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        Judge(rows, static_cast<int>(i), row, columns[i]);
      }
    }
    for (ReviewedColumn& column : columns) {
      AskServer(column);
    }
  }

  void Judge(const Database_Statement& rows, int index, int64_t row, ReviewedColumn& column) {
    const int storage_class = rows.ColumnType(index);
    if (storage_class == Database_Statement::Null) {
      return;
    }
    if (!CanEverTake(column.kind, storage_class)) {
      ++column.unfit[storage_class];
      return;
    }
    if (!column.judged[static_cast<std::size_t>(storage_class)]) {
      return;
    }
    FromValue value;
    value.storage_class = storage_class;
    if (storage_class == Database_Statement::Integer) {
      value.integer = rows.ColumnInt64(index);
    } else if (storage_class == Database_Statement::Real) {
      value.real = rows.ColumnDouble(index);
    } else if (storage_class == Database_Statement::Text) {
      value.bytes = rows.ColumnText(index);
    } else {
      value.bytes = rows.ColumnBlob(index);
    }
    const Fit fit = JudgeValue(column.fit, value);
    if (fit.change != FitChange::kNone) {
      Found& found = column.changes[fit.change];
      if (found.rows++ == 0) {
        found.first_row = row;
        found.first_shown = ShownValue(rows, index);
        if (fit.outcome == FitOutcome::kWarned) {
          found.first_text = SentText(rows, index, column.kind);
        }
      }
    }
    if (fit.ask_server && fit.outcome != FitOutcome::kRefused) {
      // A TEXT goes to the server as it is (copy_value.h).
      std::string sent;
      if (storage_class != Database_Statement::Text) {
        sent = SentText(rows, index, column.kind);
      }
      const std::string_view text =
          storage_class == Database_Statement::Text ? value.bytes : std::string_view(sent);
      auto found = column.pending.find(text);
      if (found != column.pending.end()) {
        ++found->second.rows;
        return;
      }
      column.pending.emplace(std::string(text), Pending{1, row, ShownValue(rows, index)});
      column.pending_bytes += text.size();
      if (column.pending_bytes >= kPendingBytes) {
        AskServer(column);
      }
    }
  }

  static std::string SentText(const Database_Statement& rows, int index, ColumnKind kind) {
    try {
      return ValueText(rows, index, kind).value_or("");
    } catch (const Database_Exception&) {
      return "";  // refused on this side already
    }
  }

  // The server's judgement of the column's pending values: batches that it
  // refuses are halved until the refused values stand alone.
  void AskServer(ReviewedColumn& column) {
    if (column.pending.empty()) {
      return;
    }
    std::vector<const std::string*> values;
    values.reserve(column.pending.size());
    for (const auto& entry : column.pending) {
      values.push_back(&entry.first);
    }
    std::size_t start = 0;
    while (start < values.size()) {
      std::size_t end = start;
      std::size_t bytes = 0;
      while (end < values.size() && end - start < kBatchValues && bytes < kBatchBytes) {
        bytes += values[end]->size();
        ++end;
      }
      CheckBatch(column, values, start, end);
      start = end;
    }
    column.pending.clear();
    column.pending_bytes = 0;
  }

  void CheckBatch(ReviewedColumn& column, const std::vector<const std::string*>& values,
                  std::size_t start, std::size_t end) {
    const std::vector<const std::string*> batch(values.begin() + static_cast<long>(start),
                                                values.begin() + static_cast<long>(end));
    const std::optional<std::string> refusal =
        ProbeTable(column).empty() ? Attempt(connection_,
                                             "SELECT count(CAST(u.v AS " + column.type +
                                                 ")) FROM unnest($1::text[]) AS u(v)",
                                             {ArrayLiteral(batch)})
                                   : AttemptCopy(column.probe_table, batch);
    if (!refusal) {
      return;
    }
    if (end - start > 1) {
      const std::size_t middle = start + (end - start) / 2;
      CheckBatch(column, values, start, middle);
      CheckBatch(column, values, middle, end);
      return;
    }
    const Pending& pending = column.pending.at(*values[start]);
    Found& found = column.refused_by_server;
    if (found.rows == 0 || pending.first_row < found.first_row) {
      found.first_row = pending.first_row;
      found.first_shown = pending.shown;
      found.outcome = *refusal;
    }
    found.rows += pending.rows;
  }

  // A cast takes a value as an explicit cast does, which cuts a bit(n) or
  // the elements of a varchar(n)[] to their length where a column refuses
  // them. The values of such a type (one with a modifier that this side
  // does not judge) go through COPY into a temporary table of the column's
  // type instead, as the copy sends them; without the right to make one,
  // through the cast.
  const std::string& ProbeTable(ReviewedColumn& column) {
    if (column.fit.family != FitFamily::kOther || column.fit.typmod < 0 || column.probe_tried) {
      return column.probe_table;
    }
    column.probe_tried = true;
    const std::string table = "pg_temp.varnok_review_" + std::to_string(++probe_tables_);
    connection_.Savepoint(kBatchSavepoint);
    try {
      connection_.Execute("CREATE TEMPORARY TABLE " + table + " (v " + column.type + ")");
      connection_.ReleaseSavepoint(kBatchSavepoint);
      column.probe_table = table;
    } catch (const Database_Exception& error) {
      connection_.RollBackToSavepoint(kBatchSavepoint);
      connection_.ReleaseSavepoint(kBatchSavepoint);
      if (error.code() == Database_ResultCode::Interrupt) {
        throw;
      }
    }
    return column.probe_table;
  }

  // COPY of the values into `table`, taken back at once; the server's
  // refusal of one of them, as Attempt gives it.
  std::optional<std::string> AttemptCopy(const std::string& table,
                                         const std::vector<const std::string*>& values) {
    std::string data;
    for (const std::string* value : values) {
      AppendCopyField(data, *value);
      data += '\n';
    }
    connection_.Savepoint(kBatchSavepoint);
    bool copying = false;
    std::optional<std::string> refusal;
    try {
      connection_.StartCopy("COPY " + table + " (v) FROM STDIN");
      copying = true;
      connection_.PutCopyData(data);
      copying = false;
      connection_.EndCopy();
    } catch (const Database_Exception& error) {
      if (copying) {
        connection_.AbandonCopy("the review of these values stopped");
      }
      if (error.code() != Database_ResultCode::Constraint &&
          error.code() != Database_ResultCode::Mismatch) {
        connection_.RollBackToSavepoint(kBatchSavepoint);
        connection_.ReleaseSavepoint(kBatchSavepoint);
        throw;
      }
      refusal = error.message();
    }
    connection_.RollBackToSavepoint(kBatchSavepoint);
    connection_.ReleaseSavepoint(kBatchSavepoint);
    return refusal;
  }

  // What the server makes of a warned value, as it shows the stored value.
  std::string StoredForm(const ReviewedColumn& column, const std::string& text) {
    std::string stored;
    if (Attempt(connection_, "SELECT CAST($1::text AS " + column.type + ")::text", {text},
                &stored)) {
      return "";
    }
    switch (column.fit.family) {
      case FitFamily::kNumeric:
      case FitFamily::kReal:
      case FitFamily::kDouble:
      case FitFamily::kMoney:
        return stored;
      default:
        return Quoted(stored);
    }
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return quoted + "'";
  }

  static void ReportUnfit(const PostgresEngine::ColumnPairs& copy, const ReviewedColumn& column,
                          std::vector<PostgresEngine::UnfitValues>& unfit) {
    constexpr std::pair<int, const char*> kClasses[] = {{Database_Statement::Integer, "INTEGER"},
                                                        {Database_Statement::Real, "REAL"},
                                                        {Database_Statement::Blob, "BLOB"}};
    for (const auto& [storage_class, name] : kClasses) {
      if (const auto found = column.unfit.find(storage_class); found != column.unfit.end()) {
        unfit.push_back({copy.from_table, column.from_name, copy.to_table, column.to_name,
                         column.type, name, found->second});
      }
    }
  }

  void Report(const PostgresEngine::ColumnPairs& copy, ReviewedColumn& column,
              std::vector<PostgresEngine::ChangedValues>& changed) {
    std::vector<std::pair<FitChange, Found*>> found;
    for (auto& [change, values] : column.changes) {
      found.emplace_back(change, &values);
    }
    // Refusals first, then by the first row that holds one.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      const bool a_refused = OutcomeOf(a.first) == FitOutcome::kRefused;
      const bool b_refused = OutcomeOf(b.first) == FitOutcome::kRefused;
      return a_refused != b_refused ? a_refused : a.second->first_row < b.second->first_row;
    });
    const auto entry = [&](bool refused, std::string what, const Found& values) {
      changed.push_back({copy.from_table, column.from_name, copy.to_table, column.to_name,
                         column.type, refused, std::move(what), values.rows, values.first_shown,
                         values.outcome});
    };
    for (const auto& [change, values] : found) {
      if (OutcomeOf(change) == FitOutcome::kWarned) {
        values->outcome = StoredForm(column, values->first_text);
      }
      entry(OutcomeOf(change) == FitOutcome::kRefused,
            DescribeChange(change, column.fit, values->rows), *values);
    }
    if (column.refused_by_server.rows > 0) {
      entry(true,
            column.refused_by_server.rows == 1 ? "is refused by the column's type"
                                               : "are refused by the column's type",
            column.refused_by_server);
    }
  }

  Database_PgConnection& connection_;
  std::optional<int> money_digits_;
  int probe_tables_ = 0;
};

}  // namespace

PostgresEngine::ReviewedValues PostgresEngine::ReviewValues(
    ConversionEngine& from, const std::vector<ColumnPairs>& copies) {
  return ValueReview(connection_).Run(from, copies);
}
