/*
 * Builds a ConversionPlan from the two schemas, TO's rules and row counts, and the operator's
 * choices, and answers questions about a finished plan. PlanConversion first walks FROM's tables,
 * resolving each name to its target and sorting its columns, and collects the TO tables that
 * receive rows. Only then does it walk TO's tables, because whether a seeded table keeps its rows
 * depends on that finished collection. The functions after it only read the plan, and no database
 * is touched here.
 */
#include "converter/plan.h"

#include <string_view>

namespace {

// A database's counters table is merged, not copied, and only when both
// sides have the layout their engines give it.
bool IsCounterTable(const std::string& from_table, const std::string& to_table,
                    const std::vector<ColumnCopy>& columns, const PlanChoices& choices) {
  const CounterTable& from = choices.from_counters;
  const CounterTable& to = choices.to_counters;
  // An empty table name means that side has no counters table to merge. The columns are compared
  // by position, which works because PlaceColumns walks a sorted set: for sqlite_sequence, "name"
  // comes before "seq".
  return !from.table.empty() && !to.table.empty() && from_table == from.table &&
         to_table == to.table && columns.size() == 2 && columns[0].from == from.name_column &&
         columns[0].to == to.name_column && columns[1].from == from.value_column &&
         columns[1].to == to.value_column;
}

// `name`'s entry in `first`, else in `then`, else `name` itself.
const std::string& Mapped(const std::string& name, const std::map<std::string, std::string>& first,
                          const std::map<std::string, std::string>& then) {
  // The first hit is final and is not looked up again: with renames a -> b and b -> c, table a
  // goes to b, not to c.
  for (const auto* map : {&first, &then}) {
    const auto entry = map->find(name);
    if (entry != map->end()) {
      return entry->second;
    }
  }
  // This hands back the caller's own string, so the argument must outlive the returned reference;
  // a temporary would leave it dangling.
  return name;
}

const std::map<std::string, std::string>& ColumnsOf(
    const std::map<std::string, std::map<std::string, std::string>>& tables,
    const std::string& table) {
  // Static, so that the reference returned for a table without an entry stays valid after the
  // call.
  static const std::map<std::string, std::string> kNone;
  const auto found = tables.find(table);
  return found == tables.end() ? kNone : found->second;
}

}  // namespace

const std::string& PlanChoices::TargetOf(const std::string& from_table) const {
  return Mapped(from_table, table_renames, stored_table_names);
}

const std::string& PlanChoices::TargetColumnOf(const std::string& from_table,
                                               const std::string& from_column) const {
  // Both maps are keyed by the FROM table's own name, not by the name of its target.
  return Mapped(from_column, ColumnsOf(column_renames, from_table),
                ColumnsOf(stored_column_names, from_table));
}

