#include "postgres_engine/postgres_review.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "database/statement.h"
#include "converter/database_reading.h"
#include "converter/side.h"
#include "engine/engine.h"
#include "postgres_engine/postgres_engine.h"

namespace {

// What the operator can do about FROM rows that a foreign key would refuse.
constexpr char kMendRows[] =
    "Mend those rows in the old database, or mend them with an --after-copy script, which runs "
    "before the foreign keys are checked";

// The lines of the values that their TO column would store as something
// else (each kind of change in a column, with its count and first value),
// told before the operator confirms; true when one of them is refused, which
// stops the run before anything is deleted.
bool ReportChangedValues(const std::vector<PostgresEngine::ChangedValues>& changed,
                         ConversionReporter& reporter) {
  bool refused = false;
  for (const PostgresEngine::ChangedValues& values : changed) {
    const long long rows = static_cast<long long>(values.rows);
    const char* noun = rows == 1 ? "value" : "values";
    if (!values.refused) {
      reporter.WarningF(
          "Column '%s' of table '%s' (%s): %lld %s of the old table '%s' %s; the first, %s, "
          "would be stored as %s",
          values.to_column.c_str(), values.to_table.c_str(), values.to_type.c_str(), rows, noun,
          values.from_table.c_str(), values.what.c_str(), values.first.c_str(),
          values.outcome.empty() ? "another value" : values.outcome.c_str());
    } else if (!values.outcome.empty()) {
      reporter.WarningF(
          "Column '%s' of table '%s' (%s): %lld %s of the old table '%s' %s; the first, %s: "
          "%s",
          values.to_column.c_str(), values.to_table.c_str(), values.to_type.c_str(), rows, noun,
          values.from_table.c_str(), values.what.c_str(), values.first.c_str(),
          values.outcome.c_str());
    } else {
      reporter.WarningF(
          "Column '%s' of table '%s' (%s): %lld %s of the old table '%s' %s; the "
          "first is %s",
          values.to_column.c_str(), values.to_table.c_str(), values.to_type.c_str(), rows, noun,
          values.from_table.c_str(), values.what.c_str(), values.first.c_str());
    }
    refused = refused || values.refused;
  }
  return refused;
}

// FROM's values against their TO columns, each FROM table read once: values
// that their TO column can never take, whatever they hold (a BLOB into an
// integer column), and values it would refuse or change (ReportChangedValues).
// A refused one would fail the copy after TO was emptied, so the run stops
// before anything is deleted. A column computed by an expression of an
// upgrade map has no FROM column whose values could be judged.
void ReviewValues(const ReviewedPaths& paths, ConversionEngine& from, PostgresEngine& to,
                  const ConversionPlan& plan, ConversionReporter& reporter) {
  std::vector<PostgresEngine::ColumnPairs> copies;
  for (const TableCopy& copy : plan.copies) {
    if (IsCounterCopy(copy)) {
      continue;
    }
    PostgresEngine::ColumnPairs pairs{copy.from_table, copy.to_table, {}};
    for (const ColumnCopy& column : copy.columns) {
      if (column.expression.empty()) {
        pairs.columns.emplace_back(column.from, column.to);
      }
    }
    copies.push_back(std::move(pairs));
  }
  const PostgresEngine::ReviewedValues reviewed =
      Reading("FROM", paths.from, [&] { return to.ReviewValues(from, copies); });
  for (const PostgresEngine::UnfitValues& values : reviewed.unfit) {
    reporter.WarningF(
        "Column '%s' of the old table '%s' holds %lld %s values, which column '%s' of table "
        "'%s' (%s) can never take",
        values.from_column.c_str(), values.from_table.c_str(), static_cast<long long>(values.rows),
        values.storage_class.c_str(), values.to_column.c_str(), values.to_table.c_str(),
        values.to_type.c_str());
  }
  const bool refused = ReportChangedValues(reviewed.changed, reporter);
  if (!reviewed.unfit.empty() || refused) {
    StopBeforeAnythingIsDeleted();
  }
}

// FROM's columns that fill `to_columns` of a copy, in their order; fewer
// when one of them is computed or filled by nothing of FROM.
std::vector<std::string> CarriedFrom(const TableCopy& copy,
                                     const std::vector<std::string>& to_columns) {
  std::vector<std::string> from_columns;
  for (const std::string& to_column : to_columns) {
    for (const ColumnCopy& column : copy.columns) {
      if (column.to == to_column && column.expression.empty()) {
        from_columns.push_back(column.from);
        break;
      }
    }
  }
  return from_columns;
}

// The copy that fills each filled TO table.
std::map<std::string, const TableCopy*> CopiesByTarget(const ConversionPlan& plan) {
  std::map<std::string, const TableCopy*> copies;
  for (const TableCopy& copy : plan.copies) {
    if (!IsCounterCopy(copy)) {
      copies[copy.to_table] = &copy;
    }
  }
  return copies;
}

// A foreign key of the new schema whose table and referenced table both get
// their rows from FROM, through carried columns: FROM's own rows tell
// whether the key will take them.
struct KeyCheck {
  PostgresEngine::ForeignKey key;
  std::string from_child;
  std::vector<std::string> child_columns;
  std::string from_parent;
  std::vector<std::string> parent_columns;
};

// The keys to check. None when an after-copy script runs: it runs before
// the keys are restored and may mend such rows, so the keys' own check at
// the end decides (it refuses the commit, and TO stays as it was).
std::vector<KeyCheck> KeysToCheck(PostgresEngine& to, const ConversionPlan& plan) {
  std::vector<KeyCheck> checks;
  if (!plan.choices.after_copy.empty()) {
    return checks;
  }
  const std::map<std::string, const TableCopy*> filled = CopiesByTarget(plan);
  for (PostgresEngine::ForeignKey& key : to.ForeignKeys()) {
    const auto child = filled.find(key.table);
    const auto parent = filled.find(key.parent);
    if (child == filled.end() || parent == filled.end()) {
      continue;
    }
    std::vector<std::string> child_columns = CarriedFrom(*child->second, key.columns);
    std::vector<std::string> parent_columns = CarriedFrom(*parent->second, key.parent_columns);
    if (child_columns.size() == key.columns.size() &&
        parent_columns.size() == key.parent_columns.size()) {
      checks.push_back({std::move(key), child->second->from_table, std::move(child_columns),
                        parent->second->from_table, std::move(parent_columns)});
    }
  }
  return checks;
}

std::vector<RowsWithoutParent> FindRowsWithoutParents(ConversionEngine& from,
                                                      const std::vector<KeyCheck>& checks) {
  std::vector<RowsWithoutParent> found;
  for (const KeyCheck& check : checks) {
    found.push_back(from.FindRowsWithoutParent(check.from_child, check.child_columns,
                                               check.from_parent, check.parent_columns));
  }
  return found;
}

// Rows of FROM that a foreign key of the new schema would refuse when it is
// restored after the copy: found before anything is deleted.
void ReportRowsWithoutParents(const std::vector<KeyCheck>& checks,
                              const std::vector<RowsWithoutParent>& found,
                              ConversionReporter& reporter) {
  bool refused = false;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const PostgresEngine::ForeignKey& key = checks[i].key;
    if (found[i].rows > 0) {
      std::string columns;
      for (const std::string& column : key.columns) {
        columns += (columns.empty() ? "" : ", ") + column;
      }
      reporter.WarningF(
          "The foreign key '%s' of table '%s' would refuse %lld rows of the old table '%s': "
          "their (%s) match no row of '%s' (the first: (%s))",
          key.name.c_str(), key.table.c_str(), static_cast<long long>(found[i].rows),
          checks[i].from_child.c_str(), columns.c_str(), key.parent.c_str(),
          found[i].first_key.c_str());
      refused = true;
    }
  }
  if (refused) {
    reporter.WarningF("%s", kMendRows);
    StopBeforeAnythingIsDeleted();
  }
}

