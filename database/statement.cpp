/*
 * Prepares one SQL statement, binds values to it, steps it and reads its current row, turning
 * SQLite's failures into exceptions. The constructor compiles the text and owns the result through
 * a unique_ptr, while the connection handle is only borrowed. Control then runs from the Bind
 * calls to Step, to the column readers while Step returns true, and to Reset before another run.
 * Result codes pass through Check to Fail, which reads the error from the shared connection.
 */
#include "database/statement.h"

#include <sqlite3.h>

#include <climits>
#include <cstddef>
#include <new>
#include <utility>

#include "database/connection.h"
#include "database/sql_lexer.h"
#include "database/sqlite_failure.h"

using database_detail::SkipSpaceAndComments;

namespace {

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

}  // namespace

void Database_Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
  // The returned code is dropped: it only repeats the failure of the last step, and a deleter must
  // not throw.
  sqlite3_finalize(statement);
}

Database_Statement::Database_Statement(Database& database, std::string_view sql)
    : handle_(database.Handle()) {
  if (sql.find('\0') != std::string_view::npos) {
    throw Database_QueryFailed("SQL text holds a zero byte");
  }
  // The length is passed to SQLite as an int, so a larger size would be cut by the cast below.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
    throw Database_QueryFailed("SQL text is too long");
  }
  const char* text = NonNullBytes(sql);
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  const int result =
      sqlite3_prepare_v2(handle_, text, static_cast<int>(sql.size()), &prepared, &tail);
  // Ownership is taken before the check, so nothing prepared can leak when Check throws.
  statement_.reset(prepared);
  Check(result);
  // SQLite reports success with a null statement for empty text or text of comments only.
  if (!statement_) {
    throw Database_QueryFailed("SQL text holds no statement");
  }
  // Only further ';', blanks and comments may follow the first statement. For "SELECT 1; ;" the
  // rest is " ;": the scan accepts the ';' at 1 and ends at 2. For "SELECT 1; SELECT 2" it stops
  // at the 'S' and throws.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - text));
  for (std::size_t at = SkipSpaceAndComments(rest, 0); at < rest.size();
       at = SkipSpaceAndComments(rest, at + 1)) {
    if (rest[at] != ';') {
      throw Database_QueryFailed("SQL text holds more than one statement");
    }
  }
}

Database_Statement::~Database_Statement() = default;

Database_Statement::Database_Statement(Database_Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), statement_(std::move(other.statement_)) {}

Database_Statement& Database_Statement::operator=(Database_Statement&& other) noexcept {
  statement_ = std::move(other.statement_);  // finalises the statement held so far
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}

sqlite3_stmt* Database_Statement::Prepared() const {
  if (!statement_) {
    throw Database_QueryFailed("Statement is empty (moved from)");
  }
  return statement_.get();
}

void Database_Statement::Fail() const {
  // The connection keeps only its latest error, so no other SQLite call on it may come between the
  // failure and this one.
  throw database_detail::QueryFailedOn(handle_);
}

void Database_Statement::Check(int result_code) const {
  if (result_code != SQLITE_OK) {
    Fail();
  }
}

void Database_Statement::CheckColumn(int column) const {
  // The data count is 0 without a current row and for a null statement, so even column 0 is
  // refused then.
  if (column < 0 || column >= sqlite3_data_count(statement_.get())) {
    throw Database_QueryFailed("Column " + std::to_string(column) + " is not in the current row");
  }
}

void Database_Statement::CheckValueRead(const void* bytes, int column) const {
  // A null pointer alone proves nothing: an SQL NULL and an empty blob give one too. Hence the
  // error code and the column's type are also asked.
  if (bytes == nullptr && sqlite3_errcode(handle_) == SQLITE_NOMEM &&
      sqlite3_column_type(statement_.get(), column) != SQLITE_NULL) {
    throw std::bad_alloc();
  }
}

void Database_Statement::BindNull(int index) {
  // As with the other binds, SQLite refuses this on a statement that has been stepped and not
  // Reset since.
  Check(sqlite3_bind_null(Prepared(), index));
}

void Database_Statement::BindInt64(int index, int64_t value) {
  Check(sqlite3_bind_int64(Prepared(), index, value));
}

void Database_Statement::BindDouble(int index, double value) {
  Check(sqlite3_bind_double(Prepared(), index, value));
}

void Database_Statement::BindText(int index, std::string_view value) {
  Check(sqlite3_bind_text64(Prepared(), index, NonNullBytes(value), value.size(), TransientCopy(),
                            SQLITE_UTF8));
}

void Database_Statement::BindBlob(int index, std::string_view bytes) {
  Check(sqlite3_bind_blob64(Prepared(), index, NonNullBytes(bytes), bytes.size(), TransientCopy()));
}

void Database_Statement::BindColumn(int index, const Database_Statement& source, int column) {
  // Checked first because SQLite's column value is meaningful only for a column of the current
  // row; this also stops a moved-from source.
  source.CheckColumn(column);
  Check(
      sqlite3_bind_value(Prepared(), index, sqlite3_column_value(source.statement_.get(), column)));
}

bool Database_Statement::Step() {
  const int result = sqlite3_step(Prepared());
  if (result == SQLITE_ROW) {
    return true;
  }
  if (result == SQLITE_DONE) {
    return false;
  }
  // Every code other than a row or completion ends here, a busy database included.
  Fail();
}

void Database_Statement::Reset() {
  // Takes the raw pointer, not Prepared(), so that a moved-from object is a no-op instead of a
  // throw.
  sqlite3_reset(statement_.get());
}

int Database_Statement::ParameterCount() const {
  return sqlite3_bind_parameter_count(statement_.get());
}

bool Database_Statement::IsReadOnly() const {
  // Prepared() matters here: SQLite answers "read-only" for a null statement.
  return sqlite3_stmt_readonly(Prepared()) != 0;
}

int Database_Statement::ColumnCount() const {
  return sqlite3_column_count(statement_.get());
}

std::string Database_Statement::ColumnName(int column) const {
  // Checked against the statement's columns, not the current row's, so names can be read before
  // the first Step.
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
  return static_cast<StorageClass>(sqlite3_column_type(statement_.get(), column));
}

int64_t Database_Statement::ColumnInt64(int column) const {
  CheckColumn(column);
  // SQLite converts without an error: the text "12ab" reads as 12, a NULL as 0.
  return sqlite3_column_int64(statement_.get(), column);
}

double Database_Statement::ColumnDouble(int column) const {
  CheckColumn(column);
  return sqlite3_column_double(statement_.get(), column);
}

std::string_view Database_Statement::ColumnText(int column) const {
  CheckColumn(column);
  const unsigned char* text = sqlite3_column_text(statement_.get(), column);
  CheckValueRead(text, column);
  // The size must be asked after the text: the text call may convert the value, and the size then
  // counts the converted bytes. The integer 120 becomes "120", size 3.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (text == nullptr || size <= 0) {
    return {};
  }
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::string_view Database_Statement::ColumnBlob(int column) const {
  CheckColumn(column);
  const void* bytes = sqlite3_column_blob(statement_.get(), column);
  CheckValueRead(bytes, column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // NULL and an empty blob look alike here; only ColumnType tells them apart.
  if (bytes == nullptr || size <= 0) {
    return {};
  }
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}
