#include "sqlite_engine/catalog.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "sqlite_engine/sql_text.h"

namespace sqlite_engine_detail {
namespace {

bool IsNameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where the keyword USING stands: outside quotes, as a word of its own.
std::size_t FindUsing(const std::string& sql) {
  char quote = '\0';
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != '\0') {
      quote = c == quote ? '\0' : quote;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if ((i == 0 || !IsNameByte(sql[i - 1])) && i + 5 <= sql.size() &&
               EqualIgnoringAsciiCase(std::string_view(sql).substr(i, 5), "USING") &&
               (i + 5 == sql.size() || !IsNameByte(sql[i + 5]))) {
      return i;
    }
  }
  return std::string::npos;
}

// The text after the keyword USING of a CREATE VIRTUAL TABLE, with the
// blanks outside quotes dropped but for one between two words, so that two
// definitions written with other spacing compare equal. Quoted text stays as
// it is.
std::string NormalizedModuleArguments(const std::string& sql) {
  const std::size_t using_at = FindUsing(sql);
  if (using_at == std::string::npos) {
    return {};
  }
  std::string normalized;
  char quote = '\0';
  bool pending_space = false;
  for (std::size_t i = using_at + 5; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != '\0') {
      normalized += c;
      quote = c == quote ? '\0' : quote;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      pending_space = true;
      continue;
    }
    // A blank matters only between two words: "fts5(a, b)" is "fts5 (a,b)".
    if (pending_space && !normalized.empty() && IsNameByte(normalized.back()) && IsNameByte(c)) {
      normalized += ' ';
    }
    pending_space = false;
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    }
    normalized += c;
  }
  return normalized;
}

// SQLite's rules for a declared type's affinity: INT gives INTEGER; CHAR,
// CLOB or TEXT give TEXT; BLOB or no type give BLOB; REA, FLOA or DOUB give
// REAL; anything else NUMERIC.
bool HasNumericAffinity(const std::string& declared) {
  std::string upper = declared;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto has = [&upper](const char* part) { return upper.find(part) != std::string::npos; };
  if (has("INT")) {
    return true;
  }
  return !(has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || upper.empty());
}

// A table's columns: name, declared type, place in the key, hidden, NOT NULL.
constexpr char kColumnsQuery[] =
    "SELECT name, type, pk, hidden, \"notnull\" FROM pragma_table_xinfo(?1, ?2)";

// The shape of `table`, whose entry of pragma_table_list is `listed` (null
// when it has none) and whose columns are `columns`.
TableShape ReadShapeOf(Database& db, const std::string& schema, const std::string& table,
                       const ListedTable* listed, const std::vector<ColumnInfo>& columns);

}  // namespace

bool TableList::IgnoringAsciiCase::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // SQLite folds ASCII letters only.
    const auto fold = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
  });
}

TableList::TableList(Database& db, const std::string& schema) {
  Database_Statement list(db, "SELECT name, type, wr FROM pragma_table_list WHERE schema = ?1");
  list.BindText(1, schema);
  while (list.Step()) {
    ListedTable table{std::string(list.ColumnText(0)), std::string(list.ColumnText(1)),
                      list.ColumnInt64(2) != 0};
    const std::string key = table.name;
    tables_.emplace(key, std::move(table));
  }
}

const ListedTable* TableList::Find(const std::string& table) const {
  const auto found = tables_.find(table);
  return found == tables_.end() ? nullptr : &found->second;
}

std::set<std::string> TableList::Shadows() const {
  std::set<std::string> shadows;
  for (const auto& entry : tables_) {
    if (entry.second.type == "shadow") {
      shadows.insert(entry.second.name);
    }
  }
  return shadows;
}

TableShape ReadTableShape(Database& db, const std::string& schema, const std::string& table) {
  std::optional<ListedTable> listed;
  {
    // Given the table's name, the pragma lists that table only, not every
    // table of every schema.
    Database_Statement list(db, "SELECT type, wr FROM pragma_table_list(?2) WHERE schema = ?1");
    list.BindText(1, schema);
    list.BindText(2, table);
    if (list.Step()) {
      listed = ListedTable{table, std::string(list.ColumnText(0)), list.ColumnInt64(1) != 0};
    }
  }
  std::vector<ColumnInfo> columns;
  if (listed) {
    Database_Statement info(db, kColumnsQuery);
    info.BindText(1, table);
    info.BindText(2, schema);
    while (info.Step()) {
      ColumnInfo column;
      column.name = std::string(info.ColumnText(0));
      column.type = std::string(info.ColumnText(1));
      column.key_position = static_cast<int>(info.ColumnInt64(2));
      column.hidden = static_cast<int>(info.ColumnInt64(3));
      column.not_null = info.ColumnInt64(4) != 0;
      columns.push_back(std::move(column));
    }
  }
  return ReadShapeOf(db, schema, table, listed ? &*listed : nullptr, columns);
}

