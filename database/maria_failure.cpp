#include "database/maria_failure.h"

#include <algorithm>
#include <iterator>

namespace database_detail {

namespace {

// The server's error numbers that the conversion tells apart (MariaDB and
// MySQL share them).
constexpr unsigned kConstraintErrors[] = {
    1048,  // ER_BAD_NULL_ERROR
    1062,  // ER_DUP_ENTRY
    1169,  // ER_DUP_UNIQUE
    1216, 1217, 1451, 1452,  // foreign keys
    1364,  // ER_NO_DEFAULT_FOR_FIELD
    1557, 1761, 1762,  // a foreign key's duplicate
    1586,  // ER_DUP_ENTRY_WITH_KEY_NAME
    1644,  // ER_SIGNAL_EXCEPTION (a trigger's SIGNAL)
    3819,  // MySQL's CHECK constraint
    4025,  // MariaDB's CHECK constraint
};
constexpr unsigned kMismatchErrors[] = {
    1264,  // ER_WARN_DATA_OUT_OF_RANGE
    1265,  // WARN_DATA_TRUNCATED
    1292,  // ER_TRUNCATED_WRONG_VALUE
    1300,  // ER_INVALID_CHARACTER_STRING
    1365,  // ER_DIVISION_BY_ZERO
    1366,  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD
    1367,  // ER_ILLEGAL_VALUE_FOR_TYPE
    1406,  // ER_DATA_TOO_LONG
    1411,  // ER_WRONG_VALUE_FOR_TYPE
    1441,  // ER_DATETIME_FUNCTION_OVERFLOW
    1690,  // ER_DATA_OUT_OF_RANGE
    3140,  // MySQL's ER_INVALID_JSON_TEXT
};
constexpr unsigned kBusyErrors[] = {1205, 1213};  // lock wait timeout, deadlock
constexpr unsigned kInterruptErrors[] = {1317, 1927, 3024};  // interrupted, killed, time out
constexpr unsigned kCantOpenErrors[] = {
    1044, 1045, 1049,  // access denied to a database, to the user; unknown database
    1040, 1129, 1130, 1698,  // too many connections, blocked host, host not allowed, no password
    1053,  // the server shuts down
};
constexpr unsigned kPermissionErrors[] = {1142, 1143, 1227, 1370};
constexpr unsigned kReadOnlyErrors[] = {1290, 1792, 1036};
constexpr unsigned kFullErrors[] = {1021, 1114};
constexpr unsigned kNoMemoryErrors[] = {1037, 1038};
constexpr unsigned kCorruptErrors[] = {126, 127, 144, 145, 1034, 1035, 1194, 1195};

template <std::size_t N>
bool Among(const unsigned (&numbers)[N], unsigned number) {
  return std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers);
}

}  // namespace

int MariaResultCode(unsigned error_number, std::string_view sqlstate) {
  if (Among(kConstraintErrors, error_number) || sqlstate.starts_with("23") ||
      sqlstate == "45000") {
    return Database_ResultCode::Constraint;
  }
  if (Among(kMismatchErrors, error_number) || sqlstate.starts_with("22")) {
    return Database_ResultCode::Mismatch;
  }
  if (Among(kInterruptErrors, error_number) || sqlstate == "70100") {
    return Database_ResultCode::Interrupt;
  }
  if (Among(kBusyErrors, error_number) || sqlstate == "40001") {
    return Database_ResultCode::Busy;
  }
  if (Among(kCantOpenErrors, error_number) || (error_number >= 2000 && error_number < 3000)) {
    return error_number == 2008 ? Database_ResultCode::NoMemory : Database_ResultCode::CantOpen;
  }
  if (Among(kPermissionErrors, error_number)) {
    return Database_ResultCode::Permission;
  }
  if (Among(kReadOnlyErrors, error_number) || sqlstate == "25006") {
    return Database_ResultCode::ReadOnly;
  }
  if (Among(kFullErrors, error_number)) {
    return Database_ResultCode::Full;
  }
  if (Among(kNoMemoryErrors, error_number)) {
    return Database_ResultCode::NoMemory;
  }
  if (Among(kCorruptErrors, error_number)) {
    return Database_ResultCode::Corrupt;
  }
  return Database_ResultCode::Error;
}

std::string MariaFailureText(std::string_view text, unsigned error_number,
                             std::string_view sqlstate) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::string shown(text);
  shown += " (error " + std::to_string(error_number);
  if (!sqlstate.empty() && sqlstate != "00000") {
    shown += ", SQLSTATE ";
    shown += sqlstate;
  }
  shown += ")";
  return shown;
}

}  // namespace database_detail
