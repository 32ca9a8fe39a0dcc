/*
 * Small helpers that build SQL fragments, with names quoted as identifiers, read a single number
 * and compare text.
 */
#include "sqlite_engine/sql_text.h"

#include <algorithm>
#include <cctype>

namespace sqlite_engine_detail {

std::string SelectList(const std::vector<ScanColumn>& columns) {
  std::string list;
  for (const ScanColumn& column : columns) {
    list += list.empty() ? "" : ", ";
    // The line break ends a trailing "--" comment in the expression, which would otherwise swallow
    // the closing parenthesis.
    list += column.expression.empty() ? Database::QuoteIdentifier(column.column)
                                      : "(" + column.expression + "\n)";
  }
  return list;
}

std::string Qualified(const std::string& schema, const std::string& table) {
  return Database::QuoteIdentifier(schema) + "." + Database::QuoteIdentifier(table);
}

int64_t Count(Database& db, const std::string& sql) {
  Database_Statement count(db, sql);
  count.Step();
  return count.ColumnInt64(0);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps std::equal from reading past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace sqlite_engine_detail
