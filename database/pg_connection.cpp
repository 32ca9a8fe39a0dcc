/*
 * Runs statements on a PostgreSQL server through libpq and turns libpq's failures into exceptions,
 * whose libpq text first passes through Hidden. A statement is sent without waiting, then its
 * results are read through NextResult until it gives null, because libpq takes no new statement
 * while results are pending. AwaitResult sits under that loop and, when an observer is set, uses
 * the waiting time to ask a second connection about locks. A COPY from the client spans several
 * calls: StartCopy, then PutCopyData, then EndCopy or AbandonCopy, before another statement may
 * run. Reconnect replaces the session in place and publishes a new cancel handle for Interrupt.
 */
#include "database/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "database/exception.h"
#include "database/pg_conninfo.h"
#include "database/pg_failure.h"

namespace {

using database_detail::PgFailureCode;
using database_detail::PgFailureText;

using database_detail::ConnectionTextKind;
using database_detail::KindOfConnectionText;

// The query parameters and keywords whose values are secrets.
constexpr std::string_view kSecretParameters[] = {"password", "sslpassword"};
// In seconds, and as text because libpq takes its keyword values as strings.
constexpr char kDefaultConnectTimeout[] = "10";

// The passwords that `uri` holds, decoded as libpq will use them.
std::vector<std::string> SecretsOf(const std::string& uri) {
  std::vector<std::string> secrets;
  // Gives only what the text itself holds, percent-escapes decoded: a password written a%40b comes
  // out as a@b. A password from PGPASSWORD or ~/.pgpass is not among the values.
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
  // A text that libpq cannot parse yields no secrets here; SecretTokens is still given the raw
  // text beside this list.
  if (options == nullptr) {
    return secrets;
  }
  // libpq ends the array with an entry whose keyword is null; an option that the text does not set
  // has a null value.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    for (std::string_view secret : kSecretParameters) {
      if (option->val != nullptr && *option->val != '\0' && secret == option->keyword) {
        secrets.emplace_back(option->val);
      }
    }
  }
  // Frees the values too, which is why they were copied into strings first.
  PQconninfoFree(options);
  return secrets;
}

// Replaces libpq's default processor, which prints notices to stderr.
void IgnoreNotice(void*, const char*) {}

// A connection by `uri`, waiting at most 10 s for the server unless the URI
// or PGCONNECT_TIMEOUT says otherwise; null only when out of memory.
pg_conn* ConnectTo(const std::string& uri) {
  // connect_timeout comes first: the expanded URI overrides what stands
  // before it, so the URI's own timeout wins.
  const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
  // An empty PGCONNECT_TIMEOUT counts as unset, so the default still applies.
  const bool default_timeout = timeout == nullptr || *timeout == '\0';
  const char* keywords[] = {default_timeout ? "connect_timeout" : "dbname", "dbname",
                            "fallback_application_name", nullptr};
  const char* values[] = {default_timeout ? kDefaultConnectTimeout : uri.c_str(), uri.c_str(),
                          "varnok-convert", nullptr};
  // The 1 is expand_dbname: it lets libpq read a whole URI or key=value string from dbname. The
  // fallback application name applies only when neither that string nor PGAPPNAME sets one.
  return PQconnectdbParams(keywords, values, 1);
}

// How long a statement runs before the tool asks whether it waits for a
// lock, and how often it asks again.
constexpr std::chrono::seconds kLockCheckInterval{1};

}  // namespace

// ---------------------------------------------------------------- results

void Database_PgResult::Clearer::operator()(pg_result* result) const noexcept {
  PQclear(result);
}

// Zero for a statement that returns no rows, such as BEGIN.
int Database_PgResult::Rows() const noexcept {
  return PQntuples(result_.get());
}

int Database_PgResult::Columns() const noexcept {
  return PQnfields(result_.get());
}

// Rows and columns count from 0. An empty result has no valid cell, so reading (0, 0) of it throws
// here instead of building a text from the null pointer that PQgetvalue would return.
void Database_PgResult::CheckCell(int row, int column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    throw Database_QueryFailed("no value at row " + std::to_string(row) + ", column " +
                               std::to_string(column) + " of the result");
  }
}

