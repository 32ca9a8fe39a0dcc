/*
 * Opens a session with a MariaDB or MySQL server named by a URI and runs SQL text in it through
 * the C client library. The constructor splits the URI, notes the password's spellings to be
 * hidden, connects, sets the session up and tries to open a second session for Interrupt. Execute
 * and Run send a text and read its results to the end; Send and FinishSent split the sending from
 * the waiting, and nothing else may be run between them. Results pass through ReadResult, and the
 * client's errors through LastFailure, which masks the noted secrets and turns them into the
 * layer's exceptions.
 */
#include "database/maria_connection.h"

#include <mysql.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "database/maria_failure.h"

namespace {

using database_detail::MariaFailureText;
using database_detail::MariaResultCode;

// In lower case, because StartsWithIgnoringCase lowers only the text it compares with them.
constexpr std::string_view kSchemes[] = {"mariadb://", "mysql://"};
constexpr unsigned kDefaultConnectTimeout = 10;
// The longest the server lets a session's timeouts be (a year, in seconds),
// and the longest lock wait InnoDB takes on both servers.
constexpr char kLongestTimeout[] = "31536000";
constexpr char kLongestInnodbLockWait[] = "100000000";
// What the server would otherwise do silently is refused: a text cut to a
// column's length, a number clipped to its range, a date of zeros, a
// division by zero that gives NULL, a table quietly made with another
// storage engine than the one its statement names. And a 0 written into an
// AUTO_INCREMENT column stays 0 (SQLite's rowid 0 is a row like any other)
// instead of becoming the next id.
constexpr char kStrictSqlMode[] =
    "STRICT_ALL_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
    "NO_ENGINE_SUBSTITUTION,NO_AUTO_VALUE_ON_ZERO";

// The prefix must be given in lower case. The cast to unsigned char is needed because std::tolower
// is undefined for a negative char, such as a byte of a UTF-8 letter.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

std::size_t SchemeLength(std::string_view uri) {
  for (std::string_view scheme : kSchemes) {
    if (StartsWithIgnoringCase(uri, scheme)) {
      return scheme.size();
    }
  }
  return 0;
}

// The length of any URI's "scheme://" (RFC 3986's letters, digits, '+',
// '-' and '.', a letter first), or 0.
std::size_t AnySchemeLength(std::string_view uri) {
  std::size_t i = 0;
  while (i < uri.size() && (std::isalnum(static_cast<unsigned char>(uri[i])) || uri[i] == '+' ||
                            uri[i] == '-' || uri[i] == '.')) {
    ++i;
  }
  if (i == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])) ||
      uri.substr(i, 3) != "://") {
    return 0;
  }
  return i + 3;
}

// The value of one hexadecimal digit in either case, or -1: 'F' is lowered to 'f' and gives 5 + 10
// = 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// %XX decoded; nothing when a '%' starts no such pair.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" at its end is refused. For "%41" the sum is 4 *
    // 16 + 1 = 65, an 'A'.
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::nullopt;
    }
    decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    // With the loop's own step this passes the '%' and both digits, so a decoded '%' is not
    // decoded again: "%2541" becomes "%41".
    i += 2;
  }
  return decoded;
}

// The URI's part between its scheme and its query, and where its user part
// ends in it (npos when it has none): at the last '@', so that a password
// written with a '/' or '@' in it stays in the user part.
struct Authority {
  // Views into the URI, still percent-encoded; the URI's text must outlive them.
  std::string_view main;
  std::string_view query;
  std::size_t user_end = std::string_view::npos;
};

Authority SplitAuthority(std::string_view uri, std::size_t scheme) {
  Authority parts;
  const std::size_t query = uri.find('?', scheme);
  parts.main = uri.substr(scheme, query == std::string_view::npos ? query : query - scheme);
  parts.query = query == std::string_view::npos ? std::string_view() : uri.substr(query + 1);
  parts.user_end = parts.main.rfind('@');
  return parts;
}

// The key is decoded before it is compared, so "p%61ssword=x" counts as a password as well. A key
// that cannot be decoded counts as one too, and is therefore left out of what is shown.
bool IsPasswordParameter(std::string_view item) {
  const std::optional<std::string> key = PercentDecoded(item.substr(0, item.find('=')));
  return !key || *key == "password";
}

