// Failures that are certain before anything is deleted: found from the two
// schemas and, where that is cheap, from FROM's rows. A run that would meet
// one stops before the confirmation, so an existing TO keeps what it holds.

#ifndef VARNOK_CONVERTER_PREFLIGHT_H_
#define VARNOK_CONVERTER_PREFLIGHT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "converter/schema.h"

class Database;

// A TO column that every copied row must fill and that nothing of FROM fills:
// the first row copied into its table would be refused.
struct UnfillableColumn {
  std::string to_table;
  std::string column;
  std::string from_table;
  int64_t from_rows = 0;
};

// For each copy of `plan` whose FROM table holds rows, the required columns
// of its TO table (TableRules::required_columns of `to_rules`) that none of
// the copy's columns fills; in the plan's order, each table's columns in name
// order. Reads FROM: one row per copied table, and a count for each table
// that has such a column.
std::vector<UnfillableColumn> FindUnfillableColumns(Database& from, const ConversionPlan& plan,
                                                    const SchemaRules& to_rules);

#endif  // VARNOK_CONVERTER_PREFLIGHT_H_
