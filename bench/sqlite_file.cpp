/*
 * Wraps SQLite's C API so that handles are released by their owners and error codes become
 * exceptions. A file owns the connection and hands out statements that only borrow it, so they
 * must be destroyed before the file is. The usual path is to prepare, bind, step until there are
 * no more rows, and reset before the next round. The schema readers run on the same statements.
 */
#include "bench/sqlite_file.h"

#include <stdexcept>
#include <utility>

namespace bench {

namespace {

// SQLite takes lengths as int; every text the benchmark binds is far below that.
int SqlLength(std::string_view text) {
  return static_cast<int>(text.size());
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* handle, std::string_view sql) : handle_(handle) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed along, so the view needs no terminating zero. Only the first statement of
  // the text is compiled: the last argument, through which SQLite would point to the rest, is
  // null.
  const int result = sqlite3_prepare_v2(handle_, sql.data(), SqlLength(sql), &raw, nullptr);
  // After a failure raw is null, so the throw below leaves nothing to finalize.
  statement_.reset(raw);
  if (result != SQLITE_OK) {
    throw std::runtime_error("cannot prepare '" + std::string(sql) +
                             "': " + sqlite3_errmsg(handle_));
  }
}

// Serves the calls whose one good result is SQLITE_OK; Step has two and tests its own. The message
// belongs to the connection's latest call, so it has to be read before another call replaces it.
void SqliteStatement::Check(int result_code) const {
  if (result_code != SQLITE_OK) {
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(handle_));
  }
}

void SqliteStatement::BindInt(int index, int64_t value) {
  Check(sqlite3_bind_int64(statement_.get(), index, value));
}

void SqliteStatement::BindDouble(int index, double value) {
  Check(sqlite3_bind_double(statement_.get(), index, value));
}

void SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so a temporary string
  // can be bound, as the generators do.
  Check(sqlite3_bind_text(statement_.get(), index, text.data(), SqlLength(text), SQLITE_TRANSIENT));
}

void SqliteStatement::BindBlob(int index, std::string_view bytes) {
  Check(
      sqlite3_bind_blob(statement_.get(), index, bytes.data(), SqlLength(bytes), SQLITE_TRANSIENT));
}

void SqliteStatement::BindNull(int index) {
  Check(sqlite3_bind_null(statement_.get(), index));
}

bool SqliteStatement::Step() {
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) {
    return true;
  }
  if (result == SQLITE_DONE) {
    return false;
  }
  // Other results are failures, such as a violated constraint or a locked database.
  throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(handle_));
}

void SqliteStatement::Reset() {
  // sqlite3_reset reports the error of the last step again, so a Reset after a failed Step throws
  // too.
  Check(sqlite3_reset(statement_.get()));
  // Resetting alone keeps the old values bound. Clearing them makes a parameter that is skipped
  // for the next row NULL; FillWithoutRowid depends on that for its ratio column.
  Check(sqlite3_clear_bindings(statement_.get()));
}

int64_t SqliteStatement::ColumnInt(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::string SqliteStatement::ColumnText(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_.get(), column);
  // A NULL column arrives as a null pointer and becomes an empty string, so the caller cannot tell
  // the two apart here; Column can.
  if (text == nullptr) {
    return {};
  }
  // Asked for after the text, because sqlite3_column_text may convert the value and the count is
  // that of the converted form. Using the count also keeps zero bytes inside the text.
  const int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

int SqliteStatement::ColumnCount() const {
  return sqlite3_column_count(statement_.get());
}

// The type is read before the value, and each case calls the accessor of that same type, so SQLite
// has nothing to convert. Text and blobs are views into SQLite's memory: resetting or destroying
// the statement ends them as well as stepping does.
ColumnValue SqliteStatement::Column(int column) const {
  sqlite3_stmt* statement = statement_.get();
  ColumnValue value;
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      value.type = ColumnValue::Type::kInteger;
      value.integer = sqlite3_column_int64(statement, column);
      break;
    case SQLITE_FLOAT:
      value.type = ColumnValue::Type::kReal;
      value.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT: {
      value.type = ColumnValue::Type::kText;
      const unsigned char* text = sqlite3_column_text(statement, column);
      value.bytes = std::string_view(reinterpret_cast<const char*>(text),
                                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      break;
    }
    case SQLITE_BLOB: {
      value.type = ColumnValue::Type::kBlob;
      // An empty blob comes back as a null pointer: a view of nothing.
      const void* blob = sqlite3_column_blob(statement, column);
      const auto length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      value.bytes = blob == nullptr ? std::string_view()
                                    : std::string_view(static_cast<const char*>(blob), length);
      break;
    }
    // A NULL keeps the type that ColumnValue starts with, kNull.
    default:
      break;
  }
  return value;
}

SqliteFile::SqliteFile(const std::string& path, Mode mode) : path_(path) {
  // Read-only mode lacks SQLITE_OPEN_CREATE, so a missing file is an error there and not a new,
  // empty database.
  const int flags =
      mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and that one must be closed too. It
  // is therefore owned before the result is tested; it is null only when there was no memory for
  // it.
  handle_.reset(raw);
  if (result != SQLITE_OK) {
    const std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
    throw std::runtime_error("cannot open " + path + ": " + reason);
  }
}

// SQLite stops at the first statement that fails; the effects of those before it remain unless a
// transaction around them is rolled back.
void SqliteFile::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied into a string first, because the message is SQLite's allocation and has to be freed
    // before the throw. sqlite3_free accepts null.
    const std::string reason = error != nullptr ? error : sqlite3_errmsg(handle_.get());
    sqlite3_free(error);
    throw std::runtime_error(path_ + ": " + reason);
  }
}

