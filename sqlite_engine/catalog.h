// What SQLite's catalog says about one table of one schema of a connection:
// enough to tell whether two tables store their rows alike, and how a row of
// a table is named.

#ifndef VARNOK_SQLITE_ENGINE_CATALOG_H_
#define VARNOK_SQLITE_ENGINE_CATALOG_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/database.h"

namespace sqlite_engine_detail {

struct TableShape {
  bool exists = false;
  bool is_virtual = false;
  bool without_rowid = false;
  // The declared columns in their order, hidden ones left out.
  std::vector<std::string> columns;
  bool has_generated_columns = false;
  // A virtual table's module and arguments: the text after USING, its blanks
  // outside quotes dropped but for one between two words
  // ("fts5(body,tokenize='porter')").
  std::string module_arguments;
  // The name under which the rowid reads ("rowid", "_rowid_" or "oid": the
  // first that no column has taken; empty when each is taken or the table
  // has no rowid).
  std::string rowid_name;
  // The column whose value a row's record stores last: reading it reads the
  // whole record header. Empty when the record holds nothing to read.
  std::string last_stored_column;
  // Its declared type gives it a numeric affinity (INTEGER, REAL, NUMERIC)
  // and it is not declared NOT NULL: "IS NULL" then reads it at little cost.
  // (Of a column declared NOT NULL, SQLite answers "IS NULL" from the
  // declaration, reading no record.)
  bool last_stored_is_nullable_number = false;
  // A WITHOUT ROWID table's key columns, in key order.
  std::vector<std::string> key_columns;
};

// What pragma_table_list says of one table.
struct ListedTable {
  std::string name;  // as the schema stores it
  std::string type;  // "table", "virtual", "shadow", "view"
  bool without_rowid = false;
};

// Every table of one schema, as one query of pragma_table_list gives them:
// for the questions asked of each table of a schema, which would otherwise
// cost one such query each (and SQLite goes through every table of every
// schema for each). Names are found as SQLite finds them, in any ASCII
// letter case.
class TableList {
 public:
  TableList(Database& db, const std::string& schema);

  // Null when the schema has no table of that name.
  const ListedTable* Find(const std::string& table) const;
  // The tables in which the schema's virtual tables keep their content.
  std::set<std::string> Shadows() const;

  // Names ordered as SQLite compares them: ASCII letters in either case.
  struct IgnoringAsciiCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };

 private:
  std::map<std::string, ListedTable, IgnoringAsciiCase> tables_;
};

TableShape ReadTableShape(Database& db, const std::string& schema, const std::string& table);

// One column as pragma_table_xinfo gives it.
struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  // A default other than NULL.
  bool has_default = false;
  // Its place in the primary key, from 1; 0 when it is no part of it.
  int key_position = 0;
  // 0 for a column of a row, 1 for a virtual table's hidden column, 2 for a
  // VIRTUAL generated column, 3 for a STORED one.
  int hidden = 0;
};

// Every table of one schema with its columns, read in two queries (its
// TableList, and sqlite_master joined with pragma_table_xinfo) instead of
// one query per table: for the questions asked of every table of a schema.
// It describes the schema as it was when read: SchemaVersion tells whether
// it still does.
class SchemaCatalog {
 public:
  struct Table {
    std::string name;  // as sqlite_master stores it
    // In their order; none when the table lists no column.
    std::vector<ColumnInfo> columns;
  };

  SchemaCatalog(Database& db, const std::string& schema);

  const TableList& list() const { return list_; }
  // The tables of sqlite_master's type 'table', in its order.
  const std::vector<Table>& tables() const { return tables_; }
  // Found as SQLite finds a table, in any ASCII letter case; null when the
  // schema has no such table.
  const Table* Find(const std::string& table) const;

 private:
  TableList list_;
  std::vector<Table> tables_;
  std::map<std::string, std::size_t, TableList::IgnoringAsciiCase> index_;
};

// The schema's version, which SQLite changes with every change of its
// schema (by any connection).
int64_t SchemaVersion(Database& db, const std::string& schema);

// The shape of `table` of `schema`, whose catalog is `catalog`.
TableShape ReadShape(Database& db, const std::string& schema, const std::string& table,
                     const SchemaCatalog& catalog);

// The virtual table module named first in `module_arguments`, in lower case.
std::string ModuleName(const std::string& module_arguments);

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_CATALOG_H_
