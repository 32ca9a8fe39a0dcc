// Schema inspection: the tables and columns of a database, as every later
// stage of a conversion sees them.
//
// Nothing here catches anything: every failure leaves as an exception of the
// Database_Exception family.
//
// Names are byte strings and are compared byte for byte, case-sensitively.
// Every name written into SQL is a quoted identifier; every name printed on the
// console is printed as it is.

#ifndef VARNOK_CONVERTER_SCHEMA_H_
#define VARNOK_CONVERTER_SCHEMA_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class Database;

// Table name -> the names of its columns. std::less<std::string> compares the
// bytes as unsigned values, so "Zeta" comes before "alpha" and a prefix sorts
// first; every visit of tables and columns follows this order.
using SchemaMap = std::map<std::string, std::set<std::string>>;

// The tables of `db` (SQLite's own tables such as sqlite_sequence included;
// views, the shadow tables that hold a virtual table's content and the
// statistics tables sqlite_stat1 to sqlite_stat4 excluded), each with its
// declared columns. A table whose column query returns nothing is still a key.
// Only reads.
SchemaMap ReadSchema(Database& db);

// The tables of `schema` that hold rows, with their counts; sqlite_sequence,
// which only keeps SQLite's counters, is left out. Only reads.
std::map<std::string, int64_t> CountRowsOfTables(Database& db, const SchemaMap& schema);

// Whether `table` of `db` holds at least one row; reads at most one.
bool HasRows(Database& db, const std::string& table);

// What a schema says about one table beyond its column names: the rules that
// decide whether a written row is accepted, and what else runs when one is.
struct TableRules {
  // Columns the table computes itself (GENERATED). They are not among the
  // SchemaMap's columns: no value can be written into them.
  std::set<std::string> generated_columns;
  // Columns that a row cannot leave out: NOT NULL without a default, or part
  // of a WITHOUT ROWID table's key. A rowid table's INTEGER PRIMARY KEY is
  // not one: SQLite fills it itself.
  std::set<std::string> required_columns;
  bool has_triggers = false;
  bool has_foreign_keys = false;
};
using SchemaRules = std::map<std::string, TableRules>;

// How a row of `table` is named: for a WITHOUT ROWID table, its primary-key
// columns in key order; for a rowid table, the name under which its rowid
// reads ("rowid", "_rowid_" or "oid": the first that no column has taken;
// empty when a column has taken each of them).
struct RowIdentity {
  bool without_rowid = false;
  std::vector<std::string> key_columns;
  std::string rowid_name;
};
RowIdentity ReadRowIdentity(Database& db, const std::string& table);

// The rules of every table of `schema` (as ReadSchema read it from `db`).
// Only reads.
SchemaRules ReadSchemaRules(Database& db, const SchemaMap& schema);

#endif  // VARNOK_CONVERTER_SCHEMA_H_
