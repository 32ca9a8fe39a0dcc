// Small pieces of SQLite's dialect that the engine's files share: quoted and
// schema-qualified names, one-number queries, and what counts as a refusal.

#ifndef VARNOK_SQLITE_ENGINE_SQL_TEXT_H_
#define VARNOK_SQLITE_ENGINE_SQL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "engine/engine.h"

namespace sqlite_engine_detail {

// "a", "b" for the names given, in their order.
template <typename Names>
std::string JoinQuoted(const Names& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += Database::QuoteIdentifier(name);
  }
  return joined;
}

// A select list: each FROM column quoted, each expression in parentheses of
// its own, with a line feed before the closing one, so that a "--" comment
// at its end cannot reach past it.
std::string SelectList(const std::vector<ScanColumn>& columns);

// "schema"."table".
std::string Qualified(const std::string& schema, const std::string& table);

// The first column of the first row of `sql`, an integer.
int64_t Count(Database& db, const std::string& sql);

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_SQL_TEXT_H_
