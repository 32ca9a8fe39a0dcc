// The report the operator reads before confirming: what of FROM has no place
// in TO, and what the operator's choices and the install script change about
// where rows go. Warnings only; changes nothing.

#ifndef VARNOK_CONVERTER_REPORT_H_
#define VARNOK_CONVERTER_REPORT_H_

#include "converter/plan.h"
#include "converter/schema.h"

// Prints, as warnings, in this order:
//   - the `from` tables that fill no `to` table (renamed tables excepted);
//   - for each `from` table that fills a `to` table, the `from` columns whose
//     targets that table lacks;
//   - one line per renamed table and per renamed column;
//   - one line per table that the choices keep;
//   - one line per table that the install script seeded and FROM fills.
// Without choices only the first two appear. What is new in `to` is never
// mentioned.
void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to,
                             const PlanChoices& choices = {});

#endif  // VARNOK_CONVERTER_REPORT_H_