bool Database_PgResult::IsNull(int row, int column) const {
  CheckCell(row, column);
  return PQgetisnull(result_.get(), row, column) != 0;
}

std::string_view Database_PgResult::Text(int row, int column) const {
  CheckCell(row, column);
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

int64_t Database_PgResult::Int64(int row, int column) const {
  const std::string_view text = Text(row, column);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12a" stops early, "" (also a NULL) has no digits, and
  // 9223372036854775808 is one above the range. Each of them throws.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw Database_QueryFailed("the value '" + std::string(text) + "' is no integer");
  }
  return value;
}

// ---------------------------------------------------------------- the connection

void Database_PgConnection::Finisher::operator()(pg_conn* connection) const noexcept {
  PQfinish(connection);
}

void Database_PgConnection::CancelFreer::operator()(pg_cancel* cancel) const noexcept {
  PQfreeCancel(cancel);
}

bool Database_PgConnection::IsUri(std::string_view name) {
  return KindOfConnectionText(name) != ConnectionTextKind::kNone;
}

std::string Database_PgConnection::WithoutPassword(std::string_view uri) {
  return database_detail::ShownConnection(uri);
}

Database_PgConnection::Database_PgConnection(const std::string& uri)
    : uri_(uri),
      shown_uri_(WithoutPassword(uri)),
      secrets_(database_detail::SecretTokens(uri, SecretsOf(uri))) {
  // Refused before libpq sees the text, with only its scheme in the message.
  if (KindOfConnectionText(uri) == ConnectionTextKind::kOtherUri) {
    throw Database_OpenFailed("a '" + std::string(database_detail::SchemeOf(uri)) +
                                  "' URI names no PostgreSQL database: TO is an SQLite file, a "
                                  "postgresql:// URI or a libpq key=value connection string",
                              Database_ResultCode::CantOpen);
  }
  // Open reads uri_, and its failure messages need secrets_, so both must be set before this call.
  connection_ = Open();
  cancels_.emplace_back(PQgetCancel(connection_.get()));
  cancel_.store(cancels_.back().get());
}

// Used by the constructor and by Reconnect, so both get the same setup. It changes no member, and
// the local owner closes the half-made connection on each throw.
std::unique_ptr<pg_conn, Database_PgConnection::Finisher> Database_PgConnection::Open() const {
  std::unique_ptr<pg_conn, Finisher> connection(ConnectTo(uri_));
  if (connection == nullptr) {
    throw Database_OpenFailed("out of memory", Database_ResultCode::NoMemory);
  }
  // libpq returns an object for a failed connection too; the object carries the error text and
  // must still be closed.
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw Database_OpenFailed(Hidden(PgFailureText(nullptr, PQerrorMessage(connection.get()))),
                              Database_ResultCode::CantOpen);
  }
  PQsetNoticeProcessor(connection.get(), IgnoreNotice, nullptr);
  // Returns 0 on success, unlike the PQsend functions, which return 0 on failure.
  if (PQsetClientEncoding(connection.get(), "UTF8") != 0) {
    throw Database_OpenFailed(Hidden(PgFailureText(nullptr, PQerrorMessage(connection.get()))),
                              Database_ResultCode::CantOpen);
  }
  return connection;
}

// Reads the status libpq has stored and sends nothing, so a dropped connection shows only after
// some call has run into it.
bool Database_PgConnection::Lost() const noexcept {
  return PQstatus(connection_.get()) == CONNECTION_BAD;
}

void Database_PgConnection::Reconnect() {
  // Opened before any member changes: if this throws, the old connection and its cancel handle
  // stay in place.
  std::unique_ptr<pg_conn, Finisher> fresh = Open();
  cancels_.emplace_back(PQgetCancel(fresh.get()));
  // The handle is owned by the list before it is published, and the earlier ones stay there, so a
  // signal arriving at any point here loads a handle that is still alive.
  cancel_.store(cancels_.back().get());
  connection_ = std::move(fresh);
  // The next lock check opens a new watching connection, even if an earlier attempt had failed.
  watcher_.reset();
  watcher_failed_ = false;
}

Database_PgConnection::~Database_PgConnection() = default;

