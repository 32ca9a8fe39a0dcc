// The operator's renames and kept tables, checked against the two schemas
// before the confirmation, so that a mistyped name stops the run before
// anything is deleted.

#ifndef VARNOK_CONVERTER_CHOICES_H_
#define VARNOK_CONVERTER_CHOICES_H_

#include <stdexcept>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "engine/schema.h"

class ConversionEngine;

// `option` is each option as it was given, for the messages that name it, e.g.
// "--rename-table items=inventory" or "--keep-table=version".
struct TableRename {
  std::string from;
  std::string to;
  std::string option;
};
struct ColumnRename {
  std::string table;  // the table's name in FROM
  std::string from;
  std::string to;
  std::string option;
};
struct KeptTable {
  std::string table;
  std::string option;
};
// TO column `column` of TO table `table` receives `expression`, an SQL
// expression over the FROM row that fills the table.
struct ColumnSetting {
  std::string table;
  std::string column;
  std::string expression;
  std::string option;
};
// An SQL script run on TO after the copy, inside its transaction.
struct AfterCopyScript {
  std::string path;
  std::string option;
};

// The operator's renames, kept tables, column settings and after-copy
// scripts, in the order given.
struct ChoiceOptions {
  std::vector<TableRename> table_renames{};
  std::vector<ColumnRename> column_renames{};
  std::vector<KeptTable> kept_tables{};
  std::vector<ColumnSetting> column_settings{};
  std::vector<AfterCopyScript> after_copy{};
};

// An option that does not fit the schemas. The message starts with the option
// as the operator gave it.
class ChoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The renames and kept tables of `options` as plan choices. Throws
// ChoiceError for:
//   - a renamed table that FROM lacks, or a target that TO lacks;
//   - a table renamed twice, or two renames onto one target;
//   - a renamed column whose table or column FROM lacks, or whose target
//     column the receiving TO table lacks or computes itself (GENERATED, in
//     `to_rules`);
//   - a column renamed onto a name that the FROM table already has (both
//     would fill one TO column), or two renames onto one column;
//   - a kept table that TO lacks, or that a rename fills;
//   - a set column whose table TO lacks, or that nothing of FROM fills (no
//     FROM table goes to it, or it keeps its rows), or is TO's counters table
//     (`to_counters`);
//     whose column that table lacks or computes itself; that is set twice,
//     or that a column rename also fills;
//   - an after-copy script that cannot be read.
// A FROM table or column that TO lacks as it is spelt, and that no option
// carries elsewhere, fills the TO table or column that `to_names` (TO's
// NameRule) stores its name as, when exactly one such exists and nothing
// else fills it (PlanChoices::stored_table_names); the options name
// tables and columns as each database spells them. The counters tables are
// kept in the choices for the plan (PlanChoices::from_counters). seeded_rows
// is left empty: the install step fills it in. The expressions are checked against
// FROM once the plan says which table each one reads
// (CheckColumnExpressions).
PlanChoices CheckChoices(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                         const SchemaRules& to_rules = {}, const NameRule& to_names = {},
                         const CounterTable& from_counters = {},
                         const CounterTable& to_counters = {});

// Throws ChoiceError, naming the option and the FROM table, for the first
// computed column of `plan` whose expression cannot be evaluated on the rows
// of the FROM table it reads (see ConversionEngine::CheckExpression). Reads
// nothing but FROM's schema; runs nothing.
void CheckColumnExpressions(const ConversionPlan& plan, ConversionEngine& from);

#endif  // VARNOK_CONVERTER_CHOICES_H_
