/*
 * Turns the operator's options into one PlanChoices, checking each against both schemas and
 * throwing ChoiceError at the first that does not fit. CheckChoices runs the steps in a fixed
 * order over that shared object, because later steps read what earlier ones stored: where a FROM
 * table's rows go, which tables keep their rows, which columns a rename fills. Two steps take no
 * option and instead pair names that the two databases spell differently. CheckColumnExpressions
 * is separate, since it needs the finished plan and FROM's engine.
 */
#include "converter/choices.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "converter/stored_names.h"
#include "engine/engine.h"

namespace {

// Never returns, which the checks below rely on: an iterator tested against end() before a Refuse
// is dereferenced right after it.
[[noreturn]] void Refuse(const std::string& option, const std::string& reason) {
  throw ChoiceError(option + ": " + reason);
}

std::string Quoted(const std::string& name) {
  return "'" + name + "'";
}

// Both names must exist exactly as spelt, and the renames must pair tables one to one. With
// items=inventory accepted, items=stock fails as a second rename of items, and goods=inventory as
// a second rename into inventory.
void AddTableRenames(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                     PlanChoices& choices) {
  // The choices map is keyed by FROM table and shows only a repeated source; this set shows a
  // repeated target.
  std::set<std::string> targets;
  for (const TableRename& rename : options.table_renames) {
    if (!from.contains(rename.from)) {
      Refuse(rename.option, "the old database has no table " + Quoted(rename.from));
    }
    if (!to.contains(rename.to)) {
      Refuse(rename.option, "the new database has no table " + Quoted(rename.to));
    }
    if (choices.table_renames.contains(rename.from)) {
      Refuse(rename.option, "table " + Quoted(rename.from) + " is renamed twice");
    }
    if (!targets.insert(rename.to).second) {
      Refuse(rename.option, "two renames carry rows into table " + Quoted(rename.to));
    }
    choices.table_renames[rename.from] = rename.to;
  }
}

// A FROM table that TO lacks as it is spelt, and that no rename carries
// elsewhere, is looked for under the names TO's database stores it as;
// a TO table that another FROM table fills, as it is or by a rename, is
// not among them.
void AddStoredTableNames(const SchemaMap& from, const SchemaMap& to, PlanChoices& choices) {
  std::set<std::string> to_tables;
  for (const auto& entry : to) {
    to_tables.insert(entry.first);
  }
  std::set<std::string> unmatched;
  std::set<std::string> taken;
  for (const auto& entry : from) {
    const std::string& table = entry.first;
    // The rename is looked up before the plain name, so a renamed table takes its target and not
    // its own name. With items renamed to inventory, a TO table items stays open to another FROM
    // table.
    const auto renamed = choices.table_renames.find(table);
    if (renamed != choices.table_renames.end()) {
      taken.insert(renamed->second);
    } else if (to_tables.contains(table)) {
      taken.insert(table);
    } else {
      unmatched.insert(table);
    }
  }
  choices.stored_table_names = MatchStoredNames(choices.to_names, unmatched, to_tables, taken,
                                                choices.to_names.table_names_ignore_case);
}

// The same for the columns of each FROM table that fills a TO table, among
// that table's columns (the GENERATED ones included: a value meant for one
// is not carried, and the report says so), after the column renames.
void AddStoredColumnNames(const SchemaMap& from, const SchemaMap& to, const SchemaRules& to_rules,
                          PlanChoices& choices) {
  for (const auto& [table, columns] : from) {
    const std::string& to_table = choices.TargetOf(table);
    // A table without a target, or whose target keeps its rows, carries no columns, so there is
    // nothing to pair. This needs the kept tables to be in the choices already.
    const auto target = to.find(to_table);
    if (target == to.end() || choices.kept_tables.contains(to_table)) {
      continue;
    }
    // A copy, because the GENERATED columns are added to it for the matching only; the schema
    // itself must stay as it was read.
    std::set<std::string> to_columns = target->second;
    const auto rules = to_rules.find(to_table);
    if (rules != to_rules.end()) {
      to_columns.insert(rules->second.generated_columns.begin(),
                        rules->second.generated_columns.end());
    }
    const auto renames = choices.column_renames.find(table);
    std::set<std::string> unmatched;
    std::set<std::string> taken;
    for (const std::string& column : columns) {
      // As with tables, a renamed column takes its target's name and leaves its own name free.
      if (renames != choices.column_renames.end() && renames->second.contains(column)) {
        taken.insert(renames->second.at(column));
      } else if (to_columns.contains(column)) {
        taken.insert(column);
      } else {
        unmatched.insert(column);
      }
    }
    std::map<std::string, std::string> matches =
        MatchStoredNames(choices.to_names, unmatched, to_columns, taken,
                         choices.to_names.column_names_ignore_case);
    // Only tables with at least one match get an entry.
    if (!matches.empty()) {
      choices.stored_column_names[table] = std::move(matches);
    }
  }
}

// A table without an entry in the rules counts as having no GENERATED column.
bool IsGenerated(const SchemaRules& rules, const std::string& table, const std::string& column) {
  const auto found = rules.find(table);
  return found != rules.end() && found->second.generated_columns.contains(column);
}

void AddColumnRenames(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                      const SchemaRules& to_rules, PlanChoices& choices) {
  // Pairs of FROM table and target column: two renames clash only within one FROM table, and the
  // same column name may be a target for several tables.
  std::set<std::pair<std::string, std::string>> targets;
  for (const ColumnRename& rename : options.column_renames) {
    const auto from_table = from.find(rename.table);
    if (from_table == from.end()) {
      Refuse(rename.option, "the old database has no table " + Quoted(rename.table));
    }
    if (!from_table->second.contains(rename.from)) {
      Refuse(rename.option, "table " + Quoted(rename.table) +
                                " of the old database has no column " + Quoted(rename.from));
    }
    const std::string& to_table = choices.TargetOf(rename.table);
    const auto target = to.find(to_table);
    // Tested before the column is looked up in the schema, so that a GENERATED column is refused
    // for what it is and not reported as one the table lacks.
    if (IsGenerated(to_rules, to_table, rename.to)) {
      Refuse(rename.option, "column " + Quoted(rename.to) + " of the new table " +
                                Quoted(to_table) +
                                " is GENERATED: no value can be carried into it");
    }
    if (target == to.end() || !target->second.contains(rename.to)) {
      Refuse(rename.option, "table " + Quoted(to_table) + " of the new database has no column " +
                                Quoted(rename.to));
    }
    // Looks at FROM's columns as they are, whatever other renames say. For a table with columns a
    // and b, a=b is refused even when b=a is given too, so two columns cannot be swapped. A column
    // renamed to its own name passes.
    if (rename.to != rename.from && from_table->second.contains(rename.to)) {
      Refuse(rename.option,
             "table " + Quoted(rename.table) + " already carries a column " + Quoted(rename.to));
    }
    // The lookup creates the table's entry when it is the first rename there; the assignment below
    // fills it.
    if (choices.column_renames[rename.table].contains(rename.from)) {
      Refuse(rename.option, "column " + Quoted(rename.from) + " is renamed twice");
    }
    if (!targets.insert({rename.table, rename.to}).second) {
      Refuse(rename.option, "two renames carry values into column " + Quoted(rename.to));
    }
    choices.column_renames[rename.table][rename.from] = rename.to;
  }
}

// Only explicit renames conflict with keeping a table. One that a FROM table would fill by its
// name may be kept, and then receives no rows. Naming a table twice changes nothing, as the
// choices hold a set.
void AddKeptTables(const ChoiceOptions& options, const SchemaMap& to, PlanChoices& choices) {
  std::set<std::string> rename_targets;
  for (const auto& entry : choices.table_renames) {
    rename_targets.insert(entry.second);
  }
  for (const KeptTable& kept : options.kept_tables) {
    if (!to.contains(kept.table)) {
      Refuse(kept.option, "the new database has no table " + Quoted(kept.table));
    }
    if (rename_targets.contains(kept.table)) {
      Refuse(kept.option, "table " + Quoted(kept.table) + " is also the target of a rename");
    }
    choices.kept_tables.insert(kept.table);
  }
}

// Whether some FROM table's rows go to TO table `table`.
bool IsFilled(const std::string& table, const SchemaMap& from, const PlanChoices& choices) {
  // Keeping wins over a FROM table that would otherwise go here.
  if (choices.kept_tables.contains(table)) {
    return false;
  }
  for (const auto& entry : from) {
    if (choices.TargetOf(entry.first) == table) {
      return true;
    }
  }
  return false;
}

// Column renames are stored by FROM table while a setting names a TO table, so each FROM table is
// followed to its target before its renames are compared.
bool IsRenameTarget(const std::string& table, const std::string& column, const SchemaMap& from,
                    const PlanChoices& choices) {
  for (const auto& [from_table, renames] : choices.column_renames) {
    if (from.contains(from_table) && choices.TargetOf(from_table) == table) {
      for (const auto& entry : renames) {
        if (entry.second == column) {
          return true;
        }
      }
    }
  }
  return false;
}

void AddColumnSettings(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                       const SchemaRules& to_rules, PlanChoices& choices) {
  for (const ColumnSetting& setting : options.column_settings) {
    const auto table = to.find(setting.table);
    if (table == to.end()) {
      Refuse(setting.option, "the new database has no table " + Quoted(setting.table));
    }
    // An empty name means that TO has no counters table to protect.
    if (!choices.to_counters.table.empty() && setting.table == choices.to_counters.table) {
      Refuse(setting.option, "table " + Quoted(setting.table) +
                                 " holds the database's own counters, which are merged, not set");
    }
    if (IsGenerated(to_rules, setting.table, setting.column)) {
      Refuse(setting.option, "column " + Quoted(setting.column) + " of the new table " +
                                 Quoted(setting.table) +
                                 " is GENERATED: no value can be set in it");
    }
    if (!table->second.contains(setting.column)) {
      Refuse(setting.option, "table " + Quoted(setting.table) +
                                 " of the new database has no column " + Quoted(setting.column));
    }
    if (!IsFilled(setting.table, from, choices)) {
      Refuse(setting.option,
             "nothing of the old database fills table " + Quoted(setting.table) +
                 (choices.kept_tables.contains(setting.table) ? " (it keeps its rows)" : ""));
    }
    // Only a rename onto the column conflicts; a FROM column that merely has the same name is not
    // refused here.
    if (IsRenameTarget(setting.table, setting.column, from, choices)) {
      Refuse(setting.option, "column " + Quoted(setting.column) + " of table " +
                                 Quoted(setting.table) + " is also the target of a rename");
    }
    // Keyed by TO table, unlike the column renames.
    auto& settings = choices.column_settings[setting.table];
    if (settings.contains(setting.column)) {
      Refuse(setting.option, "column " + Quoted(setting.column) + " of table " +
                                 Quoted(setting.table) + " is set twice");
    }
    // The option's text is kept with the expression, so that CheckColumnExpressions can still name
    // it once the options are out of reach.
    settings[setting.column] = {setting.expression, setting.option};
  }
}

// A script that cannot be read would fail only after the copy: it is found
// before anything is deleted.
void AddAfterCopyScripts(const ChoiceOptions& options, PlanChoices& choices) {
  for (const AfterCopyScript& script : options.after_copy) {
    // Cleared so that the message cannot show the error of some earlier call if the failed open
    // sets none.
    errno = 0;
    std::ifstream file(script.path, std::ios::binary);
    if (!file) {
      Refuse(script.option, "cannot read " + Quoted(script.path) + ": " + std::strerror(errno));
    }
    // Only the path is kept, in the order given; a script named twice is listed twice.
    choices.after_copy.push_back(script.path);
  }
}

}  // namespace