std::string Database_PgConnection::Hidden(std::string text) const {
  return database_detail::RedactConnection(std::move(text), uri_, secrets_);
}

// Takes ownership of the raw result, which is freed on the throwing path too, after its message
// has been built. An empty statement counts as a failure here, while KeepFirstFailure lets it
// pass.
Database_PgResult Database_PgConnection::Check(pg_result* raw) {
  Database_PgResult result(raw);
  const ExecStatusType status = PQresultStatus(raw);
  if (raw != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                         status == PGRES_COPY_IN || status == PGRES_COPY_OUT)) {
    return result;
  }
  throw Database_QueryFailed(Hidden(PgFailureText(raw, PQerrorMessage(connection_.get()))),
                             PgFailureCode(raw));
}

Database_PgResult Database_PgConnection::Execute(
    std::string_view sql, const std::vector<std::optional<std::string>>& parameters) {
  std::vector<const char*> values;
  for (const std::optional<std::string>& parameter : parameters) {
    // The pointers refer into the caller's strings, which outlive this call. A null pointer is SQL
    // NULL; an empty string stays an empty string.
    values.push_back(parameter ? parameter->c_str() : nullptr);
  }
  const std::string text(sql);
  if (!PQsendQueryParams(connection_.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    ThrowLastResultFailure(PQerrorMessage(connection_.get()));
  }
  pg_result* const raw = NextResult();
  const ExecStatusType status = PQresultStatus(raw);
  if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
    PQclear(raw);
    AbandonCopy("COPY cannot run as a plain statement here");
    throw Database_QueryFailed("COPY cannot run as a plain statement here");
  }
  // One statement gives one result; the end of the results is read too, so
  // that the connection is ready for the next statement.
  while (pg_result* extra = NextResult()) {
    PQclear(extra);
  }
  return Check(raw);
}

// Uses libpq's simple query call, which accepts several statements in one text; the parameter form
// in Execute accepts just one. The copy supplies the terminating null that a string_view need not
// have.
void Database_PgConnection::SendQuery(std::string_view sql) {
  const std::string text(sql);
  if (!PQsendQuery(connection_.get(), text.c_str())) {
    ThrowLastResultFailure(PQerrorMessage(connection_.get()));
  }
}

void Database_PgConnection::Run(std::string_view sql) {
  SendQuery(sql);
  // Every result is read, so that the connection is ready for the next
  // statement; the first failure is the one reported.
  std::optional<Database_QueryFailed> failure;
  while (pg_result* raw = NextResult()) {
    Database_PgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN) {
      // Ends the COPY with an error, so the loop's next result is the server's failure, which is
      // then kept and thrown. Without this call libpq would report the same COPY state again and
      // again.
      PQputCopyEnd(connection_.get(), "the data of COPY ... FROM STDIN cannot come from here");
    } else if (status == PGRES_COPY_OUT) {
      char* row = nullptr;
      // Blocks for each row and returns its length; -1 at the end or -2 on an error stops the
      // loop, and the next result tells which it was.
      while (PQgetCopyData(connection_.get(), &row, 0) > 0) {
        PQfreemem(row);
      }
    } else {
      KeepFirstFailure(raw, failure);
    }
  }
  if (failure) {
    throw *failure;
  }
}

std::string Database_PgConnection::QuoteIdentifier(std::string_view name) const {
  char* quoted = PQescapeIdentifier(connection_.get(), name.data(), name.size());
  if (quoted == nullptr) {
    throw Database_QueryFailed(Hidden(PgFailureText(nullptr, PQerrorMessage(connection_.get()))),
                               Database_ResultCode::Mismatch);
  }
  std::string result(quoted);
  // The text was allocated by libpq and must be freed by it.
  PQfreemem(quoted);
  return result;
}

void Database_PgConnection::Begin() {
  Execute("BEGIN");
}

void Database_PgConnection::Commit() {
  // A COMMIT of a failed transaction succeeds as a ROLLBACK; it must not
  // pass for a commit.
  const bool failed = Transaction() == TransactionState::kFailed;
  // The state has to be read before this, since afterwards the session is idle either way. When
  // the exception below is thrown, the transaction is already over and needs no Rollback.
  Execute("COMMIT");
  if (failed) {
    throw Database_QueryFailed("the transaction had failed and was rolled back");
  }
}