// A role that may not empty, fill or rebuild what the run must would fail
// the write after the operator confirmed: found now, before anything is
// deleted.
void ReviewRights(PostgresEngine& to, const ConversionPlan& plan, ConversionReporter& reporter) {
  if (const std::string read_only = to.WhyReadOnly(); !read_only.empty()) {
    reporter.WarningF("The TO database takes no writes on this connection: %s", read_only.c_str());
    StopBeforeAnythingIsDeleted();
  }
  const std::vector<std::string> missing =
      to.MissingRights(EmptiedTables(plan), FilledTables(plan));
  for (const std::string& right : missing) {
    reporter.WarningF("The role of the TO connection lacks %s", right.c_str());
  }
  if (!missing.empty()) {
    reporter.WarningF("Convert as the role that owns the application's tables");
    StopBeforeAnythingIsDeleted();
  }
}

// PostgreSQL empties no table that a key of a table it does not empty
// references: a kept table's key into an emptied one, or a key of another
// schema's table, would fail the run's TRUNCATE after the operator
// confirmed. Found now, before anything is deleted.
void ReviewTruncation(PostgresEngine& to, const ConversionPlan& plan,
                      ConversionReporter& reporter) {
  const std::vector<PostgresEngine::KeyIntoEmptied> keys =
      to.KeysIntoEmptiedTables(EmptiedTables(plan));
  for (const PostgresEngine::KeyIntoEmptied& key : keys) {
    reporter.WarningF(
        "Table '%s' keeps its rows, but its foreign key '%s' references table '%s', which the "
        "conversion empties: PostgreSQL cannot empty '%s' while that key stands",
        key.table.c_str(), key.name.c_str(), key.parent.c_str(), key.parent.c_str());
  }
  if (!keys.empty()) {
    StopBeforeAnythingIsDeleted();
  }
}

