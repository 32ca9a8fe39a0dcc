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

#endif  // VARNOK_CONVERTER_SCHEMA_H_