// The same expression is checked once for each copy that uses it, against that copy's own FROM
// table, because its columns may exist in one table and not in another.
void CheckColumnExpressions(const ConversionPlan& plan, ConversionEngine& from) {
  for (const TableCopy& copy : plan.copies) {
    for (const ColumnCopy& column : copy.columns) {
      if (column.expression.empty()) {
        continue;
      }
      const std::string reason = from.CheckExpression(copy.from_table, column.expression);
      if (!reason.empty()) {
        // The settings have the plan's TO names as keys, so this lookup relies on every computed
        // column of the plan coming from a column setting.
        Refuse(plan.choices.column_settings.at(copy.to_table).at(column.to).option,
               "the expression does not fit table " + Quoted(copy.from_table) +
                   " of the old database: " + reason);
      }
    }
  }
}

// The order matters. Column renames need the table pairs to find the receiving table; pairing
// stored column names needs the column renames and the kept tables; settings need all of these to
// tell whether a table is filled and a column still free. The name rule and counters tables go in
// first, as the steps read them from the choices.
PlanChoices CheckChoices(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                         const SchemaRules& to_rules, const NameRule& to_names,
                         const CounterTable& from_counters, const CounterTable& to_counters) {
  PlanChoices choices;
  choices.to_names = to_names;
  choices.from_counters = from_counters;
  choices.to_counters = to_counters;
  AddTableRenames(options, from, to, choices);
  AddStoredTableNames(from, to, choices);
  AddColumnRenames(options, from, to, to_rules, choices);
  AddKeptTables(options, to, choices);
  AddStoredColumnNames(from, to, to_rules, choices);
  AddColumnSettings(options, from, to, to_rules, choices);
  AddAfterCopyScripts(options, choices);
  return choices;
}
