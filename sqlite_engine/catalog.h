// What SQLite's catalog says about one table of one schema of a connection:
// enough to tell whether two tables store their rows alike, and how a row of
// a table is named.

#ifndef VARNOK_SQLITE_ENGINE_CATALOG_H_
#define VARNOK_SQLITE_ENGINE_CATALOG_H_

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
  // Its declared type gives it a numeric affinity (INTEGER, REAL, NUMERIC).
  bool last_stored_is_number = false;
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

 private:
  struct IgnoringAsciiCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, ListedTable, IgnoringAsciiCase> tables_;
};

TableShape ReadTableShape(Database& db, const std::string& schema, const std::string& table);

// Reads the shapes of many tables of one connection, its statement prepared
// once: for the tables of a whole copy, where preparing it again for each
// costs more than running it.
class ShapeReader {
 public:
  explicit ShapeReader(Database& db);
  // The shape of `table` of `schema`, its entry found in `list`, a list of
  // `schema`.
  TableShape Read(const std::string& schema, const std::string& table, const TableList& list);

 private:
  Database& db_;
  Database_Statement columns_;
};

// The tables in which `schema`'s virtual tables keep their content.
std::set<std::string> ShadowTables(Database& db, const std::string& schema);

// The virtual table module named first in `module_arguments`, in lower case.
std::string ModuleName(const std::string& module_arguments);

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_CATALOG_H_
