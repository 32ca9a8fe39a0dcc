/*
 * Opens an SQLite database, runs SQL on it and turns SQLite's failures into C++ exceptions. A
 * template query is expanded to plain SQL, connects if the object is closed, and ends in RawQuery,
 * where SQLite calls back for each row; rows gather in pending_ and a callback's exception in
 * row_failure_, so one Database cannot run two raw queries at once. Script files are split into
 * statements and run inside a Database_Transaction, which rolls back unless committed. Prepared
 * statements take the handle from Handle() instead, so the connection must be open first; they are
 * then bound, stepped and read column by column.
 */
#include "database/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "util/text.h"

// The names callers use for SQLite's result codes are SQLite's values.
static_assert(Database_ResultCode::Error == SQLITE_ERROR);
static_assert(Database_ResultCode::Internal == SQLITE_INTERNAL);
static_assert(Database_ResultCode::Permission == SQLITE_PERM);
static_assert(Database_ResultCode::Abort == SQLITE_ABORT);
static_assert(Database_ResultCode::Busy == SQLITE_BUSY);
static_assert(Database_ResultCode::Locked == SQLITE_LOCKED);
static_assert(Database_ResultCode::NoMemory == SQLITE_NOMEM);
static_assert(Database_ResultCode::ReadOnly == SQLITE_READONLY);
static_assert(Database_ResultCode::Interrupt == SQLITE_INTERRUPT);
static_assert(Database_ResultCode::IoError == SQLITE_IOERR);
static_assert(Database_ResultCode::Corrupt == SQLITE_CORRUPT);
static_assert(Database_ResultCode::Full == SQLITE_FULL);
static_assert(Database_ResultCode::CantOpen == SQLITE_CANTOPEN);
static_assert(Database_ResultCode::Constraint == SQLITE_CONSTRAINT);
static_assert(Database_ResultCode::Misuse == SQLITE_MISUSE);
static_assert(Database_ResultCode::NotADatabase == SQLITE_NOTADB);

