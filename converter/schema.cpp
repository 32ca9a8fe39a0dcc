#include "converter/schema.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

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
    // Taking the reference creates the key before any column is read, so a table without column
    // rows still ends up in the map with an empty set.
    std::set<std::string>& columns = schema[table];
    // table_info, unlike table_xinfo, leaves out generated columns and the hidden columns of
    // virtual tables.
    for (Database_Row& column_row : db.Query("PRAGMA table_info('$')", table.c_str())) {
      columns.insert(column_row["name"].GetString());
    }
  }
  return schema;
}

bool HasRows(Database& db, const std::string& table) {
  Database_Statement first(db, "SELECT 1 FROM " + Database::QuoteIdentifier(table) + " LIMIT 1");
  return first.Step();
}

namespace {

bool IsWithoutRowid(Database& db, const std::string& table) {
  Database_Statement list(db,
                          "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
  list.BindText(1, table);
  // A name that the list does not hold counts as a rowid table.
  return list.Step() && list.ColumnInt64(0) != 0;
}

bool HasAny(Database& db, const char* sql, const std::string& table) {
  Database_Statement query(db, sql);
  query.BindText(1, table);
  return query.Step();
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// A rowid table's one primary-key column declared exactly INTEGER is the
// rowid itself: a row that leaves it out gets the next free value.
bool IsRowidAlias(const std::string& type, int key_columns, bool without_rowid) {
  // "integer" passes, while INT or BIGINT does not, nor does either column of a two-column key:
  // those are ordinary columns that a row may have to supply.
  return !without_rowid && key_columns == 1 && EqualIgnoringAsciiCase(type, "INTEGER");
}

TableRules ReadTableRules(Database& db, const std::string& table) {
  TableRules rules;
  const bool without_rowid = IsWithoutRowid(db, table);
  struct Column {
    std::string name;
    std::string type;
    bool not_null;
    bool has_default;
    bool in_key;
    int hidden;
  };
  // The columns are collected first and judged afterwards, because IsRowidAlias needs the number
  // of key columns, which is known only after the last row.
  std::vector<Column> columns;
  int key_columns = 0;
  // dflt_value is the default's SQL text, or null without a DEFAULT clause. DEFAULT 5 gives '5' <>
  // 'NULL', so 1; DEFAULT NULL compares equal, so 0; no clause makes the comparison null, which
  // coalesce turns into 0. An explicit NULL default thus counts as none, since it cannot satisfy
  // NOT NULL.
  Database_Statement info(
      db,
      "SELECT name, type, \"notnull\", coalesce(upper(dflt_value) <> 'NULL', 0), pk, hidden "
      "FROM pragma_table_xinfo(?1)");
  info.BindText(1, table);
  while (info.Step()) {
    columns.push_back({std::string(info.ColumnText(0)), std::string(info.ColumnText(1)),
                       info.ColumnInt64(2) != 0, info.ColumnInt64(3) != 0, info.ColumnInt64(4) > 0,
                       static_cast<int>(info.ColumnInt64(5))});
    key_columns += columns.back().in_key ? 1 : 0;
  }
  // hidden is 2 for a VIRTUAL generated column, 3 for a STORED one; 1 marks a
  // virtual table's hidden column.
  for (const Column& column : columns) {
    if (column.hidden == 2 || column.hidden == 3) {
      rules.generated_columns.insert(column.name);
      // A generated column may be NOT NULL too, but must not reach the test for required columns,
      // since no row can supply it.
      continue;
    }
    // Key columns of a WITHOUT ROWID table refuse NULL even when not declared NOT NULL; in a rowid
    // table a TEXT PRIMARY KEY accepts it.
    const bool not_null = column.not_null || (without_rowid && column.in_key);
    const bool fills_itself =
        column.in_key && IsRowidAlias(column.type, key_columns, without_rowid);
    if (column.hidden == 0 && not_null && !column.has_default && !fills_itself) {
      rules.required_columns.insert(column.name);
    }
  }
  // tbl_name keeps the spelling used in CREATE TRIGGER, which may differ in letter case from the
  // table's own name.
  rules.has_triggers = HasAny(db,
                              "SELECT 1 FROM sqlite_master WHERE type = 'trigger' "
                              "AND tbl_name = ?1 COLLATE NOCASE",
                              table);
  rules.has_foreign_keys = HasAny(db, "SELECT 1 FROM pragma_foreign_key_list(?1)", table);
  return rules;
}

}  // namespace

RowIdentity ReadRowIdentity(Database& db, const std::string& table) {
  RowIdentity identity;
  identity.without_rowid = IsWithoutRowid(db, table);
  std::set<std::string> names;
  // Maps a column's place in the key, counted from 1, to its name, so iteration gives key order
  // rather than declaration order. With columns a and b and PRIMARY KEY (b, a), b has place 1 and
  // a place 2, and the result is b, a.
  std::map<int64_t, std::string> key;
  // table_xinfo also lists generated columns, which can take the name "rowid" just as ordinary
  // ones can.
  Database_Statement info(db, "SELECT name, pk FROM pragma_table_xinfo(?1)");
  info.BindText(1, table);
  while (info.Step()) {
    std::string name(info.ColumnText(0));
    if (info.ColumnInt64(1) > 0) {
      key[info.ColumnInt64(1)] = name;
    }
    names.insert(std::move(name));
  }
  if (identity.without_rowid) {
    for (auto& entry : key) {
      identity.key_columns.push_back(std::move(entry.second));
    }
    return identity;
  }
  // SQLite matches these names in any letter case.
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    const bool taken = std::any_of(names.begin(), names.end(), [candidate](const std::string& n) {
      return EqualIgnoringAsciiCase(n, candidate);
    });
    // A column named "RowId" rules out "rowid", and "_rowid_" is tried next.
    if (!taken) {
      identity.rowid_name = candidate;
      break;
    }
  }
  return identity;
}

SchemaRules ReadSchemaRules(Database& db, const SchemaMap& schema) {
  SchemaRules rules;
  for (const auto& entry : schema) {
    rules[entry.first] = ReadTableRules(db, entry.first);
  }
  return rules;
}

std::map<std::string, int64_t> CountRowsOfTables(Database& db, const SchemaMap& schema) {
  std::map<std::string, int64_t> counts;
  for (const auto& entry : schema) {
    if (entry.first == "sqlite_sequence") {
      continue;
    }
    Database_Statement count(db, "SELECT count(*) FROM " + Database::QuoteIdentifier(entry.first));
    // count(*) without GROUP BY yields exactly one row, even for an empty table, so there is
    // always a value to read.
    count.Step();
    // Empty tables get no entry: a name missing from the result means no rows, not an error.
    if (const int64_t rows = count.ColumnInt64(0); rows > 0) {
      counts[entry.first] = rows;
    }
  }
  return counts;
}
