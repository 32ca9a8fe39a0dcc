/*
 * Decides which tables and columns a conversion copies, and writes that down as SQL for the shell
 * and as options for the tool. PlanCopy pairs the two schemas and then applies the shape's column
 * settings. ReferenceScript and IndexesAfterScript both render its result through CopyStatements,
 * so their INSERTs are the same and only the statements around them differ. The functions just
 * build values and text; none of them runs SQL.
 */
#include "bench/copy_plan.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The columns both tables have, in FROM's order, each copied as it is.
TableCopy NamedColumns(const std::string& table, const std::vector<std::string>& from_columns,
                       const std::vector<std::string>& to_columns) {
  TableCopy copy{table, {}, {}};
  for (const std::string& column : from_columns) {
    if (Has(to_columns, column)) {
      // The two lists run in parallel: expression i fills column i, so both must grow together. A
      // column that only TO has is not named, and the INSERT leaves it to its default.
      copy.to_columns.push_back(column);
      copy.from_expressions.push_back(QuoteIdentifier(column));
    }
  }
  return copy;
}

// Replaces the expression of a column that is already copied, or adds a column that only TO has.
// With to_columns {a, b}, a setting for b overwrites expression 1, and one for c appends to both
// lists.
void ApplySetting(const ColumnSetting& setting, const TableColumns& to,
                  std::vector<TableCopy>& copies) {
  const auto copy = std::find_if(copies.begin(), copies.end(), [&](const TableCopy& entry) {
    return entry.name == setting.table;
  });
  // The test for a missing copy has to come first: it keeps to.at() from being reached with a
  // table TO lacks, which would throw std::out_of_range instead of the message below.
  if (copy == copies.end() || !Has(to.at(setting.table), setting.column)) {
    throw std::runtime_error("the column setting " + setting.table + "." + setting.column +
                             " names no column of a copied table");
  }
  const auto at = std::find(copy->to_columns.begin(), copy->to_columns.end(), setting.column);
  if (at == copy->to_columns.end()) {
    copy->to_columns.push_back(setting.column);
    copy->from_expressions.push_back(setting.expression);
  } else {
    copy->from_expressions[static_cast<size_t>(at - copy->to_columns.begin())] = setting.expression;
  }
}

std::string Joined(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) {
    list += (list.empty() ? "" : ", ") + item;
  }
  return list;
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const std::string& name : names) {
    quoted.push_back(QuoteIdentifier(name));
  }
  return Joined(quoted);
}

// The INSERT ... SELECT of each copy, one a line.
std::string CopyStatements(const std::vector<TableCopy>& copies) {
  std::string script;
  for (const TableCopy& copy : copies) {
    const std::string name = QuoteIdentifier(copy.name);
    // Without a column list, SQLite pairs the columns by position, so both tables must have the
    // same number of them in the same order.
    if (copy.to_columns.empty()) {
      script += "INSERT INTO main." + name + " SELECT * FROM old." + name + ";\n";
    } else {
      script += "INSERT INTO main." + name + " (" + QuotedList(copy.to_columns) + ") SELECT " +
                Joined(copy.from_expressions) + " FROM old." + name + ";\n";
    }
  }
  return script;
}

}  // namespace

std::vector<TableCopy> PlanCopy(const Shape& shape, const TableColumns& from,
                                const TableColumns& to) {
  std::vector<TableCopy> copies;
  for (const auto& [table, from_columns] : from) {
    const auto found = to.find(table);
    if (found == to.end()) {
      continue;
    }
    if (shape.unchanged) {
      copies.push_back({table, {}, {}});
      continue;
    }
    TableCopy copy = NamedColumns(table, from_columns, found->second);
    // A table without a shared column is left out, because CopyStatements would read its empty
    // list as "every column".
    if (!copy.to_columns.empty()) {
      copies.push_back(std::move(copy));
    }
  }
  // Settings come last, as they look up and edit the finished entries.
  for (const ColumnSetting& setting : shape.column_settings) {
    ApplySetting(setting, to, copies);
  }
  return copies;
}

std::string ReferenceScript(const std::string& install_sql, const std::string& from_path,
                            const std::vector<TableCopy>& copies) {
  return install_sql + "\nATTACH " + QuoteLiteral(from_path) + " AS old;\n" +
         CopyStatements(copies);
}

std::string IndexesAfterScript(const std::string& install_sql, const std::string& from_path,
                               const std::vector<TableCopy>& copies,
                               const std::vector<IndexDefinition>& indexes) {
  std::string script = "BEGIN;\n" + install_sql + "\nCOMMIT;\nATTACH " + QuoteLiteral(from_path) +
                       " AS old;\nBEGIN;\n";
  // The drops stand before the copies and the CREATEs after them, so no INSERT maintains these
  // indexes. All of it is one transaction: if the script stops before its COMMIT, the installed
  // schema keeps its indexes. The names carry `main.` because `old` may have indexes of the same
  // names.
  for (const IndexDefinition& index : indexes) {
    script += "DROP INDEX main." + QuoteIdentifier(index.name) + ";\n";
  }
  script += CopyStatements(copies);
  for (const IndexDefinition& index : indexes) {
    script += index.sql + ";\n";
  }
  return script + "COMMIT;\n";
}

std::string SameCacheScript(const std::string& reference_script, int64_t cache_kib) {
  // A negative cache_size is in KiB and lasts for this connection only.
  return "PRAGMA main.cache_size=-" + std::to_string(cache_kib) + ";\n" + reference_script;
}

std::string VacuumIntoScript(const std::string& to_path) {
  return "VACUUM INTO " + QuoteLiteral(to_path) + ";\n";
}

// Each setting becomes two arguments, the flag and its value: table t, column c and expression a+1
// give `--set-column` and `t.c=a+1`.
std::vector<std::string> ToolOptions(const Shape& shape) {
  std::vector<std::string> options;
  for (const ColumnSetting& setting : shape.column_settings) {
    options.push_back("--set-column");
    options.push_back(setting.table + "." + setting.column + "=" + setting.expression);
  }
  return options;
}

}  // namespace bench