namespace {

// SQLite keeps retrying a locked database for this long, five seconds, before a call gives up with
// SQLITE_BUSY. Connect and the backup connections share the value.
constexpr int kBusyTimeoutMilliseconds = 5000;

const char kNotConnected[] = "Database is not connected";
const char kUnknownEngine[] = "Unknown database engine";

// SQLITE_TRANSIENT spelled without the C cast of SQLite's macro: SQLite takes
// its own copy of the bytes before the bind call returns.
sqlite3_destructor_type TransientCopy() {
  return reinterpret_cast<sqlite3_destructor_type>(static_cast<intptr_t>(-1));
}

// Bound values need a non-null pointer even when empty: a null pointer would
// bind NULL instead of the empty text or blob.
const char* NonNullBytes(std::string_view bytes) {
  return bytes.data() ? bytes.data() : "";
}

// The connection's last error, its text copied: the text belongs to the
// connection and changes with its next statement.
Database_QueryFailed QueryFailedOn(sqlite3* handle) {
  return Database_QueryFailed(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
}

// A failure that SQLite reported only as a result code, not on a connection.
template <typename Failure>
Failure FailureFromCode(int result_code) {
  // Uses sqlite3_errstr, which needs only the code; sqlite3_errmsg would describe whatever the
  // connection last recorded. The caller names the exception type because the same code can mean a
  // failed open or a failed query.
  return Failure(sqlite3_errstr(result_code), result_code);
}

}  // namespace

// ---------------------------------------------------------------- connection

struct Database::ConnectionRecord {
  // Non-null exactly while connected_ is true, outside Connect and Close, which change the two
  // together.
  sqlite3* handle = nullptr;
};

// The record exists from the start, so the other methods test connected_ and then follow
// connection_ without a null check of their own.
Database::Database() : connection_(std::make_unique<ConnectionRecord>()) {}

// Delegating to the default constructor matters when Connect throws: the object then counts as
// constructed, so the destructor runs, and its Close() finds nothing open. Without `connect_now`
// the stored parameters wait for the first template query.
Database::Database(Engine engine, const std::string& host, uint16_t port, const std::string& user,
                   const std::string& password, const std::string& database, bool connect_now)
    : Database() {
  StoreParameters(engine, host, port, user, password, database);
  if (connect_now) {
    Connect(engine, host, port, user, password, database);
  }
}

// Only copies; Connect checks the engine. QueryWithArguments passes the members themselves through
// Connect, so each string may be assigned to itself, which std::string allows.
void Database::StoreParameters(Engine engine, const std::string& host, uint16_t port,
                               const std::string& user, const std::string& password,
                               const std::string& database) {
  engine_ = engine;
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  database_ = database;
}

Database::~Database() {
  Close();
}

// The parameters are replaced even when a connection is already open, while the open file stays
// the one opened before. The handle and the flag are set last, so a failed open leaves the object
// closed but with the new parameters stored.
void Database::Connect(Engine engine, const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password,
                       const std::string& database) {
  StoreParameters(engine, host, port, user, password, database);
  if (connected_) {
    return;
  }
  if (engine_ != SQLite) {
    throw Database_OpenFailed("Invalid database engine.");
  }
  sqlite3* handle = nullptr;
  // sqlite3_open reads and writes and creates a missing file. It usually hands out a handle even
  // when it fails, because that handle carries the error text, so the failure path has to close it
  // too.
  if (sqlite3_open(host_.c_str(), &handle) != SQLITE_OK) {
    // The text belongs to the handle, so it is copied before the handle goes.
    Database_OpenFailed failure(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
    sqlite3_close(handle);
    throw failure;
  }
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
  connection_->handle = handle;
  connected_ = true;
}

void Database::Close() noexcept {
  if (!connected_) {
    return;
  }
  // The flag drops before the release, so a call that tests it from here on passes by a handle
  // that is going away. It also makes a second Close() do nothing.
  connected_ = false;
  // The handle is released whatever engine a later Connect stored: only an
  // SQLite open ever produces one. close_v2 defers the release to the last
  // finalised statement instead of refusing and leaking the connection.
  sqlite3_close_v2(connection_->handle);
  connection_->handle = nullptr;
}

bool Database::IsConnected() const noexcept {
  return connected_;
}

// The one gate through which raw queries and prepared statements reach SQLite. The engine is
// tested first, so a closed object with another engine reports the engine, not the missing
// connection.
sqlite3* Database::Handle() {
  if (engine_ != SQLite) {
    throw Database_QueryFailed(kUnknownEngine);
  }
  if (!connected_) {
    throw Database_QueryFailed(kNotConnected);
  }
  return connection_->handle;
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT, at ROLLBACK, or when it
// rolls back by itself after an error. Asking SQLite therefore stays right where a flag kept here
// would go stale.
bool Database::InTransaction() const noexcept {
  return connected_ && sqlite3_get_autocommit(connection_->handle) == 0;
}

// The setting lives in SQLite's handle: after Close() and a new Connect it is off again and needs
// another call.
void Database::KeepWriteAheadLogOnClose() {
  const int result = sqlite3_db_config(Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                       static_cast<int*>(nullptr));
  if (result != SQLITE_OK) {
    throw FailureFromCode<Database_OpenFailed>(result);
  }
}

void Database::Interrupt() noexcept {
  if (connected_) {
    sqlite3_interrupt(connection_->handle);
  }
}

// The reserve covers the two outer quotes only, and each inner quote adds one more byte. For
// example my"tab has 6 bytes, reserves 8 and becomes the 9 bytes "my""tab". An empty name gives
// "".
std::string Database::QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (const char c : name) {
    quoted.push_back(c);
    if (c == '"') {
      quoted.push_back('"');
    }
  }
  quoted.push_back('"');
  return quoted;
}

// Must run before SQLite is initialised, since sqlite3_config answers SQLITE_MISUSE afterwards.
// Single-thread mode removes SQLite's mutexes, so the whole program may then use SQLite from one
// thread only.
void Database::ConfigureForOneThread() {
  // Both calls run while the list is built, before the loop looks at either result. If both fail,
  // the first one is reported.
  for (const int result :
       {sqlite3_config(SQLITE_CONFIG_SINGLETHREAD), sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0)}) {
    if (result != SQLITE_OK) {
      throw Database_Exception(
          std::string("SQLite cannot be configured for one thread: ") + sqlite3_errstr(result),
          result);
    }
  }
}

// ---------------------------------------------------------------- backup

namespace {

struct ConnectionCloser {
  void operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }
};
using OwnedConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

OwnedConnection OpenForBackup(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Owned before the result is looked at, because a failed open can still leave a handle that must
  // be closed. The handle is null only when SQLite could not allocate one, and then just the code
  // is left to report.
  OwnedConnection connection(handle);
  if (result != SQLITE_OK) {
    if (!connection) {
      throw FailureFromCode<Database_OpenFailed>(result);
    }
    throw Database_OpenFailed(sqlite3_errmsg(handle), sqlite3_extended_errcode(handle));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
  return connection;
}

struct BackupFinisher {
  void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

}  // namespace

// The source is opened first and without the create flag, so a missing source throws before a file
// at `copy_path` is created. The backup object is declared after both connections and so is
// destroyed before them, as SQLite requires a backup to be finished before its connections close.
void Database::BackupFile(const std::string& source_path, const std::string& copy_path) {
  const OwnedConnection source = OpenForBackup(source_path, SQLITE_OPEN_READONLY);
  // A read-only connection must not fold the source's log into its main file
  // when it closes.
  const int kept = sqlite3_db_config(source.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                     static_cast<int*>(nullptr));
  if (kept != SQLITE_OK) {
    throw FailureFromCode<Database_OpenFailed>(kept);
  }
  const OwnedConnection copy =
      OpenForBackup(copy_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
      sqlite3_backup_init(copy.get(), "main", source.get(), "main"));
  // SQLite records a failed sqlite3_backup_init on the destination connection, hence the copy's
  // handle and not the source's.
  if (!backup) {
    throw QueryFailedOn(copy.get());
  }
  // All pages in one step: the copy is of one state of the source, whatever
  // another connection writes to it meanwhile.
  const int stepped = sqlite3_backup_step(backup.get(), -1);
  // release() gives up ownership first, so the deleter does not finish the same backup a second
  // time. Finishing by hand is what makes its result code available.
  const int finished = sqlite3_backup_finish(backup.release());
  // The step is judged before the finish: SQLITE_BUSY or SQLITE_LOCKED from a step does not count
  // as a failure for sqlite3_backup_finish, which could then return SQLITE_OK for an incomplete
  // copy.
  if (stepped != SQLITE_DONE) {
    throw FailureFromCode<Database_QueryFailed>(stepped == SQLITE_OK ? finished : stepped);
  }
  if (finished != SQLITE_OK) {
    throw QueryFailedOn(copy.get());
  }
}

// ---------------------------------------------------------------- raw queries

Database_Result Database::RawQuery(const char* sql) {
  sqlite3* handle = Handle();
  // Both members carry state between this call and CollectRow, so leftovers of an earlier query
  // are dropped before the first row arrives.
  pending_.clear();
  row_failure_ = nullptr;
  const int result = sqlite3_exec(handle, sql, &Database::CollectRow, this, nullptr);
  // Looked at before `result`: a callback that returns nonzero makes sqlite3_exec fail with
  // SQLITE_ABORT, which would hide the real exception, such as std::bad_alloc. The exchange
  // empties the member so that the exception is not kept alive after it is rethrown.
  if (row_failure_) {
    pending_.clear();
    std::rethrow_exception(std::exchange(row_failure_, nullptr));
  }
  if (result != SQLITE_OK) {
    pending_.clear();
    throw QueryFailedOn(handle);
  }
  Database_Result rows = std::move(pending_);
  // A moved-from container is valid but its content is unspecified, so it is emptied explicitly.
  pending_.clear();
  return rows;
}

Database_Result Database::RawQuery(const std::string& sql) {
  // The overload called below reads up to the first zero byte, so without this test only the part
  // before it would run and the rest would vanish without an error.
  if (sql.find('\0') != std::string::npos) {
    throw Database_QueryFailed("SQL text holds a zero byte");
  }
  return RawQuery(sql.c_str());
}

// Static so that it fits SQLite's C callback type; `self` is the `this` that RawQuery passed. No
// exception may leave it, since the caller's frames are C code.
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
  // SQL NULL and the empty text both end up as "", so a caller that must tell them apart needs a
  // Database_Statement. For SELECT 1 AS a, 2 AS a the row holds a single entry, a with "1".
  Database_Row row;
  for (int i = 0; i < columns; ++i) {
    const char* name = names[i] ? names[i] : "";
    const char* value = values[i] ? values[i] : "";
    row.try_emplace(name, value);  // the first of two same-named columns wins
  }
  pending_.push_back(std::move(row));
}

// ---------------------------------------------------------------- templates

namespace {

using database_detail::QueryArgument;

// Error messages count from 1: index 0 is reported as argument 1.
std::string ArgumentPosition(std::size_t index) {
  return std::to_string(index + 1);
}

// Checks one argument against its placeholder before anything is inserted: '#' takes an integer,
// '@' and '$' take a text. A text given for the first '#' throws "Query argument 1 for '#' is not
// an integer". Zero bytes are refused because the expanded SQL is later read as a C string.
const QueryArgument& TakeArgument(char placeholder, const QueryArgument* arguments,
                                  std::size_t count, std::size_t index) {
  if (index >= count) {
    throw std::invalid_argument(std::string("Query template has no argument for placeholder ") +
                                ArgumentPosition(index) + " ('" + placeholder + "')");
  }
  const QueryArgument& argument = arguments[index];
  const bool wants_integer = placeholder == '#';
  if (wants_integer != (argument.kind == QueryArgument::kInteger)) {
    throw std::invalid_argument("Query argument " + ArgumentPosition(index) + " for '" +
                                placeholder + "' is not " +
                                (wants_integer ? "an integer" : "a text"));
  }
  if (argument.kind == QueryArgument::kText) {
    if (argument.null_text) {
      throw std::invalid_argument("Query argument " + ArgumentPosition(index) +
                                  " is a null pointer");
    }
    if (std::memchr(argument.text, '\0', argument.size) != nullptr) {
      throw std::invalid_argument("Query argument " + ArgumentPosition(index) +
                                  " holds a zero byte");
    }
  }
  return argument;
}

void AppendInteger(std::string& sql, const QueryArgument& argument) {
  // A 64-bit magnitude has at most 20 digits, so 24 bytes are enough. The sign is kept apart from
  // the magnitude and goes straight into `sql`, which lets the lowest negative value be written
  // without overflow.
  char digits[24];
  const auto converted = std::to_chars(std::begin(digits), std::end(digits), argument.magnitude);
  if (argument.negative) {
    sql.push_back('-');
  }
  sql.append(digits, converted.ptr);
}

void AppendText(std::string& sql, const QueryArgument& argument) {
  if (argument.size > 0) {
    sql.append(argument.text, argument.size);
  }
}

// The "%q" rule: every single quote doubled, nothing else touched.
void AppendQuoted(std::string& sql, std::string_view text) {
  for (const char c : text) {
    sql.push_back(c);
    if (c == '\'') {
      sql.push_back('\'');
    }
  }
}

}  // namespace

// Copies the template and fills placeholders strictly by position. With the arguments t, -5 and
// it's, the template SELECT * FROM @ WHERE id = # AND n = '$' becomes SELECT * FROM t WHERE id =
// -5 AND n = 'it''s'. '$' adds no surrounding quotes, so the template must have them; '@' inserts
// its text unchanged, so the caller answers for it being valid SQL there.
std::string Database::ExpandTemplate(const char* sql_template, const QueryArgument* arguments,
                                     std::size_t count) const {
  if (sql_template == nullptr) {
    throw std::invalid_argument("Query template is a null pointer");
  }
  std::string sql;
  sql.reserve(std::strlen(sql_template));
  std::size_t next = 0;
  for (const char* cursor = sql_template; *cursor != '\0';) {
    // A placeholder is recognised anywhere in the template, inside SQL string literals too.
    // Inserted arguments are not scanned again, because the cursor moves over the template only,
    // so a '#' within an argument stays as it is.
    const std::size_t literal = std::strcspn(cursor, "#@$");
    sql.append(cursor, literal);
    cursor += literal;
    if (*cursor == '\0') {
      break;
    }
    const char placeholder = *cursor++;
    const QueryArgument& argument = TakeArgument(placeholder, arguments, count, next++);
    if (placeholder == '#') {
      AppendInteger(sql, argument);
    } else if (placeholder == '@') {
      AppendText(sql, argument);
    } else if (engine_ == SQLite) {
      AppendQuoted(sql, std::string_view(argument.size > 0 ? argument.text : "", argument.size));
    }
  }
  return sql;
}

Database_Result Database::QueryWithArguments(const char* sql_template,
                                             const QueryArgument* arguments, std::size_t count) {
  // Expansion can throw std::invalid_argument, so it comes before Connect, which might create a
  // database file.
  const std::string sql = ExpandTemplate(sql_template, arguments, count);
  if (!connected_) {
    Connect(engine_, host_, port_, user_, password_, database_);
  }
  return RawQuery(sql);
}

std::string Database::Escape(std::string text) const {
  // The result is meant to be pasted into a template, where '#', '$' and '@' would be taken for
  // placeholders; replacing them cannot be undone. With SQLite, it's #1 becomes it''s ?1.
  if (engine_ == SQLite) {
    std::string quoted;
    quoted.reserve(text.size());
    AppendQuoted(quoted, text);
    text = std::move(quoted);
  }
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '#' || c == '$' || c == '@'; }, '?');
  return text;
}

