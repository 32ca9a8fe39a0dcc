// The stages of one conversion, in the order the driver runs them:
//
//   ReadSchema              tables and columns of a database
//   ReportSchemaDifferences warns about FROM tables and columns TO lacks
//
// No stage catches anything: every failure leaves as an exception of the
// Database_Exception family, after the open transaction has been rolled back.
//
// Names are byte strings and are compared byte for byte, case-sensitively.
// Every name written into SQL is a quoted identifier; every name printed on the
// console is printed as it is.

#ifndef VARNOK_CONVERTER_STAGES_H_
#define VARNOK_CONVERTER_STAGES_H_

#include <map>
#include <set>
#include <string>

class Database;

// Table name -> the names of its columns. std::less<std::string> compares the
// bytes as unsigned values, so "Zeta" comes before "alpha" and a prefix sorts
// first; every visit of tables and columns follows this order.
using SchemaMap = std::map<std::string, std::set<std::string>>;

// The tables of `db` (SQLite's own tables such as sqlite_sequence included, views
// and the shadow tables that hold a virtual table's content excluded), each with
// its declared columns. A table whose column query returns nothing is still a key.
// Only reads.
SchemaMap ReadSchema(Database& db);

// Prints, as warnings, the `from` tables without a `to` table of the same name,
// then for each common table the `from` columns that the `to` table lacks.
// What is new in `to` is never mentioned. Changes nothing.
void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to);

#endif  // VARNOK_CONVERTER_STAGES_H_
