#include "converter/copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "console/console.h"
#include "database/database.h"

namespace {

constexpr int64_t kBatchSize = 1000;
constexpr std::string_view kSequenceTable = "sqlite_sequence";

// ---------------------------------------------------------------- copy

std::vector<std::string> CommonColumns(const std::set<std::string>& from,
                                       const std::set<std::string>& to) {
  std::vector<std::string> common;
  std::set_intersection(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(common));
  return common;
}

std::string JoinQuoted(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += QuoteIdentifier(name);
  }
  return joined;
}

std::string ValuesClause(size_t count) {
  std::string clause = "VALUES (";
  for (size_t i = 0; i < count; ++i) {
    clause += i == 0 ? "?" : ", ?";
  }
  return clause + ")";
}

int64_t Count(Database& db, const std::string& sql) {
  Database_Statement count(db, sql);
  count.Step();
  return count.ColumnInt64(0);
}

int64_t CountRows(Database& db, const std::string& table) {
  return Count(db, "SELECT count(*) FROM " + QuoteIdentifier(table));
}

// The rows to copy are counted and read from the table itself, never from an
// index that SQLite finds cheaper: a damaged index (fewer entries than the
// table has rows) would end the copy early, as if the rest of the table did
// not exist. Count and reader then scan the same rows in the same read
// transaction, in the table's own order.
std::string TableScan(const std::string& table) {
  return QuoteIdentifier(table) + " NOT INDEXED";
}

// Stores one FROM row (the current row of a reader over the common columns, in
// their order) in TO. Prepared once per table and reused for every row.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void Write(const Database_Statement& row) = 0;
};

class InsertWriter final : public RowWriter {
 public:
  InsertWriter(Database& to, const std::string& table, const std::vector<std::string>& columns)
      : insert_(to, BuildInsertPrefix(table, columns) + ValuesClause(columns.size())),
        column_count_(static_cast<int>(columns.size())) {}

  void Write(const Database_Statement& row) override {
    for (int column = 0; column < column_count_; ++column) {
      insert_.BindColumn(column + 1, row, column);
    }
    insert_.Step();
    insert_.Reset();
  }

 private:
  Database_Statement insert_;
  int column_count_;
};

// sqlite_sequence holds one counter per AUTOINCREMENT table, and SQLite has
// already raised the counters of the tables copied before it. Appending FROM's
// rows would give a table two counters; keeping only TO's would let new rows
// reuse the ids of rows deleted in FROM. So each FROM counter is merged in:
// the larger value wins, and a row is added only for a table that has none yet.
// Counters of tables that TO does not have are dropped.
class SequenceWriter final : public RowWriter {
 public:
  // The reader's columns are the common columns in order: name, then seq.
  static constexpr int kNameColumn = 0;
  static constexpr int kSeqColumn = 1;

  SequenceWriter(Database& to, const SchemaMap& to_schema)
      : raise_(to, "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2"),
        add_(to,
             "INSERT INTO sqlite_sequence (name, seq) SELECT ?2, ?1 "
             "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?2)"),
        to_schema_(to_schema) {}

  void Write(const Database_Statement& row) override {
    if (row.ColumnType(kNameColumn) != Database_Statement::Text ||
        !to_schema_.contains(std::string(row.ColumnText(kNameColumn)))) {
      return;
    }
    for (Database_Statement* statement : {&raise_, &add_}) {
      statement->BindColumn(1, row, kSeqColumn);
      statement->BindColumn(2, row, kNameColumn);
      statement->Step();
      statement->Reset();
    }
  }

 private:
  Database_Statement raise_;
  Database_Statement add_;
  const SchemaMap& to_schema_;
};

bool IsMergedSequence(const std::string& table, const std::vector<std::string>& columns) {
  return table == kSequenceTable && columns == std::vector<std::string>{"name", "seq"};
}

// Moves the reader's `total` rows into TO, one transaction per batch. The
// progress line of a batch comes before its writes, so a failure shows which
// batch it hit. Returns the number of rows read.
int64_t CopyBatches(Database_Statement& reader, int64_t total, Database& to, RowWriter& writer) {
  int64_t copied = 0;
  while (copied < total) {
    const int64_t batch_rows = std::min(kBatchSize, total - copied);
    Console::Dbg("    Copying rows %lld to %lld...", static_cast<long long>(copied + 1),
                 static_cast<long long>(copied + batch_rows + 1));
    Database_Transaction batch(to);
    int64_t read = 0;
    while (read < batch_rows && reader.Step()) {
      writer.Write(reader);
      ++read;
    }
    batch.Commit();
    copied += read;
    if (read < batch_rows) {
      break;
    }
  }
  return copied;
}

