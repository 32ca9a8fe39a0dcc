// The stages of one conversion, in the order the driver runs them:
//
//   ReadSchema              tables and columns of a database
//   ReportSchemaDifferences warns about FROM tables and columns TO lacks
//   TruncateTables          empties every TO table, all or nothing
//   CopyData                carries every row of the common tables and columns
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
#include <string_view>
#include <vector>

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

// Deletes every row of every table of `schema` in one transaction: if any DELETE
// fails, every table keeps its rows.
void TruncateTables(Database& db, const SchemaMap& schema);

// Copies every row of every table that both schemas hold, restricted to the
// columns that both tables hold, from `from` into `to`. Values keep their storage
// class and bytes; TO's column affinity still applies. Writes go in batches of
// 1000 rows, one transaction each: a failing batch leaves nothing behind, the
// batches committed before it stay. `from` is only read, inside one read
// transaction, so the copy sees one consistent state of it.
//
// sqlite_sequence is merged, not copied: TO keeps one row per table, with the
// larger of FROM's counter and the counter TO reached while copying, for the
// tables that TO has.
void CopyData(Database& from, const SchemaMap& from_schema, Database& to,
              const SchemaMap& to_schema);

// `name` as an SQL identifier: in double quotes, inner double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

// "INSERT INTO <table> (<column>, <column>) " with quoted names, in the order
// given; the caller appends the VALUES clause. `columns` holds at least one name.
std::string BuildInsertPrefix(const std::string& table, const std::vector<std::string>& columns);

#endif  // VARNOK_CONVERTER_STAGES_H_
