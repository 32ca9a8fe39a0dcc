#include "converter/choices.h"

#include <set>
#include <string>

namespace {

[[noreturn]] void Refuse(const std::string& option, const std::string& reason) {
  throw ChoiceError(option + ": " + reason);
}

std::string Quoted(const std::string& name) {
  return "'" + name + "'";
}

void AddTableRenames(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                     PlanChoices& choices) {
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

bool IsGenerated(const SchemaRules& rules, const std::string& table, const std::string& column) {
  const auto found = rules.find(table);
  return found != rules.end() && found->second.generated_columns.contains(column);
}

void AddColumnRenames(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                      const SchemaRules& to_rules, PlanChoices& choices) {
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
    if (IsGenerated(to_rules, to_table, rename.to)) {
      Refuse(rename.option, "column " + Quoted(rename.to) + " of the new table " +
                                Quoted(to_table) +
                                " is GENERATED: no value can be carried into it");
    }
    if (target == to.end() || !target->second.contains(rename.to)) {
      Refuse(rename.option, "table " + Quoted(to_table) + " of the new database has no column " +
                                Quoted(rename.to));
    }
    if (rename.to != rename.from && from_table->second.contains(rename.to)) {
      Refuse(rename.option,
             "table " + Quoted(rename.table) + " already carries a column " + Quoted(rename.to));
    }
    if (choices.column_renames[rename.table].contains(rename.from)) {
      Refuse(rename.option, "column " + Quoted(rename.from) + " is renamed twice");
    }
    if (!targets.insert({rename.table, rename.to}).second) {
      Refuse(rename.option, "two renames carry values into column " + Quoted(rename.to));
    }
    choices.column_renames[rename.table][rename.from] = rename.to;
  }
}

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

}  // namespace

PlanChoices CheckChoices(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                         const SchemaRules& to_rules) {
  PlanChoices choices;
  AddTableRenames(options, from, to, choices);
  AddColumnRenames(options, from, to, to_rules, choices);
  AddKeptTables(options, to, choices);
  return choices;
}