// ---------------------------------------------------------------- transactions

void Database::Begin() {
  if (engine_ != SQLite) {
    return;
  }
  // A plain BEGIN takes no lock yet; SQLite locks at the first read or write, so SQLITE_BUSY may
  // surface at a later statement. SQLite refuses a BEGIN inside an open transaction, so
  // transactions do not nest.
  RawQuery("BEGIN");
}

void Database::Commit() {
  RawQuery("COMMIT");
}

void Database::Rollback() {
  RawQuery("ROLLBACK");
}

// Keeps a reference, so the Database must outlive this object. If Begin() throws, the constructor
// fails and the destructor never runs, so an outer transaction that caused the failure is not
// rolled back from here.
Database_Transaction::Database_Transaction(Database& database) : database_(database) {
  database_.Begin();
  active_ = true;
}

// Undoes work that was neither committed nor rolled back, which is what happens when an exception
// leaves the scope. Nothing may escape: an exception thrown out of a destructor ends the program.
Database_Transaction::~Database_Transaction() {
  if (!active_) {
    return;
  }
  try {
    database_.Rollback();
  } catch (...) {
    // SQLite may already have ended the transaction after an error; the
    // exception on its way out is the one that matters.
  }
}

void Database_Transaction::Commit() {
  if (active_) {
    // The flag is cleared only after COMMIT succeeded. A COMMIT refused with SQLITE_BUSY leaves
    // the transaction open, so the caller can try again or let the destructor roll back.
    database_.Commit();
    active_ = false;
  }
}

