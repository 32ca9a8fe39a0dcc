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

// The operator's renames and kept tables, in the order given.
struct ChoiceOptions {
  std::vector<TableRename> table_renames;
  std::vector<ColumnRename> column_renames;
  std::vector<KeptTable> kept_tables;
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
//   - a kept table that TO lacks, or that a rename fills.
// seeded_rows is left empty: the install step fills it in.
PlanChoices CheckChoices(const ChoiceOptions& options, const SchemaMap& from, const SchemaMap& to,
                         const SchemaRules& to_rules = {});

#endif  // VARNOK_CONVERTER_CHOICES_H_