void Database_PgConnection::Rollback() {
  Execute("ROLLBACK");
}

void Database_PgConnection::Savepoint(std::string_view name) {
  Execute("SAVEPOINT " + QuoteIdentifier(name));
}

void Database_PgConnection::ReleaseSavepoint(std::string_view name) {
  Execute("RELEASE SAVEPOINT " + QuoteIdentifier(name));
}

// Also works in a failed transaction and makes it usable again. The savepoint itself remains, so
// it can be rolled back to once more or released.
void Database_PgConnection::RollBackToSavepoint(std::string_view name) {
  Execute("ROLLBACK TO SAVEPOINT " + QuoteIdentifier(name));
}

Database_PgConnection::TransactionState Database_PgConnection::Transaction() const noexcept {
  switch (PQtransactionStatus(connection_.get())) {
    case PQTRANS_IDLE:
      return TransactionState::kIdle;
    case PQTRANS_INTRANS:
    // A command still in progress counts as open, even one sent outside BEGIN.
    case PQTRANS_ACTIVE:
      return TransactionState::kOpen;
    case PQTRANS_INERROR:
      return TransactionState::kFailed;
    case PQTRANS_UNKNOWN:
      break;
  }
  return TransactionState::kUnknown;
}

void Database_PgConnection::StartCopy(std::string_view copy_sql) {
  SendQuery(copy_sql);
  // Statements before the COPY (a SAVEPOINT sent in the same round trip)
  // give their results first; a failure among them ends the rest.
  std::optional<Database_QueryFailed> failure;
  while (pg_result* raw = NextResult()) {
    Database_PgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN) {
      // Leaves with the COPY still open and its results unread; EndCopy or AbandonCopy reads them.
      return;
    }
    KeepFirstFailure(raw, failure);
  }
  if (failure) {
    throw *failure;
  }
  throw Database_QueryFailed("the statement did not start a COPY ... FROM STDIN");
}