// A foreign key of a filled table into a table that nothing of FROM fills:
// one that the run empties (a seeded table of kinds), where every row of
// FROM whose key is set breaks it when the keys are checked after the copy;
// or one whose rows are kept (--keep-table), where FROM's keys must match
// those rows.
struct KeyIntoUnfilled {
  PostgresEngine::ForeignKey key;
  std::string from_child;
  std::vector<std::string> child_columns;
  bool parent_kept = false;
};

// None when an after-copy script runs: it may fill the referenced table, or
// mend the rows, before the keys are checked. A key into a kept table is
// judged when it has one column.
std::vector<KeyIntoUnfilled> KeysIntoUnfilledTables(PostgresEngine& to,
                                                    const ConversionPlan& plan) {
  std::vector<KeyIntoUnfilled> keys;
  if (!plan.choices.after_copy.empty()) {
    return keys;
  }
  const std::map<std::string, const TableCopy*> filled = CopiesByTarget(plan);
  const std::set<std::string> emptied = EmptiedTables(plan);
  const std::set<std::string> kept = KeptTables(plan);
  for (PostgresEngine::ForeignKey& key : to.ForeignKeys()) {
    const auto child = filled.find(key.table);
    if (child == filled.end() || filled.contains(key.parent)) {
      continue;
    }
    const bool parent_kept = kept.contains(key.parent) && key.columns.size() == 1;
    if (!parent_kept && !emptied.contains(key.parent)) {
      continue;
    }
    std::vector<std::string> child_columns = CarriedFrom(*child->second, key.columns);
    if (child_columns.size() == key.columns.size()) {
      keys.push_back(
          {std::move(key), child->second->from_table, std::move(child_columns), parent_kept});
    }
  }
  return keys;
}

// The rows of FROM's `table` whose `columns` are all set.
int64_t RowsWithKeySet(ConversionEngine& from, const std::string& table,
                       const std::vector<std::string>& columns) {
  int64_t rows = 0;
  Database_Statement scan = from.ScanRows(table, columns);
  while (scan.Step()) {
    bool set = true;
    for (int i = 0; i < static_cast<int>(columns.size()) && set; ++i) {
      set = scan.ColumnType(i) != Database_Statement::Null;
    }
    rows += set ? 1 : 0;
  }
  return rows;
}

// Each integer key of FROM's `column` with its count of rows; nothing when
// a key is set to anything but an integer, or when there are too many keys
// to hold: then only the keys' own check after the copy can tell.
std::optional<std::map<int64_t, int64_t>> IntegerKeys(ConversionEngine& from,
                                                      const std::string& table,
                                                      const std::string& column) {
  constexpr std::size_t kMostKeys = 1000000;
  std::map<int64_t, int64_t> keys;
  Database_Statement scan = from.ScanRows(table, {column});
  while (scan.Step()) {
    if (scan.ColumnType(0) == Database_Statement::Null) {
      continue;
    }
    if (scan.ColumnType(0) != Database_Statement::Integer || keys.size() > kMostKeys) {
      return std::nullopt;
    }
    ++keys[scan.ColumnInt64(0)];
  }
  return keys;
}

// The rows of FROM whose key matches no row that the kept table holds.
RowsWithoutParent RowsWithoutKeptParent(const ReviewedPaths& paths, ConversionEngine& from,
                                        PostgresEngine& to, const KeyIntoUnfilled& key) {
  const std::optional<std::map<int64_t, int64_t>> keys = Reading(
      "FROM", paths.from, [&] { return IntegerKeys(from, key.from_child, key.child_columns[0]); });
  if (!keys || keys->empty()) {
    return {};
  }
  std::vector<int64_t> values;
  for (const auto& entry : *keys) {
    values.push_back(entry.first);
  }
  const std::optional<std::vector<int64_t>> missing = Reading("TO", paths.to, [&] {
    return to.IntegersNotIn(key.key.parent, key.key.parent_columns[0], values);
  });
  RowsWithoutParent found;
  if (!missing || missing->empty()) {
    return found;
  }
  for (const int64_t value : *missing) {
    found.rows += keys->at(value);
  }
  found.first_key = std::to_string(missing->front());
  return found;
}

