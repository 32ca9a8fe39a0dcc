#include "converter/report.h"

#include <string>
#include <vector>

#include "console/console.h"

namespace {

// FROM tables whose rows have no table to go to. A renamed table always has
// one: its target was checked against TO before the report.
std::vector<std::string> TablesWithoutPlace(const SchemaMap& from, const SchemaMap& to,
                                            const PlanChoices& choices) {
  std::vector<std::string> missing;
  for (const auto& entry : from) {
    if (!choices.table_renames.contains(entry.first) && !to.contains(entry.first)) {
      missing.push_back(entry.first);
    }
  }
  return missing;
}

std::vector<std::string> ColumnsWithoutPlace(const std::string& from_table,
                                             const std::set<std::string>& from_columns,
                                             const std::set<std::string>& to_columns,
                                             const PlanChoices& choices) {
  std::vector<std::string> missing;
  for (const std::string& column : from_columns) {
    if (!to_columns.contains(choices.TargetColumnOf(from_table, column))) {
      missing.push_back(column);
    }
  }
  return missing;
}

void ReportMissingTables(const SchemaMap& from, const SchemaMap& to, const PlanChoices& choices) {
  const std::vector<std::string> missing = TablesWithoutPlace(from, to, choices);
  if (missing.empty()) {
    return;
  }
  Console::Wrn(
      "The following tables do not exist in the new database and will not be transferred:");
  for (const std::string& table : missing) {
    Console::Wrn("\t%s", table.c_str());
  }
}

void ReportMissingColumns(const SchemaMap& from, const SchemaMap& to, const PlanChoices& choices) {
  for (const auto& [from_table, from_columns] : from) {
    const std::string& to_table = choices.TargetOf(from_table);
    const auto target = to.find(to_table);
    if (target == to.end() || choices.kept_tables.contains(to_table)) {
      continue;
    }
    const std::vector<std::string> missing =
        ColumnsWithoutPlace(from_table, from_columns, target->second, choices);
    if (missing.empty()) {
      continue;
    }
    Console::Wrn(
        "The following columns do not exist in the new table '%s' and will not be transferred:",
        to_table.c_str());
    for (const std::string& column : missing) {
      Console::Wrn("\t%s", column.c_str());
    }
  }
}

void ReportChoices(const PlanChoices& choices) {
  for (const auto& [from_table, to_table] : choices.table_renames) {
    Console::Wrn("Table '%s' will be carried into '%s'", from_table.c_str(), to_table.c_str());
  }
  for (const auto& [table, columns] : choices.column_renames) {
    for (const auto& [from_column, to_column] : columns) {
      Console::Wrn("Column '%s' of table '%s' will be carried into '%s'", from_column.c_str(),
                   table.c_str(), to_column.c_str());
    }
  }
  for (const std::string& table : choices.kept_tables) {
    Console::Wrn("Table '%s' keeps its rows and receives none from the old database",
                 table.c_str());
  }
}

// Rows that the install script wrote and the copy replaces: often a version
// stamp, which the application reads to decide what to upgrade next.
void ReportReplacedSeedRows(const SchemaMap& from, const SchemaMap& to,
                            const PlanChoices& choices) {
  const ConversionPlan plan = PlanConversion(from, to, choices);
  for (const TruncationStep& step : plan.truncation) {
    const auto seeded = choices.seeded_rows.find(step.table);
    if (seeded != choices.seeded_rows.end() && !step.keep_rows) {
      Console::Wrn(
          "The install script put %lld rows into table '%s'; the rows of the old database will "
          "replace them",
          static_cast<long long>(seeded->second), step.table.c_str());
    }
  }
}

}  // namespace

void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to,
                             const PlanChoices& choices) {
  ReportMissingTables(from, to, choices);
  ReportMissingColumns(from, to, choices);
  ReportChoices(choices);
  ReportReplacedSeedRows(from, to, choices);
}