void Database_Transaction::Rollback() {
  // After a successful call, another Rollback(), a Commit() and the destructor do nothing. If
  // ROLLBACK throws, the destructor tries once more and swallows the failure.
  if (active_) {
    database_.Rollback();
    active_ = false;
  }
}

void Database_Transaction::RawQuery(const std::string& sql) {
  database_.RawQuery(sql);
}

// ---------------------------------------------------------------- scripts

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// `error` arrives as a value because building the message allocates memory and may change errno
// before strerror is reached.
[[noreturn]] void ThrowUnreadable(const std::string& filename, int error) {
  throw std::runtime_error("Cannot read SQL script '" + filename + "': " + std::strerror(error));
}

std::string ReadWholeFile(const std::string& filename) {
  // fopen is not bound by the C standard to set errno, so it is zeroed to keep a stale value from
  // an earlier call out of the message.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename.c_str(), "rb"));
  if (!file) {
    ThrowUnreadable(filename, errno);
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  // fread returns 0 both at the end of the file and on an error. Without this test a read that
  // broke off would pass for a shorter script, and that part would be run.
  if (std::ferror(file.get())) {
    ThrowUnreadable(filename, errno);
  }
  return text;
}

// Follows the script byte by byte and tells whether the byte just read lies
// inside a string literal, a quoted name or a comment. A ';' there can never end
// a statement, so SQLite need not be asked about it: without this, a stray quote
// near the top of a large script would make every later ';' rescan the text.
class QuoteTracker {
 public:
  // Returns true when `c` is outside every literal, quoted name and comment.
  bool Outside(char c, char next) {
    switch (state_) {
      case State::kCode:
        return EnterFrom(c, next);
      case State::kLineComment:
        if (c == '\n') {
          state_ = State::kCode;
        }
        return false;
      case State::kBlockCommentStart:
        state_ = State::kBlockComment;  // the '*' of "/*" cannot also close it
        return false;
      case State::kBlockComment:
        if (c == '*' && next == '/') {
          state_ = State::kBlockCommentEnd;
        }
        return false;
      case State::kBlockCommentEnd:
        state_ = State::kCode;
        return false;
      case State::kQuoted:
        if (c == closing_) {
          state_ = State::kCode;  // a doubled quote re-enters at the next byte
        }
        return false;
    }
    return false;
  }

 private:
  // kBlockCommentStart and kBlockCommentEnd last exactly one byte each, the second byte of the
  // opening or closing mark.
  enum class State {
    kCode,
    kLineComment,
    kBlockCommentStart,
    kBlockComment,
    kBlockCommentEnd,
    kQuoted
  };

  bool EnterFrom(char c, char next) {
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      state_ = State::kQuoted;
      // A bracketed name ends with a different byte than it starts with; the other three kinds end
      // with their own. closing_ is read only in kQuoted, so it need not be reset.
      closing_ = c == '[' ? ']' : c;
      return false;
    }
    if (c == '-' && next == '-') {
      state_ = State::kLineComment;
      return false;
    }
    if (c == '/' && next == '*') {
      state_ = State::kBlockCommentStart;
      return false;
    }
    return true;
  }

  State state_ = State::kCode;
  char closing_ = '\0';
};

