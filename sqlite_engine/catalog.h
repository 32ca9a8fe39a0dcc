// What SQLite's catalog says about one table of one schema of a connection:
// enough to tell whether two tables store their rows alike, and how a row of
// a table is named.

#ifndef VARNOK_SQLITE_ENGINE_CATALOG_H_
#define VARNOK_SQLITE_ENGINE_CATALOG_H_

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

TableShape ReadTableShape(Database& db, const std::string& schema, const std::string& table);

// The tables in which `schema`'s virtual tables keep their content.
std::set<std::string> ShadowTables(Database& db, const std::string& schema);

// The virtual table module named first in `module_arguments`, in lower case.
std::string ModuleName(const std::string& module_arguments);

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_CATALOG_H_