SchemaCatalog::SchemaCatalog(Database& db, const std::string& schema) : list_(db, schema) {
  // A table with no column to list still gives one row, its columns NULL;
  // a table's columns come in their order, after its row of sqlite_master.
  Database_Statement columns(
      db,
      "SELECT m.name, c.cid, c.name, c.type, c.\"notnull\", "
      "coalesce(upper(c.dflt_value) <> 'NULL', 0), c.pk, c.hidden FROM " +
          Qualified(schema, "sqlite_master") +
          " AS m LEFT JOIN pragma_table_xinfo(m.name, ?1) AS c WHERE m.type = 'table'");
  columns.BindText(1, schema);
  while (columns.Step()) {
    const std::string_view name = columns.ColumnText(0);
    if (tables_.empty() || tables_.back().name != name) {
      index_.emplace(std::string(name), tables_.size());
      tables_.push_back({std::string(name), {}});
    }
    if (columns.ColumnType(2) == Database_Statement::Null) {
      continue;
    }
    ColumnInfo column;
    column.name = std::string(columns.ColumnText(2));
    column.type = std::string(columns.ColumnText(3));
    column.not_null = columns.ColumnInt64(4) != 0;
    column.has_default = columns.ColumnInt64(5) != 0;
    column.key_position = static_cast<int>(columns.ColumnInt64(6));
    column.hidden = static_cast<int>(columns.ColumnInt64(7));
    tables_.back().columns.push_back(std::move(column));
  }
}

const SchemaCatalog::Table* SchemaCatalog::Find(const std::string& table) const {
  const auto found = index_.find(table);
  return found == index_.end() ? nullptr : &tables_[found->second];
}

int64_t SchemaVersion(Database& db, const std::string& schema) {
  return Count(db, "PRAGMA " + Database::QuoteIdentifier(schema) + ".schema_version");
}

TableShape ReadShape(Database& db, const std::string& schema, const std::string& table,
                     const SchemaCatalog& catalog) {
  const SchemaCatalog::Table* listed = catalog.Find(table);
  static const std::vector<ColumnInfo> kNone;
  return ReadShapeOf(db, schema, table, catalog.list().Find(table),
                     listed != nullptr ? listed->columns : kNone);
}

namespace {

TableShape ReadShapeOf(Database& db, const std::string& schema, const std::string& table,
                       const ListedTable* listed, const std::vector<ColumnInfo>& columns) {
  TableShape shape;
  if (listed == nullptr) {
    return shape;
  }
  shape.exists = true;
  shape.is_virtual = listed->type == "virtual";
  shape.without_rowid = listed->without_rowid;
  if (shape.is_virtual) {
    Database_Statement sql(db, "SELECT sql FROM " + Qualified(schema, "sqlite_master") +
                                   " WHERE type = 'table' AND name = ?1");
    sql.BindText(1, table);
    if (sql.Step()) {
      shape.module_arguments = NormalizedModuleArguments(std::string(sql.ColumnText(0)));
    }
  }
  std::map<int, std::string> key;
  for (const ColumnInfo& column : columns) {
    if (column.hidden == 2 || column.hidden == 3) {
      shape.has_generated_columns = true;
    }
    if (column.hidden == 0) {
      shape.columns.push_back(column.name);
    }
    if (column.key_position > 0) {
      key[column.key_position] = column.name;
    }
  }
  for (auto& entry : key) {
    shape.key_columns.push_back(entry.second);
  }
  if (!shape.without_rowid) {
    // SQLite matches these names in any letter case.
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
      const bool taken = std::any_of(columns.begin(), columns.end(), [&](const ColumnInfo& c) {
        return EqualIgnoringAsciiCase(c.name, candidate);
      });
      if (!taken) {
        shape.rowid_name = candidate;
        break;
      }
    }
    shape.key_columns.clear();
  }
  // A rowid table stores its columns in declared order, its INTEGER PRIMARY
  // KEY as a NULL (the value is the rowid); a WITHOUT ROWID table stores its
  // key first, then the other columns in declared order.
  const bool rowid_alias = !shape.without_rowid && key.size() == 1;
  for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
    if (column->hidden != 0 && column->hidden != 3) {
      continue;  // virtual columns are computed, hidden ones are no part of a row
    }
    const bool is_alias =
        rowid_alias && column->key_position == 1 && EqualIgnoringAsciiCase(column->type, "INTEGER");
    const bool stored_first = shape.without_rowid && column->key_position > 0;
    if (!is_alias && !stored_first) {
      shape.last_stored_column = column->name;
      shape.last_stored_is_nullable_number = HasNumericAffinity(column->type) && !column->not_null;
      break;
    }
  }
  if (shape.last_stored_column.empty() && shape.without_rowid && !shape.key_columns.empty()) {
    shape.last_stored_column = shape.key_columns.back();
  }
  return shape;
}

}  // namespace

std::string ModuleName(const std::string& module_arguments) {
  std::string name;
  for (const char c : module_arguments) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      break;
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace sqlite_engine_detail