// Cuts after each ';' that completes a statement in SQLite's own eyes, so a
// ';' inside a literal, a quoted name, a comment or a trigger body stays put.
// The statements are kept without their final ';', blank ones dropped.
std::vector<std::string> SplitStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  // Keeps the text gathered so far unless it is blank, then starts afresh. SELECT 1; ;SELECT 2
  // therefore yields two statements. The clear() is needed after the move as well, since a
  // moved-from string has unspecified content.
  auto finish = [&statements, &current] {
    if (!StripBoth(current).empty()) {
      statements.push_back(std::move(current));
    }
    current.clear();
  };
  QuoteTracker tracker;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    const char next = i + 1 < script.size() ? script[i + 1] : '\0';
    current.push_back(c);
    // sqlite3_complete rereads `current` from its start, so the two cheap tests go first. It must
    // still see the ';', which is removed only afterwards. In CREATE TRIGGER t AFTER INSERT ON a
    // BEGIN DELETE FROM b; END; it says no at the first ';' and yes at the second, which keeps the
    // trigger whole.
    if (tracker.Outside(c, next) && c == ';' && sqlite3_complete(current.c_str())) {
      current.pop_back();
      finish();
    }
  }
  // The last statement of a script may lack its ';', and whatever is left over is kept here.
  finish();
  return statements;
}