// A conflict clause (ON CONFLICT IGNORE or REPLACE) drops rows without an
// error; the operator must not take such a copy for a complete one.
void WarnAboutLostRows(Database& to, const std::string& table, int64_t read) {
  const int64_t kept = CountRows(to, table);
  if (kept < read) {
    Console::Wrn("  Only %lld of %lld rows of table '%s' were kept by the new database",
                 static_cast<long long>(kept), static_cast<long long>(read), table.c_str());
  }
}

void CopyTable(Database& from, Database& to, const std::string& table,
               const std::vector<std::string>& columns, const SchemaMap& to_schema) {
  Console::Dbg("  Copying table: %s...", table.c_str());
  const bool merged = IsMergedSequence(table, columns);
  std::unique_ptr<RowWriter> writer;
  if (merged) {
    writer = std::make_unique<SequenceWriter>(to, to_schema);
  } else {
    writer = std::make_unique<InsertWriter>(to, table, columns);
  }

  const int64_t total = Count(from, "SELECT count(*) FROM " + TableScan(table));
  Database_Statement reader(from, "SELECT " + JoinQuoted(columns) + " FROM " + TableScan(table));
  const int64_t read = CopyBatches(reader, total, to, *writer);
  if (!merged) {
    WarnAboutLostRows(to, table, read);
  }
  Console::PlainLine("");
}

// ---------------------------------------------------------------- durability

// Syncing every batch commit to disk costs more than the copy itself, so TO's
// commits are not synced while the copy runs, and one sync at the end makes the
// whole copy durable before it is called a success. Each batch still writes its
// rollback journal: a failing batch rolls back, and a killed process leaves
// exactly the batches committed so far. Only a power cut during the copy can
// leave TO damaged; FROM is untouched then as always.
class DeferredSync {
 public:
  explicit DeferredSync(Database& to) : to_(to), previous_level_(SyncLevel(to)) {
    to_.RawQuery("PRAGMA synchronous=OFF");
  }

  // On the way out with an exception the committed batches are synced too.
  ~DeferredSync() {
    if (!finished_) {
      try {
        Finish();
      } catch (const std::exception&) {
        // The copy has failed already; that failure is the one reported.
      }
    }
  }

  DeferredSync(const DeferredSync&) = delete;
  DeferredSync& operator=(const DeferredSync&) = delete;

  // Restores TO's sync level and syncs its file; throws when the sync fails,
  // so that an unsynced copy is never reported a success.
  void Finish() {
    finished_ = true;
    to_.RawQuery("PRAGMA synchronous=" + std::to_string(previous_level_));
    SyncFile();
  }

 private:
  static int64_t SyncLevel(Database& db) {
    Database_Statement level(db, "PRAGMA synchronous");
    level.Step();
    return level.ColumnInt64(0);
  }

  // Through SQLite's own file handle: a second descriptor for the same file
  // would drop SQLite's locks on it when closed.
  void SyncFile() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(to_.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
      throw Database_QueryFailed("Cannot reach the TO database file to sync it");
    }
    const int result = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
    if (result != SQLITE_OK) {
      throw Database_QueryFailed(sqlite3_errstr(result));
    }
  }

  Database& to_;
  const int64_t previous_level_;
  bool finished_ = false;
};

}  // namespace

void TruncateTables(Database& db, const SchemaMap& schema) {
  Database_Transaction transaction(db);
  for (const auto& entry : schema) {
    Console::Dbg("  Truncating table: %s...", entry.first.c_str());
    transaction.RawQuery("DELETE FROM " + QuoteIdentifier(entry.first));
  }
  transaction.Commit();
}

void CopyData(Database& from, const SchemaMap& from_schema, Database& to,
              const SchemaMap& to_schema) {
  DeferredSync durable(to);
  // One read transaction over the whole copy: every table is read from the
  // same state of FROM, even if another program writes to it meanwhile.
  Database_Transaction snapshot(from);
  for (const auto& [table, from_columns] : from_schema) {
    const auto to_table = to_schema.find(table);
    if (to_table == to_schema.end()) {
      continue;
    }
    const std::vector<std::string> columns = CommonColumns(from_columns, to_table->second);
    if (columns.empty()) {
      continue;
    }
    CopyTable(from, to, table, columns, to_schema);
  }
  snapshot.Commit();
  durable.Finish();
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  return quoted + '"';
}

std::string BuildInsertPrefix(const std::string& table, const std::vector<std::string>& columns) {
  return "INSERT INTO " + QuoteIdentifier(table) + " (" + JoinQuoted(columns) + ") ";
}
