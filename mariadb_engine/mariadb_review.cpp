/*
 * Warns about TO tables that cannot roll back and about FROM values that their TO column would
 * refuse or change, then stops the run if one of these is fatal. The plan gives both checks their
 * input: the tables written, and the pairs of FROM and TO columns copied. Each check reports as it
 * goes and returns whether it found a reason to stop.
 */
#include "mariadb_engine/mariadb_review.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "converter/side.h"
#include "engine/engine.h"
#include "mariadb_engine/mariadb_engine.h"

namespace {

// True when one of them stops the run.
bool ReportTablesThatCannotRollBack(const ReviewedPaths& paths, MariaEngine& to,
                                    const ConversionPlan& plan, ConversionReporter& reporter) {
  // The TO tables the run writes: those it empties and those it fills.
  std::set<std::string> written = EmptiedTables(plan);
  written.merge(FilledTables(plan));
  const std::vector<std::pair<std::string, std::string>> tables =
      Reading("TO", paths.to, [&] { return to.TablesThatCannotRollBack(written); });
  for (const auto& [table, engine] : tables) {
    reporter.WarningF(
        "Table '%s' of the TO database uses the storage engine %s, which cannot take back what "
        "the run writes; convert it first: ALTER TABLE `%s` ENGINE=InnoDB",
        table.c_str(), engine.c_str(), table.c_str());
  }
  return !tables.empty();
}

// True when one of them stops the run.
bool ReportValues(const ReviewedPaths& paths, ConversionEngine& from, MariaEngine& to,
                  const ConversionPlan& plan, ConversionReporter& reporter) {
  std::vector<MariaEngine::ColumnPairs> copies;
  for (const TableCopy& copy : plan.copies) {
    if (IsCounterCopy(copy)) {
      continue;
    }
    MariaEngine::ColumnPairs pairs{copy.from_table, copy.to_table, {}};
    for (const ColumnCopy& column : copy.columns) {
      // A computed column has no FROM column whose values could be judged.
      if (column.expression.empty()) {
        pairs.columns.emplace_back(column.from, column.to);
      }
    }
    // A copy made only of computed columns leaves no pairs; it is left out so that its FROM table
    // is not read for nothing.
    if (!pairs.columns.empty()) {
      copies.push_back(std::move(pairs));
    }
  }
  const std::vector<MariaEngine::ValueFinding> findings =
      Reading("FROM", paths.from, [&] { return to.ReviewValues(from, copies); });
  bool refused = false;
  for (const MariaEngine::ValueFinding& found : findings) {
    reporter.WarningF("Column '%s' of table '%s' (%s): %lld %s of the old table '%s': %s; the first is %s",
                 found.to_column.c_str(), found.to_table.c_str(), found.to_type.c_str(),
                 static_cast<long long>(found.rows), found.rows == 1 ? "value" : "values",
                 found.from_table.c_str(), found.problem.c_str(), found.example.c_str());
    // One certain refusal is enough, and later findings cannot clear it: certain values of false,
    // true, false give true, while all false only warns.
    refused = refused || found.certain;
  }
  return refused;
}

}  // namespace

void ReviewConversionIntoMaria(const ReviewedPaths& paths, ConversionEngine& from, MariaEngine& to,
                               const ConversionPlan& plan, ConversionReporter& reporter) {
  // Both calls come before the test: joined by || in one condition, the value review would be
  // skipped once a table had failed, and the operator would see only half of the problems.
  const bool engines = ReportTablesThatCannotRollBack(paths, to, plan, reporter);
  const bool values = ReportValues(paths, from, to, plan, reporter);
  if (engines || values) {
    StopBeforeAnythingIsDeleted();
  }
}
