#include "database/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "database/defences.h"
#include "database/protected_file.h"
#include "database/protecting_vfs.h"
#include "database/sqlite_failure.h"
#include "database/statement.h"

using database_detail::OpenFailedOn;
using database_detail::OpenFailedWithCode;
using database_detail::QueryArgument;
using database_detail::QueryFailedOn;
using database_detail::QueryFailedWithCode;

namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;

// `path` as an SQLite URI that names exactly that file: SQLite would read a
// path beginning with "file:" as a URI of its own, whose parameters could pick
// another mode or file layer. '%', '?' and '#' are the bytes a URI path gives
// a meaning to. `read_only_index` opens a WAL database's -shm index read-only.
std::string FileUri(const std::string& path, bool read_only_index) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.empty() || path[0] != '/' ? "file:" : "file://";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      const auto byte = static_cast<unsigned char>(c);
      uri += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      uri += c;
    }
  }
  if (read_only_index) {
    uri += "?readonly_shm=1";
  }
  return uri;
}

using OwnedHandle = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

// Every connection opens through the file layer that keeps protected files
// as they are (protected_file.h), and runs nothing before its defences are up
// (defences.h).
OwnedHandle OpenFile(const std::string& path, int flags, bool read_only_index = false) {
  const char* file_layer = database_detail::ProtectingVfsName();
  if (file_layer == nullptr) {
    throw Database_OpenFailed("SQLite has no file layer to open '" + path + "' through",
                              SQLITE_ERROR);
  }
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(FileUri(path, read_only_index).c_str(), &opened,
                                     flags | SQLITE_OPEN_URI, file_layer);
  OwnedHandle handle(opened, &sqlite3_close_v2);
  if (result != SQLITE_OK) {
    // Without a handle SQLite had no memory even for one.
    throw handle ? OpenFailedOn(handle.get()) : OpenFailedWithCode(result);
  }
  database_detail::Defend(handle.get());
  sqlite3_busy_timeout(handle.get(), kBusyTimeoutMilliseconds);
  return handle;
}

// Reads the schema, as the first statement on a connection would: SQLite
// then looks at the journal and the write-ahead log. Returns SQLite's result
// code.
int ReadSchemaOnce(sqlite3* handle) {
  sqlite3_stmt* prepared = nullptr;
  int result = sqlite3_prepare_v2(handle, "PRAGMA schema_version", -1, &prepared, nullptr);
  if (result == SQLITE_OK) {
    result = sqlite3_step(prepared);
    result = result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result;
  }
  sqlite3_finalize(prepared);
  return result;
}

void KeepLogOnClose(sqlite3* handle) {
  const int result =
      sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
  if (result != SQLITE_OK) {
    throw OpenFailedWithCode(result);
  }
}

bool IsProtected(const std::string& path) {
  return database_detail::ProtectionOf(path) != database_detail::Protection::kNone;
}

// A read-only connection that has read the file once. SQLite opens a WAL
// database's -shm read-only only when there is one (it cannot build one
// read-only); without it (or without the -wal, which a database's last
// connection removes) the first read fails with CantOpen, and a second open
// lets SQLite make the -shm from the -wal, as any reader of SQLite's does. A
// protected database gets its missing -wal made empty by the file layer
// (protecting_vfs.cpp): its main file and every file it had stay as they were.
OwnedHandle OpenReadOnly(const std::string& path) {
  auto open = [&path](bool read_only_index) {
    OwnedHandle handle = OpenFile(path, SQLITE_OPEN_READONLY, read_only_index);
    KeepLogOnClose(handle.get());
    return handle;
  };
  OwnedHandle handle = open(true);
  int result = ReadSchemaOnce(handle.get());
  if (result == SQLITE_CANTOPEN) {
    handle = open(false);
    result = ReadSchemaOnce(handle.get());
  }
  if (result != SQLITE_OK) {
    throw OpenFailedOn(handle.get());
  }
  return handle;
}

