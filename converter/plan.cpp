#include "converter/plan.h"

#include <string_view>

namespace {

constexpr std::string_view kSequenceTable = "sqlite_sequence";

std::vector<ColumnCopy> ColumnsToCopy(const std::string& from_table,
                                      const std::set<std::string>& from_columns,
                                      const std::set<std::string>& to_columns,
                                      const PlanChoices& choices) {
  std::vector<ColumnCopy> columns;
  for (const std::string& column : from_columns) {
    const std::string& target = choices.TargetColumnOf(from_table, column);
    if (to_columns.contains(target)) {
      columns.push_back({column, target});
    }
  }
  return columns;
}

// SQLite keeps one counter per AUTOINCREMENT table in sqlite_sequence. It is
// merged, not copied, and only when both sides have the layout SQLite gives it.
bool IsCounterTable(const std::string& from_table, const std::string& to_table,
                    const std::vector<ColumnCopy>& columns) {
  return from_table == kSequenceTable && to_table == kSequenceTable && columns.size() == 2 &&
         columns[0].from == "name" && columns[0].to == "name" && columns[1].from == "seq" &&
         columns[1].to == "seq";
}

}  // namespace

const std::string& PlanChoices::TargetOf(const std::string& from_table) const {
  const auto renamed = table_renames.find(from_table);
  return renamed == table_renames.end() ? from_table : renamed->second;
}

const std::string& PlanChoices::TargetColumnOf(const std::string& from_table,
                                               const std::string& from_column) const {
  const auto table = column_renames.find(from_table);
  if (table == column_renames.end()) {
    return from_column;
  }
  const auto renamed = table->second.find(from_column);
  return renamed == table->second.end() ? from_column : renamed->second;
}

ConversionPlan PlanConversion(const SchemaMap& from, const SchemaMap& to,
                              const PlanChoices& choices) {
  ConversionPlan plan;
  std::set<std::string> filled;
  for (const auto& [from_table, from_columns] : from) {
    const std::string& to_table = choices.TargetOf(from_table);
    const auto target = to.find(to_table);
    if (target == to.end() || choices.kept_tables.contains(to_table)) {
      continue;
    }
    std::vector<ColumnCopy> columns =
        ColumnsToCopy(from_table, from_columns, target->second, choices);
    if (columns.empty()) {
      continue;
    }
    const bool counters = IsCounterTable(from_table, to_table, columns);
    if (!counters) {
      plan.counters[from_table] = to_table;
      filled.insert(to_table);
    }
    plan.copies.push_back({from_table, to_table, std::move(columns), counters});
  }
  for (const auto& entry : to) {
    const std::string& table = entry.first;
    const bool seeded_and_unfilled = choices.seeded_rows.contains(table) && !filled.contains(table);
    plan.truncation.push_back({table, choices.kept_tables.contains(table) || seeded_and_unfilled});
  }
  return plan;
}

bool CopiesNothing(const ConversionPlan& plan) {
  for (const TableCopy& copy : plan.copies) {
    if (!IsCounterCopy(copy)) {
      return false;
    }
  }
  return true;
}
