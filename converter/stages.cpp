/*
 * Compares two databases by the names in their schemas and warns about what the first has and the
 * second lacks. ReadSchema turns one connection into a sorted map; ReportSchemaDifferences takes
 * two such maps and only prints, so it needs no open database. The sorted containers fix the order
 * of the output.
 */
#include "converter/stages.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "console/console.h"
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

// ---------------------------------------------------------------- report

std::vector<std::string> TablesMissingIn(const SchemaMap& from, const SchemaMap& to) {
  // Filled in the map's order, so the result is sorted like the schema itself.
  std::vector<std::string> missing;
  for (const auto& entry : from) {
    if (!to.contains(entry.first)) {
      missing.push_back(entry.first);
    }
  }
  return missing;
}

// set_difference walks both ranges once and needs them sorted alike, which the two sets ensure.
// From {id, name, note} and {extra, id, name} it returns {note}; extra is passed over.
std::vector<std::string> MissingColumns(const std::set<std::string>& from,
                                        const std::set<std::string>& to) {
  std::vector<std::string> missing;
  std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(missing));
  return missing;
}

}  // namespace

SchemaMap ReadSchema(Database& db) {
  const std::set<std::string> shadow = ShadowTables(db);
  SchemaMap schema;
  for (Database_Row& table_row : db.RawQuery("SELECT name FROM sqlite_master WHERE type='table'")) {
    const std::string table = table_row["name"].GetString();
    if (shadow.contains(table)) {
      continue;
    }
    std::set<std::string>& columns = schema[table];
    for (Database_Row& column_row : db.Query("PRAGMA table_info('$')", table.c_str())) {
      columns.insert(column_row["name"].GetString());
    }
  }
  return schema;
}

void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to) {
  const std::vector<std::string> missing_tables = TablesMissingIn(from, to);
  if (!missing_tables.empty()) {
    Console::Wrn(
        "The following tables do not exist in the new database and will not be transferred:");
    for (const std::string& table : missing_tables) {
      // The name goes in as an argument, so a % in it is printed and not read as a format.
      Console::Wrn("\t%s", table.c_str());
    }
  }
  for (const auto& [table, from_columns] : from) {
    const auto to_table = to.find(table);
    // This table was already listed as missing as a whole, so its columns are not listed again.
    if (to_table == to.end()) {
      continue;
    }
    const std::vector<std::string> missing_columns = MissingColumns(from_columns, to_table->second);
    if (missing_columns.empty()) {
      continue;
    }
    Console::Wrn(
        "The following columns do not exist in the new table '%s' and will not be transferred:",
        table.c_str());
    for (const std::string& column : missing_columns) {
      Console::Wrn("\t%s", column.c_str());
    }
  }
}

