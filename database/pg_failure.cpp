#include "database/pg_failure.h"

#include <libpq-fe.h>

namespace database_detail {

namespace {

std::string_view Field(const pg_result* result, int field) {
  const char* text = result == nullptr ? nullptr : PQresultErrorField(result, field);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

std::string_view WithoutFinalPeriod(std::string_view text) {
  // A loop, since several can stand at the end: "closed.\n" loses the newline, then the period.
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// libpq's own text on one line: it writes a message's explanation on lines
// of their own, indented, and several messages one after another; the
// explanation goes on after a blank, the next message after "; ".
std::string OnOneLine(std::string_view text) {
  std::string line;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const bool explains = !part.empty() && IsBlank(part.front());
    while (!part.empty() && IsBlank(part.front())) {
      part.remove_prefix(1);
    }
    part = WithoutFinalPeriod(part);
    if (part.empty()) {
      continue;
    }
    if (!line.empty()) {
      line += explains ? " " : "; ";
    }
    line += part;
  }
  return line;
}

}  // namespace

int PgResultCode(std::string_view sqlstate) {
  if (sqlstate.size() != 5) {
    return Database_ResultCode::Error;
  }
  const std::string_view sqlclass = sqlstate.substr(0, 2);
  if (sqlclass == "23" || sqlstate == "P0001") {
    return Database_ResultCode::Constraint;
  }
  if (sqlclass == "22") {
    return Database_ResultCode::Mismatch;
  }
  if (sqlstate == "57014") {
    return Database_ResultCode::Interrupt;
  }
  if (sqlstate == "40P01" || sqlstate == "55P03" || sqlstate == "40001") {
    return Database_ResultCode::Busy;
  }
  if (sqlclass == "08" || sqlclass == "28") {
    return Database_ResultCode::CantOpen;
  }
  if (sqlstate == "42501") {
    return Database_ResultCode::Permission;
  }
  if (sqlstate == "25006") {
    return Database_ResultCode::ReadOnly;
  }
  if (sqlstate == "53100") {
    return Database_ResultCode::Full;
  }
  if (sqlstate == "53200") {
    return Database_ResultCode::NoMemory;
  }
  // These must come before the test for their class, which would make them Internal.
  if (sqlstate == "XX001" || sqlstate == "XX002") {
    return Database_ResultCode::Corrupt;
  }
  if (sqlclass == "XX") {
    return Database_ResultCode::Internal;
  }
  // Classes are not mapped unless tested above: 40001 gives Busy, but 40002 ends here.
  return Database_ResultCode::Error;
}

std::string PgFailureText(const pg_result* result, std::string_view fallback) {
  const std::string_view primary = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary.empty()) {
    return OnOneLine(fallback);
  }
  std::string text(primary);
  if (const std::string_view detail = WithoutFinalPeriod(Field(result, PG_DIAG_MESSAGE_DETAIL));
      !detail.empty()) {
    text += "; ";
    text += detail;
  }
  if (const std::string_view sqlstate = Field(result, PG_DIAG_SQLSTATE); !sqlstate.empty()) {
    text += " (SQLSTATE ";
    text += sqlstate;
    text += ")";
  }
  return text;
}

int PgFailureCode(const pg_result* result) {
  const std::string_view sqlstate = Field(result, PG_DIAG_SQLSTATE);
  return sqlstate.empty() ? Database_ResultCode::CantOpen : PgResultCode(sqlstate);
}

}  // namespace database_detail