// ----- a minimal reader of SQLite tokens, enough to see transaction control

bool IsSqlSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsIdentifierByte(char c) {
  // std::isalnum is undefined for negative values, which a signed char gives for bytes from 0x80
  // up. Those bytes count as part of a name, so a UTF-8 name is read whole.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '$';
}

// Skips blanks and both kinds of comment; an unterminated block comment runs
// to the end, as SQLite reads it.
std::size_t SkipSpaceAndComments(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (IsSqlSpace(text[at])) {
      ++at;
    } else if (text.substr(at, 2) == "--") {
      const std::size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(at, 2) == "/*") {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// Reads forward through one statement, skipping blanks and comments before each token. It holds a
// view, so the text must outlive the reader.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  bool AtEnd() { return Skip() == text_.size(); }

  // Consumes the next token when it is the keyword (any letter case).
  bool Keyword(std::string_view keyword) {
    const std::size_t start = Skip();
    std::size_t end = start;
    while (end < text_.size() && IsIdentifierByte(text_[end])) {
      ++end;
    }
    // The whole word is read before comparing, so BEGINNING does not match BEGIN. Only the text is
    // upper-cased, so `keyword` must be passed in capitals. Where no word starts, the empty word
    // matches no keyword and nothing is consumed.
    const std::string_view word = text_.substr(start, end - start);
    const bool same = std::equal(word.begin(), word.end(), keyword.begin(), keyword.end(),
                                 [](char a, char b) { return std::toupper(Byte(a)) == b; });
    if (same) {
      at_ = end;
    }
    return same;
  }

  // Consumes one name: a bare identifier or a quoted one in any of SQLite's
  // quoting styles. Returns false (consuming nothing) when there is none.
  bool Name() {
    const std::size_t start = Skip();
    if (start == text_.size()) {
      return false;
    }
    const char open = text_[start];
    const char close = open == '[' ? ']' : open;
    if (open == '"' || open == '\'' || open == '`' || open == '[') {
      std::size_t end = start + 1;
      while (end < text_.size()) {
        if (text_[end] == close) {
          // A doubled closing quote is part of the name (not for brackets).
          if (close != ']' && end + 1 < text_.size() && text_[end + 1] == close) {
            end += 2;
            continue;
          }
          at_ = end + 1;
          return true;
        }
        ++end;
      }
      // The quote was never closed: at_ still points to its start, so a following AtEnd() is
      // false.
      return false;
    }
    std::size_t end = start;
    while (end < text_.size() && IsIdentifierByte(text_[end])) {
      ++end;
    }
    at_ = end;
    return end > start;
  }

 private:
  static int Byte(char c) { return static_cast<unsigned char>(c); }
  std::size_t Skip() { return at_ = SkipSpaceAndComments(text_, at_); }

  std::string_view text_;
  std::size_t at_ = 0;
};

// BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE] [TRANSACTION [name]], COMMIT and END
// [TRANSACTION [name]]: statements that would open or close a transaction of
// their own inside the script's one transaction.
bool IsTransactionControl(std::string_view statement) {
  // The mode and the name are optional, so the results of those reads are ignored; the final
  // AtEnd() decides. BEGIN IMMEDIATE TRANSACTION x matches, while END x does not and is left for
  // SQLite to judge. ROLLBACK is deliberately no match: ExecuteFile runs it and then notices that
  // the transaction is gone.
  TokenReader tokens(statement);
  if (tokens.Keyword("BEGIN")) {
    if (!tokens.Keyword("DEFERRED") && !tokens.Keyword("IMMEDIATE")) {
      tokens.Keyword("EXCLUSIVE");
    }
  } else if (!tokens.Keyword("COMMIT") && !tokens.Keyword("END")) {
    return false;
  }
  if (tokens.Keyword("TRANSACTION")) {
    tokens.Name();
  }
  return tokens.AtEnd();
}

}  // namespace

