// Failures that are certain before anything is deleted: found from the two
// schemas and, where that is cheap, from FROM's rows. A run that would meet
// one stops before the confirmation, so an existing TO keeps what it holds.

#ifndef VARNOK_CONVERTER_PREFLIGHT_H_
#define VARNOK_CONVERTER_PREFLIGHT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "converter/plan.h"

class ConversionEngine;

// A TO column that every copied row must fill and that nothing of FROM fills:
// the first row copied into its table would be refused.
struct UnfillableColumn {
  std::string to_table;
  std::string column;
  std::string from_table;
  int64_t from_rows = 0;
};

// For each copy of `plan` whose FROM table holds rows, the TO columns that
// none of the copy's columns fills although every row must
// (TableCopy::unfilled_required); in the plan's order. Reads FROM: a count
// of each such copy's table.
std::vector<UnfillableColumn> FindUnfillableColumns(ConversionEngine& from,
                                                    const ConversionPlan& plan);

#endif  // VARNOK_CONVERTER_PREFLIGHT_H_