const char kNotConnected[] = "Database is not connected";
const char kUnknownEngine[] = "Unknown database engine";

}  // namespace

// ---------------------------------------------------------------- lifetime

void Database::Closer::operator()(sqlite3* handle) const noexcept {
  // close_v2 defers the release to the last finalised statement instead of
  // refusing and leaking the connection.
  sqlite3_close_v2(handle);
}

Database::Database() noexcept = default;

Database::Database(Engine engine, const std::string& host, uint16_t port, const std::string& user,
                   const std::string& password, const std::string& database, bool connect_now) {
  StoreParameters(engine, host, port, user, password, database, Access::ReadWrite);
  if (connect_now) {
    Connect(engine, host, port, user, password, database);
  }
}

Database::~Database() = default;

Database::Database(Database&& other) noexcept : Database() {
  swap(other);
}

Database& Database::operator=(Database&& other) noexcept {
  // The connection held so far goes with `taken`, closed when it is destroyed.
  Database taken(std::move(other));
  swap(taken);
  return *this;
}

void Database::swap(Database& other) noexcept {
  using std::swap;
  swap(handle_, other.handle_);
  swap(engine_, other.engine_);
  swap(host_, other.host_);
  swap(user_, other.user_);
  swap(password_, other.password_);
  swap(database_, other.database_);
  swap(port_, other.port_);
  swap(access_, other.access_);
  swap(pending_, other.pending_);
  swap(row_failure_, other.row_failure_);
}

void Database::StoreParameters(Engine engine, const std::string& host, uint16_t port,
                               const std::string& user, const std::string& password,
                               const std::string& database, Access access) {
  engine_ = engine;
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  database_ = database;
  access_ = access;
}

void Database::Connect(Engine engine, const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password,
                       const std::string& database, Access access) {
  StoreParameters(engine, host, port, user, password, database, access);
  if (handle_) {
    return;
  }
  if (engine_ != SQLite) {
    throw Database_OpenFailed("Invalid database engine.");
  }
  // A protected database is opened as a read-only one: its file layer would
  // open it read-only anyway, but only this way is a hot journal refused and
  // a -shm index left unwritten.
  const bool read_only = access_ == Access::ReadOnly || IsProtected(host_);
  OwnedHandle handle =
      read_only ? OpenReadOnly(host_) : OpenFile(host_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  handle_.reset(handle.release());
}

void Database::Close() noexcept {
  // reset() clears the pointer before the closer runs, so Interrupt() never
  // sees a handle that is being released.
  handle_.reset();
}

bool Database::IsConnected() const noexcept {
  return handle_ != nullptr;
}

bool Database::ReadOnly() const noexcept {
  return access_ == Access::ReadOnly;
}

sqlite3* Database::Handle() {
  if (engine_ != SQLite) {
    throw Database_QueryFailed(kUnknownEngine);
  }
  if (!handle_) {
    throw Database_QueryFailed(kNotConnected);
  }
  return handle_.get();
}

// ---------------------------------------------------------------- raw queries

Database_Result Database::RawQuery(const char* sql) {
  sqlite3* handle = Handle();
  pending_.clear();
  row_failure_ = nullptr;
  const int result = sqlite3_exec(handle, sql, &Database::CollectRow, this, nullptr);
  if (row_failure_) {
    pending_.clear();
    std::rethrow_exception(std::exchange(row_failure_, nullptr));
  }
  if (result != SQLITE_OK) {
    pending_.clear();
    throw QueryFailedOn(handle);
  }
  Database_Result rows = std::move(pending_);
  pending_.clear();
  return rows;
}

Database_Result Database::RawQuery(const std::string& sql) {
  if (sql.find('\0') != std::string::npos) {
    throw Database_QueryFailed("SQL text holds a zero byte");
  }
  return RawQuery(sql.c_str());
}

int Database::CollectRow(void* self, int columns, char** values, char** names) {
  auto* database = static_cast<Database*>(self);
  try {
    database->AppendRow(columns, values, names);
    return 0;
  } catch (...) {
    database->row_failure_ = std::current_exception();
    return 1;  // stops the query; RawQuery rethrows
  }
}

void Database::AppendRow(int columns, char** values, char** names) {
  Database_Row row;
  for (int i = 0; i < columns; ++i) {
    const char* name = names[i] ? names[i] : "";
    const char* value = values[i] ? values[i] : "";
    row.try_emplace(name, value);  // the first of two same-named columns wins
  }
  pending_.push_back(std::move(row));
}

// ---------------------------------------------------------------- templates and escaping

std::string Database::ExpandTemplate(const char* sql_template, const QueryArgument* arguments,
                                     std::size_t count) const {
  return database_detail::ExpandTemplate(sql_template, arguments, count, engine_ == SQLite);
}

Database_Result Database::QueryWithArguments(const char* sql_template,
                                             const QueryArgument* arguments, std::size_t count) {
  const std::string sql = ExpandTemplate(sql_template, arguments, count);
  if (!handle_) {
    Connect(engine_, host_, port_, user_, password_, database_, access_);
  }
  return RawQuery(sql);
}

std::string Database::Escape(std::string text) const {
  if (engine_ == SQLite) {
    std::string quoted;
    quoted.reserve(text.size());
    database_detail::AppendDoublingQuotes(quoted, text, '\'');
    text = std::move(quoted);
  }
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '#' || c == '$' || c == '@'; }, '?');
  return text;
}