std::vector<std::string> SplitSqlScript(const std::string& script) {
  return SplitStatements(script);
}

// The file is read and split before the transaction begins, so an unreadable script leaves the
// database untouched. It does not connect by itself as a template query does, and it fails at
// BEGIN when a transaction is already open.
void Database::ExecuteFile(std::string filename) {
  const std::string script = ReadWholeFile(filename);
  if (script.find('\0') != std::string::npos) {
    throw std::runtime_error("SQL script '" + filename + "' contains a zero byte");
  }
  const std::vector<std::string> statements = SplitStatements(script);

  Database_Transaction transaction(*this);
  for (const std::string& statement : statements) {
    // The script's own BEGIN and COMMIT are skipped: the first would fail inside the open
    // transaction, and the second would end it before the remaining statements ran.
    if (IsTransactionControl(statement)) {
      continue;
    }
    transaction.RawQuery(statement);
    // A script's own ROLLBACK (or another unforeseen end of the transaction)
    // would let the statements after it commit one by one.
    if (sqlite3_get_autocommit(Handle()) != 0) {
      // The transaction object still counts as active here, so its destructor issues a ROLLBACK;
      // SQLite refuses it, as no transaction is open, and the destructor swallows that error.
      throw Database_QueryFailed("SQL script ended its transaction early");
    }
  }
  transaction.Commit();
}

// ---------------------------------------------------------------- statements

void Database_Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

// Prepares exactly one statement. SQLite itself would compile the first one and merely point to
// the rest, so the remaining text is checked here and refused if it holds more SQL.
Database_Statement::Database_Statement(Database& database, std::string_view sql)
    : handle_(database.Handle()) {
  if (sql.find('\0') != std::string_view::npos) {
    throw Database_QueryFailed("SQL text holds a zero byte");
  }
  // The length is passed to SQLite as an int, so a longer text would overflow in the cast.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
    throw Database_QueryFailed("SQL text is too long");
  }
  const char* text = NonNullBytes(sql);
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  const int result =
      sqlite3_prepare_v2(handle_, text, static_cast<int>(sql.size()), &prepared, &tail);
  statement_.reset(prepared);
  Check(result);
  // SQLite reports success with a null statement when the text is blank or only a comment.
  if (!statement_) {
    throw Database_QueryFailed("SQL text holds no statement");
  }
  // `tail` points just behind the first statement. After SELECT 1; -- done only blanks and a
  // comment remain, which is accepted, as are further ';'. In SELECT 1; SELECT 2 the loop stops at
  // the second S and throws.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - text));
  for (std::size_t at = SkipSpaceAndComments(rest, 0); at < rest.size();
       at = SkipSpaceAndComments(rest, at + 1)) {
    if (rest[at] != ';') {
      throw Database_QueryFailed("SQL text holds more than one statement");
    }
  }
}

Database_Statement::~Database_Statement() = default;

// Reads the error that the connection recorded last, so it must be called before another call on
// the same connection replaces it.
void Database_Statement::Fail() const {
  throw QueryFailedOn(handle_);
}

void Database_Statement::Check(int result_code) const {
  if (result_code != SQLITE_OK) {
    Fail();
  }
}

void Database_Statement::CheckColumn(int column) const {
  // sqlite3_data_count is 0 before the first Step(), after the last row and after Reset(), so
  // every column is refused then. SQLite leaves the result of reading a column without a current
  // row undefined.
  if (column < 0 || column >= sqlite3_data_count(statement_.get())) {
    throw Database_QueryFailed("Column " + std::to_string(column) + " is not in the current row");
  }
}

