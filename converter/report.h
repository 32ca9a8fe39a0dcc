// The report the operator reads before confirming: what of FROM has no place
// in TO, what the operator's choices and the install script change about
// where rows go, what TO will lose, and what cannot succeed. Warnings only;
// changes nothing.

#ifndef VARNOK_CONVERTER_REPORT_H_
#define VARNOK_CONVERTER_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "converter/preflight.h"
#include "converter/schema.h"

// Prints, as warnings, in this order:
//   - the `from` tables that fill no `to` table (renamed tables excepted);
//   - for each `from` table that fills a `to` table, the `from` columns whose
//     targets that table lacks;
//   - one line per `from` column whose target `to` computes itself
//     (GENERATED, in `to_rules`): its values are not carried;
//   - one line per renamed table and per renamed column;
//   - one line per table that the choices keep;
//   - one line per table that the install script seeded and FROM fills.
// Without choices and rules only the first two appear. What is new in `to`
// is never mentioned.
void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to,
                             const PlanChoices& choices = {}, const SchemaRules& to_rules = {});

// One line per TO table that `plan` empties or fills and that has triggers,
// in TO's order: they run for every row deleted or copied.
void ReportTriggers(const ConversionPlan& plan, const SchemaRules& to_rules);

// One line per TO table that `plan` empties and that holds rows (`rows`: TO
// table -> its count), in TO's order, then the total; nothing when no table
// loses a row.
void ReportRowsToDelete(const ConversionPlan& plan, const std::map<std::string, int64_t>& rows);

// One line per column that would make every row of its table fail.
void ReportUnfillableColumns(const std::vector<UnfillableColumn>& columns);

#endif  // VARNOK_CONVERTER_REPORT_H_