SqliteStatement SqliteFile::Prepare(std::string_view sql) {
  return SqliteStatement(handle_.get(), sql);
}

TableColumns SqliteFile::ReadTables() {
  TableColumns tables;
  SqliteStatement names = Prepare(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (names.Step()) {
    tables.emplace(names.ColumnText(0), std::vector<std::string>{});
  }
  for (auto& [table, columns] : tables) {
    SqliteStatement info = Prepare("PRAGMA table_info(" + QuoteIdentifier(table) + ")");
    while (info.Step()) {
      columns.push_back(info.ColumnText(1));
    }
  }
  return tables;
}

std::vector<std::string> SqliteFile::FullTextTables() {
  std::vector<std::string> tables;
  // Recognised by the stored CREATE statement; LIKE ignores the case of ASCII letters, so "using
  // FTS5" is found too.
  SqliteStatement names = Prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' "
      "AND sql LIKE '%USING fts5%' ORDER BY name");
  while (names.Step()) {
    tables.push_back(names.ColumnText(0));
  }
  return tables;
}

std::vector<std::string> SqliteFile::RtreeTables() {
  std::vector<std::string> tables;
  SqliteStatement names = Prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' "
      "AND (sql LIKE '%USING rtree%' OR sql LIKE '%USING rtree_i32%') ORDER BY name");
  while (names.Step()) {
    tables.push_back(names.ColumnText(0));
  }
  return tables;
}

std::vector<std::pair<std::string, std::string>> SqliteFile::CreatedIndexes(
    const std::string& table) {
  std::vector<std::pair<std::string, std::string>> indexes;
  // The indexes SQLite makes for PRIMARY KEY and UNIQUE constraints have a NULL sql, which is how
  // they are told apart.
  SqliteStatement list = Prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
      "AND sql IS NOT NULL ORDER BY rowid");
  list.BindText(1, table);
  while (list.Step()) {
    indexes.emplace_back(list.ColumnText(0), list.ColumnText(1));
  }
  return indexes;
}

std::string SqliteFile::SchemaText() {
  std::string text;
  // Unlike ReadTables, this includes the shadow tables of virtual tables, which sqlite_master
  // lists as ordinary ones.
  SqliteStatement entries = Prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "ORDER BY name");
  while (entries.Step()) {
    text +=
        entries.ColumnText(0) + " " + entries.ColumnText(1) + ": " + entries.ColumnText(2) + "\n";
  }
  return text;
}

int64_t SqliteFile::CountRows(const std::string& table) {
  SqliteStatement count = Prepare("SELECT count(*) FROM " + QuoteIdentifier(table));
  // An aggregate without GROUP BY returns a row even for an empty table, so zero is read like any
  // other count.
  return count.Step() ? count.ColumnInt(0) : 0;
}

namespace {

// With a double quote as `quote`, a"b becomes "a""b", and an empty text becomes just the two outer
// quotes.
std::string Quote(std::string_view text, char quote) {
  std::string quoted(1, quote);
  for (const char c : text) {
    quoted += c;
    if (c == quote) {
      quoted += c;
    }
  }
  quoted += quote;
  return quoted;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  return Quote(name, '"');
}

std::string QuoteLiteral(std::string_view text) {
  return Quote(text, '\'');
}

std::string LinkedSqliteVersion() {
  // Asks the library in use at run time, which can differ from the version of the header compiled
  // against.
  return sqlite3_libversion();
}

}  // namespace bench