[[noreturn]] void ThrowBadUri(std::string_view uri, const std::string& reason) {
  throw Database_OpenFailed(
      "'" + Database_MariaConnection::WithoutPassword(uri) + "' is no usable URI: " + reason,
      Database_ResultCode::CantOpen);
}

std::string Decoded(std::string_view uri, std::string_view part, const char* what) {
  std::optional<std::string> decoded = PercentDecoded(part);
  if (!decoded) {
    ThrowBadUri(uri, std::string("its ") + what + " holds a '%' that starts no %XX");
  }
  return *decoded;
}

unsigned ParsePort(std::string_view uri, std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so the end is compared as well:
  // "33o6" would otherwise pass as 33. A number too large for unsigned sets the error; 70000 fits
  // and is caught by the range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
      port > 65535) {
    ThrowBadUri(uri, "its port is no number from 1 to 65535");
  }
  return port;
}

// Parse refuses a key that is not listed here. A new parameter needs its entry here and its use in
// Connect.
constexpr std::string_view kKnownParameters[] = {
    "socket",  "connect-timeout", "ssl",     "ssl-ca",      "ssl-capath",
    "ssl-cert", "ssl-key",        "ssl-cipher", "ssl-crl", "ssl-crlpath",
    "ssl-verify-server-cert"};

bool IsKnownParameter(std::string_view key) {
  for (std::string_view known : kKnownParameters) {
    if (key == known) {
      return true;
    }
  }
  return false;
}

// The last value wins when a key is repeated. A missing key and an empty value both give an empty
// view, so callers treat them alike. The view points into `address` and is valid only while that
// stays unchanged.
std::string_view Parameter(const Database_MariaAddress& address, std::string_view key) {
  std::string_view value;
  for (const auto& [name, given] : address.parameters) {
    if (name == key) {
      value = given;
    }
  }
  return value;
}

// The library's initialization is not thread-safe, and mysql_init would otherwise run it
// implicitly, so two threads opening their first connections could collide in it.
void InitializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool IsOn(std::string_view value) {
  return value == "1" || value == "true" || value == "on" || value == "yes";
}