// Found before anything is deleted; `--keep-table` keeps the referenced
// table's rows, for the copied keys to point at.
void ReviewKeysIntoUnfilledTables(const ReviewedPaths& paths, ConversionEngine& from,
                                  PostgresEngine& to, const ConversionPlan& plan,
                                  ConversionReporter& reporter) {
  const std::vector<KeyIntoUnfilled> keys =
      Reading("TO", paths.to, [&] { return KeysIntoUnfilledTables(to, plan); });
  std::set<std::string> emptied_parents;
  bool unmatched = false;
  for (const KeyIntoUnfilled& key : keys) {
    if (key.parent_kept) {
      const RowsWithoutParent found = RowsWithoutKeptParent(paths, from, to, key);
      if (found.rows > 0) {
        reporter.WarningF(
            "The foreign key '%s' of table '%s' would refuse %lld rows of the old table '%s': "
            "their (%s) match no row that table '%s' keeps (the first: (%s))",
            key.key.name.c_str(), key.key.table.c_str(), static_cast<long long>(found.rows),
            key.from_child.c_str(), key.key.columns[0].c_str(), key.key.parent.c_str(),
            found.first_key.c_str());
        unmatched = true;
      }
      continue;
    }
    const int64_t rows = Reading(
        "FROM", paths.from, [&] { return RowsWithKeySet(from, key.from_child, key.child_columns); });
    if (rows > 0) {
      reporter.WarningF(
          "The foreign key '%s' of table '%s' would refuse %lld rows of the old table '%s': they "
          "reference table '%s', which the conversion empties and nothing of the old database "
          "fills",
          key.key.name.c_str(), key.key.table.c_str(), static_cast<long long>(rows),
          key.from_child.c_str(), key.key.parent.c_str());
      emptied_parents.insert(key.key.parent);
    }
  }
  for (const std::string& parent : emptied_parents) {
    reporter.WarningF("To keep the rows of table '%s' for them, convert with --keep-table %s",
                 parent.c_str(), parent.c_str());
  }
  if (unmatched) {
    reporter.WarningF("%s", kMendRows);
  }
  if (!emptied_parents.empty() || unmatched) {
    StopBeforeAnythingIsDeleted();
  }
}

// Row level security hides rows from the role's count, but TRUNCATE
// deletes them all the same, and COPY refuses such a table: the count the
// operator reads would be wrong, or the copy would fail after the deletion.
void ReviewRowSecurity(PostgresEngine& to, const ConversionPlan& plan,
                       ConversionReporter& reporter) {
  std::set<std::string> touched = EmptiedTables(plan);
  touched.merge(FilledTables(plan));
  const std::vector<std::string> hidden = to.TablesWithHiddenRows(touched);
  for (const std::string& table : hidden) {
    reporter.WarningF(
        "Table '%s' of the TO database has row level security, and this role cannot see all of "
        "its rows",
        table.c_str());
  }
  if (!hidden.empty()) {
    reporter.WarningF(
        "Convert as the role that owns those tables (without FORCE ROW LEVEL SECURITY) or as a "
        "role with BYPASSRLS");
    StopBeforeAnythingIsDeleted();
  }
}

}  // namespace

void ReviewConversionIntoPostgres(const ReviewedPaths& paths, ConversionEngine& from,
                                  ConversionEngine& from_beside, PostgresEngine& to,
                                  const ConversionPlan& plan, ConversionReporter& reporter) {
  Reading("TO", paths.to, [&] {
    ReviewRights(to, plan, reporter);
    ReviewTruncation(to, plan, reporter);
    ReviewRowSecurity(to, plan, reporter);
    return 0;
  });
  ReviewKeysIntoUnfilledTables(paths, from, to, plan, reporter);
  const std::vector<KeyCheck> checks =
      Reading("TO", paths.to, [&] { return KeysToCheck(to, plan); });
  // Both checks read all of FROM's rows that they concern: the keys' rows
  // are read on FROM's second connection while the storage classes are
  // read on its first, so that the review takes the time of the longer.
  std::future<std::vector<RowsWithoutParent>> rows_without_parents;
  if (!checks.empty()) {
    rows_without_parents = std::async(std::launch::async, [&] {
      return Reading("FROM", paths.from,
                     [&] { return FindRowsWithoutParents(from_beside, checks); });
    });
  }
  ReviewValues(paths, from, to, plan, reporter);
  if (!checks.empty()) {
    ReportRowsWithoutParents(checks, rows_without_parents.get(), reporter);
  }
}