// Success means only that libpq has taken the bytes. A row the server refuses may not show until
// EndCopy.
void Database_PgConnection::PutCopyData(std::string_view bytes) {
  if (PQputCopyData(connection_.get(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The server has ended the COPY with an error: that error is the one to
    // report, not libpq's "no COPY in progress".
    ThrowLastResultFailure(PQerrorMessage(connection_.get()));
  }
}

void Database_PgConnection::EndCopy() {
  if (PQputCopyEnd(connection_.get(), nullptr) != 1) {
    ThrowLastResultFailure(PQerrorMessage(connection_.get()));
  }
  // The server's verdict on the rows arrives as a result after the end marker; with a null
  // fallback, nothing is thrown when that result is a success.
  ThrowLastResultFailure(nullptr);
}

void Database_PgConnection::KeepFirstFailure(pg_result* raw,
                                             std::optional<Database_QueryFailed>& failure) const {
  const ExecStatusType status = PQresultStatus(raw);
  // COPY states would count as failures here, so Run and StartCopy pick out the ones they handle
  // before calling this.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY &&
      !failure) {
    failure.emplace(Hidden(PgFailureText(raw, PQerrorMessage(connection_.get()))),
                    PgFailureCode(raw));
  }
}

void Database_PgConnection::ThrowLastResultFailure(const char* fallback) {
  // Copied first, because the pointer leads into the connection's own error buffer, which reading
  // results can overwrite.
  const std::string libpq_text = fallback == nullptr ? "" : fallback;
  std::optional<Database_QueryFailed> failure;
  while (pg_result* raw = NextResult()) {
    Database_PgResult result(raw);
    KeepFirstFailure(raw, failure);
  }
  if (failure) {
    throw *failure;
  }
  // Reached when no result explains the failed call, as when the connection broke; libpq's own
  // text is then the best account.
  if (fallback != nullptr) {
    throw Database_QueryFailed(Hidden(PgFailureText(nullptr, libpq_text)),
                               Database_ResultCode::CantOpen);
  }
}

void Database_PgConnection::AbandonCopy(const char* reason) noexcept {
  PQputCopyEnd(connection_.get(), reason);
  // Calls PQgetResult directly: NextResult could run the observer, and an exception from it would
  // end the program in a noexcept function.
  while (pg_result* raw = PQgetResult(connection_.get())) {
    PQclear(raw);
  }
}

// Only sends the request, over a connection of its own, and drops any error text. The running
// statement then fails through its normal result loop, or finishes if the request comes too late.
void Database_PgConnection::Interrupt() noexcept {
  if (pg_cancel* cancel = cancel_.load()) {
    char ignored[256];
    PQcancel(cancel, ignored, sizeof(ignored));
  }
}

// ---------------------------------------------------------------- lock waits

void Database_PgConnection::WatchLockWaits(LockWaitObserver observer) {
  // An empty observer turns the watching off again.
  lock_wait_observer_ = std::move(observer);
}

pg_result* Database_PgConnection::NextResult() {
  AwaitResult();
  return PQgetResult(connection_.get());
}

void Database_PgConnection::AwaitResult() {
  if (!lock_wait_observer_) {
    return;  // PQgetResult waits by itself
  }
  using Clock = std::chrono::steady_clock;
  // The time reported to the observer runs from here.
  const Clock::time_point started = Clock::now();
  Clock::time_point next_check = started + kLockCheckInterval;
  bool waiting = false;
  // Once this is false, PQgetResult returns without blocking.
  while (PQisBusy(connection_.get())) {
    const auto until_check =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
    pollfd socket{PQsocket(connection_.get()), POLLIN, 0};
    // Sleeps until data comes or the next check is due. With the check due in 400 ms it waits at
    // most 400 ms; when overdue, 0, so it only looks.
    const int ready = poll(&socket, 1, static_cast<int>(std::max<int64_t>(0, until_check.count())));
    if (ready > 0) {
      if (!PQconsumeInput(connection_.get())) {
        break;  // PQgetResult reports the lost connection
      }
      // Data has arrived, so the statement is moving and no lock check is made; PQisBusy decides
      // whether the result is complete.
      continue;
    }
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (Clock::now() < next_check) {
      continue;  // a signal woke poll early: an interrupt's result is on its way
    }
    next_check = Clock::now() + kLockCheckInterval;
    const std::string holders = LockHolders();
    // Reports while there are holders, and once more when they are gone. Checks that find "4711",
    // "4711", "", "" make three calls; the last finds waiting already false.
    if (!holders.empty() || waiting) {
      waiting = !holders.empty();
      lock_wait_observer_(Database_PgLockWait{
          holders, std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started)});
    }
  }
  // The result came while the last check still showed holders, so the closing report is still
  // owed.
  if (waiting) {
    lock_wait_observer_(Database_PgLockWait{
        "", std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started)});
  }
}

std::string Database_PgConnection::LockHolders() {
  // A failed attempt is remembered, or each check would try to connect again and hold up the
  // statement's thread for up to the connect timeout. Only Reconnect clears the mark.
  if (watcher_ == nullptr && !watcher_failed_) {
    watcher_.reset(ConnectTo(uri_));
    if (watcher_ == nullptr || PQstatus(watcher_.get()) != CONNECTION_OK) {
      watcher_.reset();
      watcher_failed_ = true;
    } else {
      PQsetNoticeProcessor(watcher_.get(), IgnoreNotice, nullptr);
    }
  }
  if (watcher_ == nullptr) {
    return "";
  }
  // The server process of the main connection, whose blockers are asked for on the watching one,
  // as the main one is busy with its statement.
  const std::string process = std::to_string(PQbackendPID(connection_.get()));
  const char* values[] = {process.c_str()};
  Database_PgResult holders(PQexecParams(watcher_.get(),
                                         "SELECT array_to_string(pg_blocking_pids($1::int), ' ')",
                                         1, nullptr, values, nullptr, nullptr, 0));
  // A failed query reads as no holders, so a fault of the watching connection does not fail the
  // statement itself.
  if (PQresultStatus(holders.result_.get()) != PGRES_TUPLES_OK || holders.Rows() != 1) {
    return "";
  }
  return std::string(holders.Text(0, 0));
}
