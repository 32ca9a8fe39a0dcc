// What the shell's reference does for one shape, and what the tool is told:
// which tables are copied, which columns, computed how.
//
// The reference is what an operator would type into the shell: the install
// script as it is, ATTACH of FROM, then one plain INSERT ... SELECT per table,
// nothing tuned. For a shape whose schema does not change that is exactly
// `INSERT INTO main.t SELECT * FROM old.t`, the form in which SQLite carries
// a table over without decoding its rows; for a changed one it names the
// columns both schemas have, and the columns a shape sets are computed by the
// same expressions the tool is given.

#ifndef VARNOK_BENCH_COPY_PLAN_H_
#define VARNOK_BENCH_COPY_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "bench/sqlite_file.h"

namespace bench {

// One TO table filled from the FROM table of the same name.
struct TableCopy {
  std::string name;
  // Empty: every column, SELECT *. Otherwise TO's columns and, for each, the
  // expression over FROM's row that fills it.
  std::vector<std::string> to_columns;
  std::vector<std::string> from_expressions;
};

// The tables that `shape`'s conversion fills, in name order: those of FROM
// that TO also has. Throws when a column setting names a table or column
// that is not there, since the two sides would then do different work.
std::vector<TableCopy> PlanCopy(const Shape& shape, const TableColumns& from,
                                const TableColumns& to);

// The shell's script: install, ATTACH, the copies.
std::string ReferenceScript(const std::string& install_sql, const std::string& from_path,
                            const std::vector<TableCopy>& copies);

// The same script with TO's page cache set first, so that the shell and the
// tool differ in how they copy and not in how much of TO they keep in memory.
std::string SameCacheScript(const std::string& reference_script, int64_t cache_kib);

// An index that TO's install script creates, by name and CREATE statement.
struct IndexDefinition {
  std::string name;
  std::string sql;
};

// The script of an operator who copies by hand and knows the costs: the
// install script in one transaction, ATTACH, then one transaction that drops
// the indexes the script created, runs the same copies and creates the
// indexes again, each with one sort.
std::string IndexesAfterScript(const std::string& install_sql, const std::string& from_path,
                               const std::vector<TableCopy>& copies,
                               const std::vector<IndexDefinition>& indexes);

// The shell's script that writes a compacted copy of the database it opened.
std::string VacuumIntoScript(const std::string& to_path);

// The tool's options for the shape's column settings.
std::vector<std::string> ToolOptions(const Shape& shape);

}  // namespace bench

#endif  // VARNOK_BENCH_COPY_PLAN_H_
