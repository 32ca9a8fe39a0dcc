// The ways SQLite itself moves a table's rows from an attached schema (FROM,
// read-only) into the main schema (TO) of one connection, each exact, and the
// choice among them:
//
// - The same table in both (same columns in the same order, affinities,
//   collations, defaults, constraints, and every TO index matched by a FROM
//   index): one INSERT INTO main.t SELECT * FROM from.t, which SQLite runs as
//   its transfer, copying each stored record and each index entry, already in
//   order, without decoding a value. SQLite takes that path only when TO's
//   rules are FROM's own and TO's table is empty, and it checks nothing on
//   it: FROM's rows already meet those rules. So nothing can refuse a row,
//   and the table is one batch. Whether SQLite will take it is read from the
//   statement's program (EXPLAIN), never guessed.
// - The same FTS5 or R*Tree table in both: its index (the shadow tables) is
//   copied as stored, so no document is tokenised and no box placed again;
//   the carried R*Tree is then checked by the module (rtreecheck).
// - Any other table with a rowid (an FTS5 table included, an R*Tree not: it
//   finds no rowid range without scanning the whole tree): INSERT ... SELECT
//   of the paired columns, one statement per batch of rows, the batches cut by
//   rowid ranges, so that each batch costs the same however far into the
//   table it lies. A column computed by an expression is computed there too,
//   when the expression reads nothing but its own row.
// - Otherwise nothing: the rows go through a RowWriter.

#ifndef VARNOK_SQLITE_ENGINE_TRANSFER_H_
#define VARNOK_SQLITE_ENGINE_TRANSFER_H_

#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "engine/engine.h"
#include "sqlite_engine/catalog.h"
#include "sqlite_engine/check_worker.h"

namespace sqlite_engine_detail {

// How `from_table` of the attached schema `source` reaches `to_table` of
// main, FROM's column (or expression) from_columns[i] filling TO's
// to_columns[i]; null when no transfer fits. `source_connection` is FROM's
// own connection (its main schema), inside a read transaction while rows
// move: a transfer checks FROM's records there, on `checker`'s thread, while
// SQLite moves them on `db`. All three outlive the result.
// `source_catalog` and `target_catalog` are the catalogs of `source` and of
// main as they are now.
std::unique_ptr<TableTransfer> PlanTransfer(Database& db, const std::string& source,
                                            const SchemaCatalog& source_catalog,
                                            const SchemaCatalog& target_catalog,
                                            Database& source_connection, CheckWorker& checker,
                                            const std::string& from_table,
                                            const std::vector<ScanColumn>& from_columns,
                                            const std::string& to_table,
                                            const std::vector<std::string>& to_columns);

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_TRANSFER_H_
