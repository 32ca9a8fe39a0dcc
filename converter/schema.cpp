#include "converter/schema.h"

#include <string>
#include <string_view>

#include "database/database.h"

namespace {

// ---------------------------------------------------------------- inspection

// The tables in which a virtual table (an FTS5 index, say) keeps its content.
// They belong to their virtual table: reading, emptying or filling them directly
// would bypass it, so they are no part of the schema.
std::set<std::string> ShadowTables(Database& db) {
  std::set<std::string> shadow;
  for (Database_Row& row : db.RawQuery(
           "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'shadow'")) {
    shadow.insert(row["name"].GetString());
  }
  return shadow;
}

// ANALYZE's statistics describe a file's indexes, not its records: they are
// neither reported, emptied nor copied.
bool IsStatisticsTable(std::string_view table) {
  return table == "sqlite_stat1" || table == "sqlite_stat2" || table == "sqlite_stat3" ||
         table == "sqlite_stat4";
}

}  // namespace

SchemaMap ReadSchema(Database& db) {
  const std::set<std::string> shadow = ShadowTables(db);
  SchemaMap schema;
  for (Database_Row& table_row : db.RawQuery("SELECT name FROM sqlite_master WHERE type='table'")) {
    const std::string table = table_row["name"].GetString();
    if (shadow.contains(table) || IsStatisticsTable(table)) {
      continue;
    }
    std::set<std::string>& columns = schema[table];
    for (Database_Row& column_row : db.Query("PRAGMA table_info('$')", table.c_str())) {
      columns.insert(column_row["name"].GetString());
    }
  }
  return schema;
}

std::map<std::string, int64_t> CountRowsOfTables(Database& db, const SchemaMap& schema) {
  std::map<std::string, int64_t> counts;
  for (const auto& entry : schema) {
    if (entry.first == "sqlite_sequence") {
      continue;
    }
    Database_Statement count(db, "SELECT count(*) FROM " + Database::QuoteIdentifier(entry.first));
    count.Step();
    if (const int64_t rows = count.ColumnInt64(0); rows > 0) {
      counts[entry.first] = rows;
    }
  }
  return counts;
}
