// What the conversion knows of a database's schema, whatever its engine: its
// tables with their columns, and per table the rules that decide whether a
// written row is accepted.
//
// Names are byte strings and are compared byte for byte, case-sensitively.

#ifndef VARNOK_ENGINE_SCHEMA_H_
#define VARNOK_ENGINE_SCHEMA_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>

// Table name -> the names of its columns. std::less<std::string> compares the
// bytes as unsigned values, so "Zeta" comes before "alpha" and a prefix sorts
// first; every visit of tables and columns follows this order.
using SchemaMap = std::map<std::string, std::set<std::string>>;

// What a schema says about one table beyond its column names: the rules that
// decide whether a written row is accepted, and what else runs when one is.
struct TableRules {
  // Columns the table computes itself (GENERATED). They are not among the
  // SchemaMap's columns: no value can be written into them.
  std::set<std::string> generated_columns;
  // Columns that a row cannot leave out: NOT NULL without a default, or part
  // of a key that the database does not fill itself.
  std::set<std::string> required_columns;
  bool has_triggers = false;
  bool has_foreign_keys = false;
};
using SchemaRules = std::map<std::string, TableRules>;

// How a database stores a name that its SQL writes: what a name written
// without quotes becomes, and how much of a long name it keeps. A FROM name
// that TO lacks as it is may be found in TO as the database stored it (see
// converter/stored_names.h). The default keeps every name as written, byte
// for byte.
struct NameRule {
  // The database's own name, for the lines that explain a match.
  std::string database;
  // An unquoted name is stored with its ASCII letters A-Z in lower case;
  // every other byte stays as it is.
  bool folds_unquoted_to_lower_case = false;
  // A longer name keeps only its first this many bytes, cut before a UTF-8
  // character that would not fit whole; 0 when names keep every byte.
  std::size_t longest_name = 0;
  // The database finds a table, or a column, whatever the letter case of
  // its ASCII letters (MariaDB's columns always, its tables as
  // lower_case_table_names says).
  bool table_names_ignore_case = false;
  bool column_names_ignore_case = false;
};

// Where a database keeps its AUTOINCREMENT counters when they are a table of
// its schema (ReadSchema lists it): that table, its column of table names and
// its column of values. The conversion merges such a table's rows as
// counters instead of copying them. An empty `table` when the database keeps
// its counters elsewhere, or none.
struct CounterTable {
  std::string table;
  std::string name_column;
  std::string value_column;
};

#endif  // VARNOK_ENGINE_SCHEMA_H_
