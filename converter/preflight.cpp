#include "converter/preflight.h"

#include "database/database.h"

namespace {

int64_t CountRows(Database& db, const std::string& table) {
  Database_Statement count(db, "SELECT count(*) FROM " + Database::QuoteIdentifier(table));
  count.Step();
  return count.ColumnInt64(0);
}

}  // namespace

std::vector<UnfillableColumn> FindUnfillableColumns(Database& from, const ConversionPlan& plan) {
  std::vector<UnfillableColumn> found;
  for (const TableCopy& copy : plan.copies) {
    if (copy.unfilled_required.empty() || !HasRows(from, copy.from_table)) {
      continue;
    }
    const int64_t rows = CountRows(from, copy.from_table);
    for (const std::string& column : copy.unfilled_required) {
      found.push_back({copy.to_table, column, copy.from_table, rows});
    }
  }
  return found;
}
