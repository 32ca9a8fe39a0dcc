// What the conversion knows of a database's schema, whatever its engine: its
// tables with their columns, and per table the rules that decide whether a
// written row is accepted.
//
// Names are byte strings and are compared byte for byte, case-sensitively.

#ifndef VARNOK_ENGINE_SCHEMA_H_
#define VARNOK_ENGINE_SCHEMA_H_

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

#endif  // VARNOK_ENGINE_SCHEMA_H_
