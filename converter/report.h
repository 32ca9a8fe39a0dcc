// The report the operator reads before confirming: what of FROM has no place
// in TO, what the operator's choices and the install script change about
// where rows go, what TO will lose, and what cannot succeed. Warnings only,
// through the reporter; changes nothing.

#ifndef VARNOK_CONVERTER_REPORT_H_
#define VARNOK_CONVERTER_REPORT_H_

#include <vector>

#include "converter/plan.h"
#include "converter/preflight.h"
#include "converter/reporter.h"

// Prints, as warnings, what `plan` says of FROM, in this order:
//   - the FROM tables that have no TO table to go to;
//   - one line per FROM table that fills a TO table under the name TO's
//     database stores for it, or some of whose columns fill columns so
//     (PlanChoices::stored_table_names), saying why;
//   - for each FROM table that goes to a TO table it does not keep, its
//     columns whose targets that table lacks;
//   (of these missing tables and columns, one whose name TO's database would
//   store shorter is shown with that shorter name);
//   - one line per FROM column whose target TO computes itself (GENERATED):
//     its values are not carried;
//   - one line per renamed table and per renamed column;
//   - one line per table that the choices keep;
//   - one line per computed column (--set-column), naming the old column it
//     takes the place of;
//   - one line per after-copy script, in the order they run;
//   - one line per table that the install script seeded and FROM fills.
// What is new in TO is never mentioned.
void ReportSchemaDifferences(const ConversionPlan& plan, ConversionReporter& reporter);

// One line per TO table that the plan empties or fills and that has
// triggers, in TO's order: they run for every row deleted or copied.
void ReportTriggers(const ConversionPlan& plan, ConversionReporter& reporter);

// One line per TO table that the plan empties and that holds rows, in TO's
// order, then the total; nothing when no table loses a row.
void ReportRowsToDelete(const ConversionPlan& plan, ConversionReporter& reporter);

// One line per column that would make every row of its table fail.
void ReportUnfillableColumns(const std::vector<UnfillableColumn>& columns,
                             ConversionReporter& reporter);

#endif  // VARNOK_CONVERTER_REPORT_H_
