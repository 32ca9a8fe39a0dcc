/*
 * Pairs each required column that a copy leaves unfilled with the number of FROM rows affected.
 */
#include "converter/preflight.h"

#include "engine/engine.h"

std::vector<UnfillableColumn> FindUnfillableColumns(ConversionEngine& from,
                                                    const ConversionPlan& plan) {
  std::vector<UnfillableColumn> found;
  for (const TableCopy& copy : plan.copies) {
    if (copy.unfilled_required.empty()) {
      continue;
    }
    const int64_t rows = from.CountRows(copy.from_table);
    // An empty FROM table inserts nothing, so no row can be refused.
    if (rows == 0) {
      continue;
    }
    for (const std::string& column : copy.unfilled_required) {
      found.push_back({copy.to_table, column, copy.from_table, rows});
    }
  }
  return found;
}