void Database_Statement::CheckValueRead(const void* bytes, int column) const {
  // A null pointer alone proves nothing: SQL NULL and a zero-length blob give one too. Only with
  // SQLITE_NOMEM recorded and a value that is not NULL did SQLite run out of memory while
  // producing the bytes.
  if (bytes == nullptr && sqlite3_errcode(handle_) == SQLITE_NOMEM &&
      sqlite3_column_type(statement_.get(), column) != SQLITE_NULL) {
    throw std::bad_alloc();
  }
}

// Parameters count from 1, unlike columns, which count from 0. SQLite answers SQLITE_RANGE for an
// index that does not exist, and Check turns that into an exception, as in the other Bind methods.
void Database_Statement::BindNull(int index) {
  Check(sqlite3_bind_null(statement_.get(), index));
}

void Database_Statement::BindInt64(int index, int64_t value) {
  Check(sqlite3_bind_int64(statement_.get(), index, value));
}

void Database_Statement::BindDouble(int index, double value) {
  Check(sqlite3_bind_double(statement_.get(), index, value));
}

void Database_Statement::BindText(int index, std::string_view value) {
  Check(sqlite3_bind_text64(statement_.get(), index, NonNullBytes(value), value.size(),
                            TransientCopy(), SQLITE_UTF8));
}

void Database_Statement::BindBlob(int index, std::string_view bytes) {
  Check(sqlite3_bind_blob64(statement_.get(), index, NonNullBytes(bytes), bytes.size(),
                            TransientCopy()));
}

void Database_Statement::BindColumn(int index, const Database_Statement& source, int column) {
  // `source` must stand on a row. The value is passed on as SQLite holds it, so its storage class
  // survives, with no detour through text or a number.
  source.CheckColumn(column);
  Check(sqlite3_bind_value(statement_.get(), index,
                           sqlite3_column_value(source.statement_.get(), column)));
}

// True means a row is ready to be read, false that the statement has finished. Any other result,
// including SQLITE_BUSY after the timeout, throws.
bool Database_Statement::Step() {
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) {
    return true;
  }
  if (result == SQLITE_DONE) {
    return false;
  }
  Fail();
}

void Database_Statement::Reset() {
  // The result is ignored because sqlite3_reset only repeats the failure of the last step, which
  // Step() has already thrown. Bound values stay in place for the next run.
  sqlite3_reset(statement_.get());
}

int Database_Statement::ParameterCount() const {
  return sqlite3_bind_parameter_count(statement_.get());
}

int Database_Statement::ColumnCount() const {
  return sqlite3_column_count(statement_.get());
}

std::string Database_Statement::ColumnName(int column) const {
  // Checked against the statement's columns and not the current row's, so names can be read before
  // the first Step().
  if (column < 0 || column >= ColumnCount()) {
    throw Database_QueryFailed("Column " + std::to_string(column) + " does not exist");
  }
  const char* name = sqlite3_column_name(statement_.get(), column);
  if (name == nullptr) {
    throw std::bad_alloc();
  }
  return name;
}

Database_Statement::StorageClass Database_Statement::ColumnType(int column) const {
  CheckColumn(column);
  // The cast relies on StorageClass using SQLite's own type numbers. Ask for the type before
  // reading the value in another form: SQLite leaves it undefined after a conversion.
  return static_cast<StorageClass>(sqlite3_column_type(statement_.get(), column));
}

int64_t Database_Statement::ColumnInt64(int column) const {
  CheckColumn(column);
  // SQLite converts instead of failing: the text 12 reads as 12, and NULL or a text without a
  // leading number reads as 0. Use ColumnType where the difference matters.
  return sqlite3_column_int64(statement_.get(), column);
}

double Database_Statement::ColumnDouble(int column) const {
  CheckColumn(column);
  return sqlite3_column_double(statement_.get(), column);
}

std::string_view Database_Statement::ColumnText(int column) const {
  CheckColumn(column);
  // The text is fetched before its size, since fetching may convert the value and change its
  // length. The view points into SQLite's memory and ends with the next Step(), Reset() or the
  // statement's destruction, so copy what must last longer. NULL and empty text both give an empty
  // view.
  const unsigned char* text = sqlite3_column_text(statement_.get(), column);
  CheckValueRead(text, column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (text == nullptr || size <= 0) {
    return {};
  }
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::string_view Database_Statement::ColumnBlob(int column) const {
  CheckColumn(column);
  // The bytes are fetched before their count, as in ColumnText, and the view has the same short
  // life. A zero-length blob comes back as a null pointer and gives an empty view, as NULL does.
  const void* bytes = sqlite3_column_blob(statement_.get(), column);
  CheckValueRead(bytes, column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (bytes == nullptr || size <= 0) {
    return {};
  }
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}
