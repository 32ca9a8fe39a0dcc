#include "converter/preflight.h"

#include <set>

#include "database/database.h"

namespace {

std::vector<std::string> UnfilledRequiredColumns(const TableCopy& copy, const TableRules& rules) {
  std::set<std::string> filled;
  for (const ColumnCopy& column : copy.columns) {
    filled.insert(column.to);
  }
  std::vector<std::string> unfilled;
  for (const std::string& column : rules.required_columns) {
    if (!filled.contains(column)) {
      unfilled.push_back(column);
    }
  }
  return unfilled;
}

int64_t CountRows(Database& db, const std::string& table) {
  Database_Statement count(db, "SELECT count(*) FROM " + Database::QuoteIdentifier(table));
  count.Step();
  return count.ColumnInt64(0);
}

}  // namespace

std::vector<UnfillableColumn> FindUnfillableColumns(Database& from, const ConversionPlan& plan,
                                                    const SchemaRules& to_rules) {
  std::vector<UnfillableColumn> found;
  for (const TableCopy& copy : plan.copies) {
    const auto rules = to_rules.find(copy.to_table);
    if (IsCounterCopy(copy) || rules == to_rules.end()) {
      continue;
    }
    const std::vector<std::string> unfilled = UnfilledRequiredColumns(copy, rules->second);
    if (unfilled.empty() || !HasRows(from, copy.from_table)) {
      continue;
    }
    const int64_t rows = CountRows(from, copy.from_table);
    for (const std::string& column : unfilled) {
      found.push_back({copy.to_table, column, copy.from_table, rows});
    }
  }
  return found;
}
