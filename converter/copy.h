// The writing stages of one conversion: emptying TO and carrying the rows of
// FROM into it. Both run after the operator has confirmed.

#ifndef VARNOK_CONVERTER_COPY_H_
#define VARNOK_CONVERTER_COPY_H_

#include <string>
#include <string_view>
#include <vector>

#include "converter/stages.h"

class Database;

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

#endif  // VARNOK_CONVERTER_COPY_H_
