#include "converter/report.h"

#include <cstdint>
#include <map>
#include <set>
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

const std::set<std::string>& GeneratedColumnsOf(const std::string& to_table,
                                                const SchemaRules& rules) {
  static const std::set<std::string> kNone;
  const auto table = rules.find(to_table);
  return table == rules.end() ? kNone : table->second.generated_columns;
}

// A FROM column whose target TO computes itself has a place of a kind, but
// no value can go there: it gets a line of its own instead.
std::vector<std::string> ColumnsWithoutPlace(const std::string& from_table,
                                             const std::set<std::string>& from_columns,
                                             const std::set<std::string>& to_columns,
                                             const std::set<std::string>& generated,
                                             const PlanChoices& choices) {
  std::vector<std::string> missing;
  for (const std::string& column : from_columns) {
    const std::string& target = choices.TargetColumnOf(from_table, column);
    if (!to_columns.contains(target) && !generated.contains(target)) {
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

void ReportMissingColumns(const SchemaMap& from, const SchemaMap& to, const PlanChoices& choices,
                          const SchemaRules& rules) {
  for (const auto& [from_table, from_columns] : from) {
    const std::string& to_table = choices.TargetOf(from_table);
    const auto target = to.find(to_table);
    if (target == to.end() || choices.kept_tables.contains(to_table)) {
      continue;
    }
    const std::vector<std::string> missing = ColumnsWithoutPlace(
        from_table, from_columns, target->second, GeneratedColumnsOf(to_table, rules), choices);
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

void ReportGeneratedTargets(const SchemaMap& from, const SchemaMap& to, const PlanChoices& choices,
                            const SchemaRules& rules) {
  for (const auto& [from_table, from_columns] : from) {
    const std::string& to_table = choices.TargetOf(from_table);
    if (!to.contains(to_table) || choices.kept_tables.contains(to_table)) {
      continue;
    }
    const std::set<std::string>& generated = GeneratedColumnsOf(to_table, rules);
    for (const std::string& column : from_columns) {
      const std::string& target = choices.TargetColumnOf(from_table, column);
      if (generated.contains(target)) {
        Console::Wrn(
            "Column '%s' of the new table '%s' is GENERATED: the values of the old column '%s' "
            "will not be transferred",
            target.c_str(), to_table.c_str(), column.c_str());
      }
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

void ReportSchemaDifferences(const SchemaMap& from, const SchemaMap& to, const PlanChoices& choices,
                             const SchemaRules& rules) {
  ReportMissingTables(from, to, choices);
  ReportMissingColumns(from, to, choices, rules);
  ReportGeneratedTargets(from, to, choices, rules);
  ReportChoices(choices);
  ReportReplacedSeedRows(from, to, choices);
}

void ReportTriggers(const ConversionPlan& plan, const SchemaRules& rules) {
  std::set<std::string> written;
  for (const TruncationStep& step : plan.truncation) {
    if (!step.keep_rows) {
      written.insert(step.table);
    }
  }
  for (const TableCopy& copy : plan.copies) {
    written.insert(copy.to_table);
  }
  for (const TruncationStep& step : plan.truncation) {
    const auto table = rules.find(step.table);
    if (written.contains(step.table) && table != rules.end() && table->second.has_triggers) {
      Console::Wrn(
          "Table '%s' of the TO database has triggers; they will run for each row the "
          "conversion deletes from it or copies into it",
          step.table.c_str());
    }
  }
}

void ReportRowsToDelete(const ConversionPlan& plan, const std::map<std::string, int64_t>& rows) {
  int64_t total = 0;
  for (const TruncationStep& step : plan.truncation) {
    const auto counted = rows.find(step.table);
    if (step.keep_rows || counted == rows.end() || counted->second <= 0) {
      continue;
    }
    const long long count = counted->second;
    Console::Wrn(count == 1 ? "Table '%s' of the TO database holds %lld row; it will be DELETED"
                            : "Table '%s' of the TO database holds %lld rows; they will be DELETED",
                 step.table.c_str(), count);
    total += count;
  }
  if (total > 0) {
    Console::Wrn(total == 1 ? "In all %lld row of the TO database will be DELETED"
                            : "In all %lld rows of the TO database will be DELETED",
                 static_cast<long long>(total));
  }
}

void ReportUnfillableColumns(const std::vector<UnfillableColumn>& columns) {
  for (const UnfillableColumn& column : columns) {
    const std::string rows =
        column.from_rows == 1
            ? "its 1 row would be refused"
            : "each of its " + std::to_string(column.from_rows) + " rows would be refused";
    Console::Wrn(
        "Column '%s' of the new table '%s' is NOT NULL without a default, and the old table '%s' "
        "has no column for it: %s. Give the column a default in the new schema, or carry an old "
        "column into it with --rename-column %s.OLD=%s",
        column.column.c_str(), column.to_table.c_str(), column.from_table.c_str(), rows.c_str(),
        column.from_table.c_str(), column.column.c_str());
  }
}