namespace {

const TableRules& RulesOf(const SchemaRules& rules, const std::string& table) {
  static const TableRules kNone;
  const auto found = rules.find(table);
  return found == rules.end() ? kNone : found->second;
}

// The computed columns of TO table `to_table` (--set-column), by column.
const std::map<std::string, PlanChoices::ColumnSetting>& SettingsOf(const PlanChoices& choices,
                                                                    const std::string& to_table) {
  static const std::map<std::string, PlanChoices::ColumnSetting> kNone;
  const auto found = choices.column_settings.find(to_table);
  return found == choices.column_settings.end() ? kNone : found->second;
}

// The computed columns of a copy into `settings`' table, each naming the
// FROM column it takes the place of.
void AddSettings(const std::map<std::string, PlanChoices::ColumnSetting>& settings,
                 const std::map<std::string, std::string>& replaced,
                 std::vector<ColumnCopy>& copied) {
  for (const auto& [column, setting] : settings) {
    const auto old = replaced.find(column);
    copied.push_back(
        {"", column, setting.expression, old == replaced.end() ? std::string() : old->second});
  }
}

// Where each column of FROM table `name`, whose target TO has and does not
// keep, goes: into the returned copy columns, or into `source`'s GENERATED
// targets or columns without a place.
std::vector<ColumnCopy> PlaceColumns(const std::string& name,
                                     const std::set<std::string>& from_columns,
                                     const std::set<std::string>& to_columns,
                                     const TableRules& to_rules, const PlanChoices& choices,
                                     SourceTable& source) {
  std::vector<ColumnCopy> copied;
  const auto& settings = SettingsOf(choices, choices.TargetOf(name));
  std::map<std::string, std::string> replaced;  // TO column -> FROM column
  for (const std::string& column : from_columns) {
    const std::string& target = choices.TargetColumnOf(name, column);
    // Settings are tested first: a FROM column aimed at a computed column must not be copied too,
    // or the TO column would be filled twice. It is remembered as the replaced one instead.
    if (settings.contains(target)) {
      replaced[target] = column;
    } else if (to_columns.contains(target)) {
      copied.push_back({column, target});
    } else if (to_rules.generated_columns.contains(target)) {
      // Reached only for a target that is not among to_columns, so a generated column counts as
      // such only if the schema's column set leaves it out.
      source.generated_targets.push_back({column, target});
    } else {
      source.columns_without_place.push_back(column);
    }
  }
  // Runs after the loop, when `replaced` is complete. It adds every setting of the target, even
  // one that no FROM column aimed at, so a table can be copied through computed columns alone.
  AddSettings(settings, replaced, copied);
  return copied;
}

std::vector<std::string> UnfilledRequired(const std::vector<ColumnCopy>& columns,
                                          const TableRules& to_rules) {
  std::set<std::string> filled;
  for (const ColumnCopy& column : columns) {
    // Computed columns count as filling too, since their `to` is set like that of a plain copy.
    filled.insert(column.to);
  }
  std::vector<std::string> unfilled;
  for (const std::string& column : to_rules.required_columns) {
    if (!filled.contains(column)) {
      unfilled.push_back(column);
    }
  }
  return unfilled;
}

int64_t Find(const std::map<std::string, int64_t>& counts, const std::string& table) {
  const auto found = counts.find(table);
  // Zero stands both for a table without an entry and for a count of zero; where the difference
  // matters, ask the map with contains.
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

ConversionPlan PlanConversion(const SchemaMap& from, const SchemaMap& to,
                              const PlanChoices& choices, const SchemaRules& to_rules,
                              const std::map<std::string, int64_t>& to_rows) {
  ConversionPlan plan;
  plan.choices = choices;
  std::set<std::string> filled;
  for (const auto& [from_table, from_columns] : from) {
    // Added before any `continue`, so that tables without a target are listed too. The reference
    // holds for this pass only, as the next emplace_back may move the elements.
    SourceTable& source = plan.sources.emplace_back();
    source.name = from_table;
    const std::string& to_table = choices.TargetOf(from_table);
    const auto target = to.find(to_table);
    if (target == to.end()) {
      source.counters_in_sequences = choices.counters_in_sequences &&
                                     !choices.from_counters.table.empty() &&
                                     from_table == choices.from_counters.table;
      continue;
    }
    source.target = to_table;
    source.target_kept = choices.kept_tables.contains(to_table);
    if (source.target_kept) {
      continue;
    }
    const TableRules& rules = RulesOf(to_rules, to_table);
    std::vector<ColumnCopy> columns =
        PlaceColumns(from_table, from_columns, target->second, rules, choices, source);
    if (columns.empty()) {
      // The source keeps its target name, but the target does not count as filled, so a seeded one
      // keeps its rows.
      continue;
    }
    const bool counters = IsCounterTable(from_table, to_table, columns, choices);
    if (!counters) {
      plan.counters[from_table] = to_table;
      filled.insert(to_table);
    }
    // Counters are merged rather than inserted as rows, so TO's required columns are not held
    // against them.
    std::vector<std::string> unfilled =
        counters ? std::vector<std::string>() : UnfilledRequired(columns, rules);
    plan.copies.push_back(
        {from_table, to_table, std::move(columns), counters, std::move(unfilled)});
  }
  for (const auto& entry : to) {
    const std::string& table = entry.first;
    TruncationStep step;
    step.table = table;
    step.seeded_rows = Find(choices.seeded_rows, table);
    // For example, a table seeded with 3 rows that no copy fills is kept; once a FROM table fills
    // it, it is emptied. A table neither seeded nor kept by choice is emptied even when nothing
    // fills it.
    step.keep_rows = choices.kept_tables.contains(table) ||
                     (choices.seeded_rows.contains(table) && !filled.contains(table));
    step.rows = Find(to_rows, table);
    const TableRules& rules = RulesOf(to_rules, table);
    step.has_triggers = rules.has_triggers;
    // One table with foreign keys is enough, and tables that keep their rows count as well.
    plan.checks_foreign_keys = plan.checks_foreign_keys || rules.has_foreign_keys;
    plan.truncation.push_back(std::move(step));
  }
  return plan;
}

bool HasComputedColumns(const TableCopy& copy) {
  for (const ColumnCopy& column : copy.columns) {
    if (!column.expression.empty()) {
      return true;
    }
  }
  return false;
}

// Also true for a plan without any copies.
bool CopiesNothing(const ConversionPlan& plan) {
  for (const TableCopy& copy : plan.copies) {
    if (!IsCounterCopy(copy)) {
      return false;
    }
  }
  return true;
}

// Two FROM tables that fill the same TO table yield one name.
std::set<std::string> FilledTables(const ConversionPlan& plan) {
  std::set<std::string> filled;
  for (const TableCopy& copy : plan.copies) {
    if (!IsCounterCopy(copy)) {
      filled.insert(copy.to_table);
    }
  }
  return filled;
}

std::set<std::string> EmptiedTables(const ConversionPlan& plan) {
  std::set<std::string> emptied;
  for (const TruncationStep& step : plan.truncation) {
    if (!step.keep_rows) {
      emptied.insert(step.table);
    }
  }
  return emptied;
}

std::set<std::string> KeptTables(const ConversionPlan& plan) {
  std::set<std::string> kept;
  for (const TruncationStep& step : plan.truncation) {
    if (step.keep_rows) {
      kept.insert(step.table);
    }
  }
  return kept;
}

// Counters of FROM tables without an entry in plan.counters, such as those whose target is kept,
// are dropped.
std::map<std::string, int64_t> CounterFloors(const ConversionPlan& plan,
                                             const std::map<std::string, int64_t>& from_counters) {
  std::map<std::string, int64_t> floors;
  for (const auto& [from_table, counter] : from_counters) {
    const auto target = plan.counters.find(from_table);
    if (target != plan.counters.end()) {
      // emplace leaves an existing floor alone and returns it, so the larger value is set by hand:
      // counters 7 and 12 for one TO table give 12 in either order.
      const auto [floor, added] = floors.emplace(target->second, counter);
      if (!added && floor->second < counter) {
        floor->second = counter;
      }
    }
  }
  return floors;
}