std::string Database::QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  database_detail::AppendDoublingQuotes(quoted, name, '"');
  quoted.push_back('"');
  return quoted;
}

// ---------------------------------------------------------------- connection state

bool Database::InTransaction() const noexcept {
  return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

void Database::KeepWriteAheadLogOnClose() {
  KeepLogOnClose(Handle());
}

std::string Database::FilePath() const {
  return handle_ ? host_ : std::string();
}

void Database::AttachReadOnly(const std::string& path, const std::string& schema) {
  Database_Statement attach(*this, "ATTACH DATABASE ?1 AS " + QuoteIdentifier(schema));
  attach.BindText(1, FileUri(path, /*read_only_index=*/false) + "?mode=ro&readonly_shm=1");
  attach.Step();
}

void Database::Detach(const std::string& schema) noexcept {
  if (sqlite3* handle = handle_.get()) {
    const std::string sql = "DETACH DATABASE " + QuoteIdentifier(schema);
    sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
  }
}

void Database::Interrupt() noexcept {
  if (sqlite3* handle = handle_.get()) {
    sqlite3_interrupt(handle);
  }
}

void Database::ConfigureForThreadPerConnection() {
  for (const int result :
       {sqlite3_config(SQLITE_CONFIG_MULTITHREAD), sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0)}) {
    if (result != SQLITE_OK) {
      throw Database_Exception(std::string("SQLite cannot be configured for a thread per "
                                           "connection: ") +
                                   sqlite3_errstr(result),
                               result);
    }
  }
}

// ---------------------------------------------------------------- backup

void Database::BackupFile(const std::string& source_path, const std::string& copy_path) {
  const OwnedHandle source = OpenReadOnly(source_path);
  const OwnedHandle copy = OpenFile(copy_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::unique_ptr<sqlite3_backup, decltype(&sqlite3_backup_finish)> backup(
      sqlite3_backup_init(copy.get(), "main", source.get(), "main"), &sqlite3_backup_finish);
  if (!backup) {
    throw QueryFailedOn(copy.get());
  }
  // All pages in one step, so the copy is of one state of the source whatever
  // another connection writes to it meanwhile. finish() reports the first
  // failure of the backup, after the step's own.
  const int stepped = sqlite3_backup_step(backup.get(), -1);
  const int finished = sqlite3_backup_finish(backup.release());
  if (stepped != SQLITE_DONE) {
    throw QueryFailedWithCode(stepped);
  }
  if (finished != SQLITE_OK) {
    throw QueryFailedOn(copy.get());
  }
}