// A session with `address`'s server, or the client's failure: its number,
// SQLSTATE and text, to be thrown by the caller (which cuts the password
// out). Null only when out of memory.
MYSQL* Connect(const Database_MariaAddress& address, const std::optional<std::string>& password) {
  InitializeLibraryOnce();
  MYSQL* connection = mysql_init(nullptr);
  if (connection == nullptr) {
    return nullptr;
  }
  // The client's option files ([client]) give what the URI leaves out: the
  // user, the password, the socket.
  mysql_optionsv(connection, MYSQL_READ_DEFAULT_GROUP, "client");
  unsigned timeout = kDefaultConnectTimeout;
  if (const std::string_view given = Parameter(address, "connect-timeout"); !given.empty()) {
    // The result needs no check here: Parse has refused a connect-timeout that is not a whole
    // number. An empty one leaves the default of 10 seconds.
    std::from_chars(given.data(), given.data() + given.size(), timeout);
  }
  mysql_optionsv(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // A lost connection stays lost: reconnecting by itself, the library would
  // go on in a new session, outside the transaction that the server rolled
  // back, as if nothing had happened.
  const my_bool no_reconnect = 0;
  mysql_optionsv(connection, MYSQL_OPT_RECONNECT, &no_reconnect);
  // No statement may make this client send one of its files.
  const unsigned no_local_files = 0;
  mysql_optionsv(connection, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(connection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::pair<const char*, mysql_option> kFiles[] = {
      {"ssl-ca", MYSQL_OPT_SSL_CA},         {"ssl-capath", MYSQL_OPT_SSL_CAPATH},
      {"ssl-cert", MYSQL_OPT_SSL_CERT},     {"ssl-key", MYSQL_OPT_SSL_KEY},
      {"ssl-cipher", MYSQL_OPT_SSL_CIPHER}, {"ssl-crl", MYSQL_OPT_SSL_CRL},
      {"ssl-crlpath", MYSQL_OPT_SSL_CRLPATH}};
  for (const auto& [key, option] : kFiles) {
    const std::string value(Parameter(address, key));
    // An option the URI does not give is not touched at all, rather than set to an empty string.
    if (!value.empty()) {
      mysql_optionsv(connection, option, value.c_str());
    }
  }
  if (IsOn(Parameter(address, "ssl"))) {
    const my_bool enforce = 1;
    mysql_optionsv(connection, MYSQL_OPT_SSL_ENFORCE, &enforce);
  }
  if (IsOn(Parameter(address, "ssl-verify-server-cert"))) {
    const my_bool verify = 1;
    mysql_optionsv(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  const std::string socket(Parameter(address, "socket"));
  const std::string user = address.user.value_or("");
  // Null, unlike an empty string, tells the library that a value was not given. The return value
  // is not needed, as callers ask mysql_errno whether the connecting succeeded.
  // CLIENT_MULTI_STATEMENTS lets one text hold several statements, which is why Execute and Run
  // read results in a loop.
  mysql_real_connect(connection, address.host.empty() ? nullptr : address.host.c_str(),
                     address.user ? user.c_str() : nullptr,
                     password ? password->c_str() : nullptr,
                     address.database.empty() ? nullptr : address.database.c_str(), address.port,
                     socket.empty() ? nullptr : socket.c_str(), CLIENT_MULTI_STATEMENTS);
  return connection;
}

// The password the connection gives: the URI's, else MYSQL_PWD's; nothing
// leaves it to the option files.
std::optional<std::string> PasswordFor(const Database_MariaAddress& address) {
  // A password given but empty ("ann:@") is still the URI's and keeps MYSQL_PWD from being used;
  // only an absent one ("ann@") goes on to the environment.
  if (address.password) {
    return address.password;
  }
  if (const char* environment = std::getenv("MYSQL_PWD"); environment != nullptr) {
    return std::string(environment);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- results

const std::optional<std::string>& Database_MariaResult::Cell(int row, int column) const {
  // The range is checked while the numbers are still signed: a negative row cast to size_t would
  // become a huge index.
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    throw Database_QueryFailed("no value at row " + std::to_string(row) + ", column " +
                               std::to_string(column) + " of the result");
  }
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

bool Database_MariaResult::IsNull(int row, int column) const {
  return !Cell(row, column).has_value();
}

// NULL and an empty text both give an empty view; IsNull tells them apart. The view points into
// the result and must not outlive it.
std::string_view Database_MariaResult::Text(int row, int column) const {
  const std::optional<std::string>& cell = Cell(row, column);
  return cell ? std::string_view(*cell) : std::string_view();
}

int64_t Database_MariaResult::Int64(int row, int column) const {
  const std::string_view text = Text(row, column);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one integer in int64_t's range. "12.5" stops at the '.' and is refused,
  // and so is NULL, which arrives here as an empty text.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw Database_QueryFailed("the value '" + std::string(text) + "' is no integer");
  }
  return value;
}

// ---------------------------------------------------------------- interrupting

// A second session of the same user and a thread that waits on a pipe: the
// signal handler writes one byte (async-signal-safe), the thread sends KILL
// QUERY for the first session's statement.
class Database_MariaConnection::Interrupter {
 public:
  // Takes over `session` and closes it in the destructor. When no pipe can be made, no thread is
  // started and both ends stay -1, so Kill does nothing.
  Interrupter(MYSQL* session, unsigned long target) : session_(session), target_(target) {
    if (pipe(pipe_) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the thread reads the pipe and uses the session, so it is told to quit and
  // joined before either is closed. A 'k' written before the 'q' is still served first, as a pipe
  // keeps its order.
  ~Interrupter() {
    if (thread_.joinable()) {
      Send('q');
      thread_.join();
    }
    for (const int end : pipe_) {
      if (end >= 0) {
        close(end);
      }
    }
    mysql_close(session_);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

  void Kill() noexcept { Send('k'); }

 private:
  void Send(char what) noexcept {
    if (pipe_[1] >= 0) {
      // The result is dropped on purpose: inside a signal handler there is nobody to report a
      // failed write to.
      [[maybe_unused]] const ssize_t written = write(pipe_[1], &what, 1);
    }
  }
  void Serve() {
    // The client library keeps state for each thread that uses it; mysql_thread_end below releases
    // this thread's.
    mysql_thread_init();
    // KILL QUERY ends the statement that the target session is running and leaves that session
    // connected. It has to come from another session, because the first one is waiting for its own
    // reply.
    const std::string kill = "KILL QUERY " + std::to_string(target_);
    char what = 0;
    while (true) {
      const ssize_t got = read(pipe_[0], &what, 1);
      // A signal that arrives while the thread waits can cut the read short without a byte. That
      // is no request to quit, so the thread waits again.
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got != 1 || what == 'q') {
        break;
      }
      // A failure leaves the statement running, as a lost request would.
      mysql_real_query(session_, kill.data(), kill.size());
    }
    mysql_thread_end();
  }

  MYSQL* session_;
  unsigned long target_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

// ---------------------------------------------------------------- the connection

void Database_MariaConnection::Closer::operator()(st_mysql* connection) const noexcept {
  // Also frees a handle whose connecting failed, which Connect returns so that its error can be
  // read.
  mysql_close(connection);
}

bool Database_MariaConnection::IsUri(std::string_view name) {
  return SchemeLength(name) > 0;
}

std::string Database_MariaConnection::WithoutPassword(std::string_view uri) {
  const std::size_t scheme = AnySchemeLength(uri);
  if (scheme == 0) {
    return std::string(uri);
  }
  const Authority parts = SplitAuthority(uri, scheme);
  std::string shown(uri.substr(0, scheme));
  if (parts.user_end == std::string_view::npos) {
    shown += parts.main;
  } else {
    const std::string_view user_part = parts.main.substr(0, parts.user_end);
    shown += user_part.substr(0, user_part.find(':'));
    shown += parts.main.substr(parts.user_end);
  }
  if (parts.query.data() == nullptr) {
    return shown;
  }
  std::string kept;
  std::string_view rest = parts.query;
  while (true) {
    const std::size_t end = rest.find('&');
    const std::string_view item = rest.substr(0, end);
    if (!item.empty() && !IsPasswordParameter(item)) {
      kept += kept.empty() ? "" : "&";
      kept += item;
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return kept.empty() ? shown : shown + "?" + kept;
}

Database_MariaAddress Database_MariaConnection::Parse(std::string_view uri) {
  const std::size_t scheme = SchemeLength(uri);
  if (scheme == 0) {
    // Not quoted: what is no URI of ours may still hold a password.
    throw Database_OpenFailed("the name of a MariaDB or MySQL database starts with mariadb:// "
                              "or mysql://",
                              Database_ResultCode::CantOpen);
  }
  const Authority parts = SplitAuthority(uri, scheme);
  Database_MariaAddress address;
  std::string_view rest = parts.main;
  if (parts.user_end != std::string_view::npos) {
    const std::string_view user_part = rest.substr(0, parts.user_end);
    // The first ':' ends the user, so a password may hold further ones as they are; a ':' in the
    // user's name has to be written %3A.
    const std::size_t colon = user_part.find(':');
    address.user = Decoded(uri, user_part.substr(0, colon), "user");
    if (colon != std::string_view::npos) {
      address.password = Decoded(uri, user_part.substr(colon + 1), "password");
    }
    rest.remove_prefix(parts.user_end + 1);
  }
  const std::size_t slash = rest.find('/');
  std::string_view host_port = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    const std::string_view database = rest.substr(slash + 1);
    // Checked before decoding, so a name that really holds a '/' can be given with %2F.
    if (database.find('/') != std::string_view::npos) {
      ThrowBadUri(uri, "its path holds more than a database's name");
    }
    address.database = Decoded(uri, database, "database");
  }
  std::string_view port;
  // An IPv6 address stands in brackets because its own colons could not be told from the one
  // before the port. Only the text between the brackets becomes the host.
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) {
      ThrowBadUri(uri, "its host has a '[' without its ']'");
    }
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      ThrowBadUri(uri, "its host is followed by more than a port");
    }
    port = after.empty() ? after : after.substr(1);
    host_port = host_port.substr(1, close - 1);
  } else if (const std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    port = host_port.substr(colon + 1);
    host_port = host_port.substr(0, colon);
    if (port.empty()) {
      ThrowBadUri(uri, "its port is no number from 1 to 65535");
    }
  }
  address.host = Decoded(uri, host_port, "host");
  if (!port.empty()) {
    address.port = ParsePort(uri, port);
  }
  std::string_view query = parts.query;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (item.empty()) {
      continue;
    }
    const std::size_t equals = item.find('=');
    const std::string key = Decoded(uri, item.substr(0, equals), "query");
    // An unknown key ends the parse, so a misspelt TLS setting does not pass unnoticed. "password"
    // is not among the known keys: a password goes in the user part.
    if (!IsKnownParameter(key)) {
      ThrowBadUri(uri, "it has the parameter '" + key +
                           "', which is none of socket, connect-timeout and the ssl- settings");
    }
    // The item is split at its first '=', so a value may contain more of them. A key without '='
    // gets an empty value, which Parameter's callers read as not given.
    address.parameters.emplace_back(
        key, equals == std::string_view::npos ? "" : Decoded(uri, item.substr(equals + 1), "query"));
  }
  // Checked here so that a bad value fails as a bad URI before any connecting, and so that Connect
  // can read it without a check. "10s" is refused because the number ends before the 's'.
  if (const std::string_view timeout = Parameter(address, "connect-timeout"); !timeout.empty()) {
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(timeout.data(), timeout.data() + timeout.size(),
                                              seconds);
    if (error != std::errc() || end != timeout.data() + timeout.size()) {
      ThrowBadUri(uri, "its connect-timeout is no number of seconds");
    }
  }
  return address;
}

Database_MariaConnection::Database_MariaConnection(const std::string& uri)
    : address_(Parse(uri)), shown_uri_(WithoutPassword(uri)) {
  const std::optional<std::string> password = PasswordFor(address_);
  // The secrets have to be collected before the first connect, since ThrowLast hides them in the
  // failure's text. An empty one is left out, as a search for an empty string matches everywhere.
  if (password && !password->empty()) {
    secrets_.push_back(*password);
  }
  // The password as the URI wrote it, %XX and all, may be quoted too.
  if (const std::size_t scheme = SchemeLength(uri); scheme > 0) {
    const Authority parts = SplitAuthority(uri, scheme);
    if (parts.user_end != std::string_view::npos) {
      const std::string_view user_part = parts.main.substr(0, parts.user_end);
      if (const std::size_t colon = user_part.find(':');
          colon != std::string_view::npos && colon + 1 < user_part.size()) {
        secrets_.emplace_back(user_part.substr(colon + 1));
      }
    }
  }
  connection_.reset(Connect(address_, password));
  if (connection_ == nullptr) {
    throw Database_OpenFailed("out of memory", Database_ResultCode::NoMemory);
  }
  // Connect returns a handle even when the server refused or could not be reached; the error
  // number tells the two cases apart.
  if (mysql_errno(connection_.get()) != 0) {
    ThrowLast<Database_OpenFailed>();
  }
  try {
    Prepare();
  } catch (const Database_Exception& error) {
    // Prepare fails with Database_QueryFailed, but to the caller the open has failed, so the same
    // text and code are thrown again as Database_OpenFailed.
    throw Database_OpenFailed(error.message(), error.extended_code());
  }
  // The interrupting session; without it, Interrupt stops nothing.
  MYSQL* second = Connect(address_, password);
  // A server that takes no second session, for instance at its connection limit, does not fail the
  // open: the handle is closed and interrupter_ stays null.
  if (second != nullptr && mysql_errno(second) == 0) {
    // The thread id names the first session to KILL QUERY. It stays right for the life of the
    // connection because Connect turned automatic reconnecting off.
    interrupter_ = std::make_unique<Interrupter>(second, mysql_thread_id(connection_.get()));
  } else if (second != nullptr) {
    mysql_close(second);
  }
}

// Defined here, where Interrupter is a complete type, which destroying it through its smart
// pointer requires.
Database_MariaConnection::~Database_MariaConnection() = default;

std::string Database_MariaConnection::ServerVersion() const {
  return mysql_get_server_info(connection_.get());
}

// Prepare chooses the name of the statement time limit by this. The two servers name that variable
// differently, and an unknown name would make its whole SET fail.
bool Database_MariaConnection::IsMariaDb() const {
  return ServerVersion().find("MariaDB") != std::string::npos;
}

std::string Database_MariaConnection::Hidden(std::string text) const {
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "********");
    }
  }
  return text;
}

// Nothing when the client reports no error. It must be asked before the next call on the
// connection, which may overwrite the number and the text.
std::optional<Database_QueryFailed> Database_MariaConnection::LastFailure() const {
  const unsigned number = mysql_errno(connection_.get());
  if (number == 0) {
    return std::nullopt;
  }
  const std::string_view sqlstate = mysql_sqlstate(connection_.get());
  return Database_QueryFailed(
      Hidden(MariaFailureText(mysql_error(connection_.get()), number, sqlstate)),
      MariaResultCode(number, sqlstate));
}

template <typename Failure>
void Database_MariaConnection::ThrowLast() const {
  // The failure is built once as a Database_QueryFailed, and its text and code are then carried
  // over into the type asked for. An error number of 0 still throws, with a general message,
  // because callers come here only when a call has failed.
  std::optional<Database_QueryFailed> failure = LastFailure();
  if (!failure) {
    throw Failure("the server gave no result", Database_ResultCode::Error);
  }
  throw Failure(failure->message(), failure->extended_code());
}

void Database_MariaConnection::Prepare() {
  // Set through the library rather than by an SQL statement, because mysql_real_escape_string goes
  // by the character set the library itself has noted.
  if (mysql_set_character_set(connection_.get(), "utf8mb4") != 0) {
    ThrowLast<Database_QueryFailed>();
  }
  // The server's limits are meant for the application's statements, not
  // for a conversion that runs as long as the data and the operator need.
  const std::string statement_limit =
      IsMariaDb() ? "max_statement_time = 0" : "max_execution_time = 0";
  // Replaces whatever sql_mode the server or its configuration gave. NO_BACKSLASH_ESCAPES is not
  // in the new mode, and Bound relies on that when it skips the character after a backslash. The
  // time zone is fixed at UTC, so TIMESTAMP values do not shift with the server's own zone.
  Run(std::string("SET SESSION sql_mode = '") + kStrictSqlMode +
      "', time_zone = '+00:00', autocommit = 1, foreign_key_checks = 1, unique_checks = 1, "
      "sql_safe_updates = 0, sql_select_limit = DEFAULT, wait_timeout = " +
      kLongestTimeout + ", net_read_timeout = " + kLongestTimeout +
      ", net_write_timeout = " + kLongestTimeout + ", lock_wait_timeout = " + kLongestTimeout +
      ", innodb_lock_wait_timeout = " + kLongestInnodbLockWait + ", " + statement_limit);
}

// A backtick inside the name is doubled, the one escape a quoted name has: a`b becomes `a``b`. A
// backslash is an ordinary character there.
std::string Database_MariaConnection::QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (const char c : name) {
    quoted += c;
    if (c == '`') {
      quoted += '`';
    }
  }
  return quoted + "`";
}

std::string Database_MariaConnection::QuoteLiteral(std::string_view text) const {
  std::string quoted;
  AppendLiteral(quoted, text);
  return quoted;
}

void Database_MariaConnection::AppendLiteral(std::string& out, std::string_view text) const {
  const std::size_t at = out.size();
  // Room for the worst case: the opening quote, two bytes for each byte of text, the zero byte the
  // library writes at the end, and one spare. For a'b that is 9 bytes; the escaped a\'b takes 4,
  // and the text is cut to 4 + 2 = 6 with its quotes. `text` must not point into `out`, which may
  // move here.
  out.resize(at + text.size() * 2 + 3);
  out[at] = '\'';
  // The library escapes for the connection's character set, and doubles the
  // quotes instead when the session has NO_BACKSLASH_ESCAPES.
  const unsigned long length =
      mysql_real_escape_string(connection_.get(), out.data() + at + 1, text.data(),
                               static_cast<unsigned long>(text.size()));
  // The library's sign of failure is -1 as an unsigned long. `out` is cut back first, so a caller
  // that catches the exception finds it as it was.
  if (length == static_cast<unsigned long>(-1)) {
    out.resize(at);
    throw Database_QueryFailed("a text could not be quoted for the server",
                               Database_ResultCode::Mismatch);
  }
  // Overwrites the zero byte that the library put after the escaped text.
  out[at + 1 + length] = '\'';
  out.resize(at + length + 2);
}

std::string Database_MariaConnection::QuoteBytes(std::string_view bytes) {
  std::string literal;
  AppendBytes(literal, bytes);
  return literal;
}

void Database_MariaConnection::AppendBytes(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Exactly X, two quotes and two digits a byte; `bytes` must not point into `out`, which may move
  // here.
  out.reserve(out.size() + bytes.size() * 2 + 3);
  out += "X'";
  for (const char c : bytes) {
    // A plain char may be negative, and its shift by 4 would then give a negative index. The byte
    // 0x4a gives the digits '4' and 'a'.
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  out += '\'';
}

std::string Database_MariaConnection::Bound(
    std::string_view sql, const std::vector<std::optional<std::string>>& parameters) const {
  // Puts each value into the text in place of its '?', while quoted parts are copied untouched:
  // "SELECT 'a?', ?" with the value "b" becomes "SELECT 'a?', 'b'".
  std::string bound;
  std::size_t next = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text or name, its quote doubled or (but in a name)
      // escaped by a backslash inside.
      const std::size_t start = i;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == '\\' && c != '`') {
          ++i;
        } else if (sql[i] == c) {
          // Two quotes in a row stand for one inside the text, as in 'it''s', so the second is
          // passed over and the scan stays inside.
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
      // With the closing quote missing, `i` is at or past the end and substr stops at the end of
      // the text; the server is left to reject it.
      bound += sql.substr(start, i - start + 1);
    } else if (c == '?') {
      if (next == parameters.size()) {
        throw Database_QueryFailed("the statement has more '?' than the values given it",
                                   Database_ResultCode::Misuse);
      }
      const std::optional<std::string>& value = parameters[next++];
      // A value goes in as a quoted text, numbers included, for the server to convert. NULL goes
      // in as the bare word, since 'NULL' in quotes would be a text of four letters.
      bound += value ? QuoteLiteral(*value) : "NULL";
    } else {
      bound += c;
    }
  }
  if (next != parameters.size()) {
    throw Database_QueryFailed("the statement has fewer '?' than the values given it",
                               Database_ResultCode::Misuse);
  }
  return bound;
}

// Reads one result of the statement just run. With a null `result` the rows are still fetched and
// then dropped, because the connection takes no new statement while rows are waiting.
void Database_MariaConnection::ReadResult(Database_MariaResult* result) {
  MYSQL_RES* raw = mysql_store_result(connection_.get());
  if (raw == nullptr) {
    // A null from mysql_store_result has two meanings. With a field count of 0 the statement
    // simply returns no rows, as an UPDATE does; otherwise rows were due and fetching them failed.
    if (mysql_field_count(connection_.get()) != 0) {
      ThrowLast<Database_QueryFailed>();
    }
    if (result != nullptr) {
      result->affected_ = static_cast<int64_t>(mysql_affected_rows(connection_.get()));
    }
    return;
  }
  // Frees the client's copy on each way out, including an exception while the rows are being
  // copied.
  const std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> owned(raw, mysql_free_result);
  if (result == nullptr) {
    return;
  }
  const unsigned columns = mysql_num_fields(raw);
  result->columns_ = static_cast<int>(columns);
  while (MYSQL_ROW row = mysql_fetch_row(raw)) {
    const unsigned long* lengths = mysql_fetch_lengths(raw);
    std::vector<std::optional<std::string>>& cells = result->rows_.emplace_back();
    cells.reserve(columns);
    for (unsigned column = 0; column < columns; ++column) {
      if (row[column] == nullptr) {
        cells.emplace_back();
      } else {
        // Built with the given length, as a value may hold zero bytes, at which a plain C string
        // would end.
        cells.emplace_back(std::string(row[column], lengths[column]));
      }
    }
  }
  if (mysql_errno(connection_.get()) != 0) {
    ThrowLast<Database_QueryFailed>();
  }
}

void Database_MariaConnection::ThrowIfSent() const {
  if (sent_) {
    throw Database_QueryFailed("a statement sent before has not been finished",
                               Database_ResultCode::Misuse);
  }
}

void Database_MariaConnection::Send(std::string_view sql) {
  ThrowIfSent();
  if (mysql_send_query(connection_.get(), sql.data(), static_cast<unsigned long>(sql.size())) !=
      0) {
    ThrowLast<Database_QueryFailed>();
  }
  // Set only after the sending succeeded; after a failed one there is no reply for FinishSent to
  // wait for.
  sent_ = true;
}

void Database_MariaConnection::FinishSent() {
  if (!sent_) {
    return;
  }
  // Cleared before the reply is read, so that a statement that fails does not leave the connection
  // refusing the next ones.
  sent_ = false;
  if (mysql_read_query_result(connection_.get()) != 0) {
    ThrowLast<Database_QueryFailed>();
  }
  // One result is read, without the loop of Execute and Run, so a text given to Send must hold a
  // single statement.
  ReadResult(nullptr);
}

Database_MariaResult Database_MariaConnection::Execute(
    std::string_view sql, const std::vector<std::optional<std::string>>& parameters) {
  ThrowIfSent();
  // Without parameters the text goes as it is, unscanned (a row writer's
  // statements are a megabyte each).
  const std::string bound = parameters.empty() ? std::string() : Bound(sql, parameters);
  const std::string_view text = parameters.empty() ? sql : std::string_view(bound);
  if (mysql_real_query(connection_.get(), text.data(), static_cast<unsigned long>(text.size())) !=
      0) {
    ThrowLast<Database_QueryFailed>();
  }
  Database_MariaResult result;
  std::optional<Database_QueryFailed> failure;
  try {
    // Only the first statement's result is returned. Its failure is kept rather than thrown at
    // once, so that the loop below can still read what follows it.
    ReadResult(&result);
  } catch (const Database_QueryFailed& error) {
    failure = error;
  }
  // Every further result is read, so that the connection is ready for the
  // next statement.
  while (mysql_more_results(connection_.get())) {
    // A positive value means that the next statement failed. The server stops at a failing
    // statement, so nothing further is to come and the loop ends.
    if (mysql_next_result(connection_.get()) > 0) {
      if (!failure) {
        failure = LastFailure();
      }
      break;
    }
    try {
      ReadResult(nullptr);
    } catch (const Database_QueryFailed& error) {
      if (!failure) {
        failure = error;
      }
    }
  }
  if (failure) {
    throw *failure;
  }
  return result;
}

// Like Execute without values, but it drops each result. The first failure is thrown only after
// the remaining results have been read.
void Database_MariaConnection::Run(std::string_view sql) {
  ThrowIfSent();
  if (mysql_real_query(connection_.get(), sql.data(), static_cast<unsigned long>(sql.size())) !=
      0) {
    ThrowLast<Database_QueryFailed>();
  }
  std::optional<Database_QueryFailed> failure;
  while (true) {
    try {
      ReadResult(nullptr);
    } catch (const Database_QueryFailed& error) {
      if (!failure) {
        failure = error;
      }
    }
    if (!mysql_more_results(connection_.get())) {
      break;
    }
    if (mysql_next_result(connection_.get()) > 0) {
      if (!failure) {
        failure = LastFailure();
      }
      break;
    }
  }
  if (failure) {
    throw *failure;
  }
}

// Prepare sets autocommit, so outside Begin and Commit or Rollback each statement commits by
// itself. The server does not nest transactions: a second START TRANSACTION commits the one that
// is open.
void Database_MariaConnection::Begin() {
  Execute("START TRANSACTION");
}

void Database_MariaConnection::Commit() {
  Execute("COMMIT");
}

void Database_MariaConnection::Rollback() {
  Execute("ROLLBACK");
}

void Database_MariaConnection::Savepoint(std::string_view name) {
  Execute("SAVEPOINT " + QuoteIdentifier(name));
}

void Database_MariaConnection::ReleaseSavepoint(std::string_view name) {
  Execute("RELEASE SAVEPOINT " + QuoteIdentifier(name));
}

// Undoes what came after the savepoint, but leaves the savepoint and the transaction open;
// ReleaseSavepoint or a Commit still has to follow.
void Database_MariaConnection::RollBackToSavepoint(std::string_view name) {
  Execute("ROLLBACK TO SAVEPOINT " + QuoteIdentifier(name));
}

// Reads the flag that came with the server's last reply and sends nothing. It therefore also shows
// a transaction the server ended itself, for instance by the implicit commit of a CREATE TABLE.
// False when the status cannot be read.
bool Database_MariaConnection::InTransaction() const noexcept {
  unsigned int status = 0;
  if (mariadb_get_infov(connection_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
    return false;
  }
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

// Returns as soon as the byte is in the pipe, before the statement has stopped. The stopped
// statement then fails with an exception in whichever thread is waiting for its result.
void Database_MariaConnection::Interrupt() noexcept {
  if (interrupter_ != nullptr) {
    interrupter_->Kill();
  }
}
