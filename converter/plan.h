// What one conversion will do, decided once, before the operator confirms:
// where each FROM table's rows go and through which columns, what of FROM has
// no place, which TO tables are emptied and which keep their rows, what TO
// holds and will lose, and what acts on the rows written. The conversion
// (conversion.h) builds the plan from the two schemas, TO's rules and row
// counts, the operator's choices and FROM's counters; the report, the
// reviews of the sides and the writing stages read it and carry it out, and
// none of them decides anything itself.
//
// Names are byte strings, matched byte for byte: a FROM name finds a TO name
// of another spelling only through the choices (the operator's renames, and
// the names TO's database stored for the ones that TO lacks as they are:
// PlanChoices::stored_table_names). Every list keeps the order in which the
// transcript mentions its entries.

#ifndef VARNOK_CONVERTER_PLAN_H_
#define VARNOK_CONVERTER_PLAN_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/schema.h"

// One TO table in the truncation: emptied, or left with the rows it has.
struct TruncationStep {
  std::string table;
  bool keep_rows = false;
  // The rows the table holds before the run (counted for an existing TO
  // only), and those of them the install script wrote.
  int64_t rows = 0;
  int64_t seeded_rows = 0;
  // TO's triggers on the table run for each row deleted or copied.
  bool has_triggers = false;
};

// One FROM column and the TO column that receives its values; or, when
// `expression` is not empty, the TO column that receives the value of that
// SQL expression over each FROM row (`from` is then empty, and `replaces`
// names the FROM column that would have filled the TO column, if any).
struct ColumnCopy {
  std::string from;
  std::string to;
  std::string expression{};
  std::string replaces{};
};

// The rows of one FROM table and where they go. `columns` is never empty and
// follows the FROM table's column order, the computed columns last, in TO's
// column order.
struct TableCopy {
  std::string from_table;
  std::string to_table;
  std::vector<ColumnCopy> columns;
  // The entry for SQLite's counters (see ConversionPlan::copies): no rows are
  // copied for it.
  bool counters = false;
  // The TO columns that every row must fill and that no column of the copy
  // fills: each copied row would be refused.
  std::vector<std::string> unfilled_required;
};

// Whether `copy` is the counters' entry rather than a table of rows.
inline bool IsCounterCopy(const TableCopy& copy) {
  return copy.counters;
}

// Whether some of `copy`'s values are computed from FROM's row (--set-column):
// such a table is read through FROM's own connection, where the expressions
// were checked, never moved as it is stored.
bool HasComputedColumns(const TableCopy& copy);

// What becomes of one FROM table.
struct SourceTable {
  std::string name;
  // The TO table its rows are meant for (renamed or of the same name); empty
  // when TO has none: the table is not transferred.
  std::string target;
  // The target keeps its rows and receives none.
  bool target_kept = false;
  // SQLite's counters without a table of theirs in TO, which keeps them in
  // its sequences (PlanChoices::counters_in_sequences).
  bool counters_in_sequences = false;
  // Of a table with a target that is not kept: its columns whose targets the
  // TO table lacks, and those whose targets TO computes itself (GENERATED);
  // neither is transferred.
  std::vector<std::string> columns_without_place;
  std::vector<ColumnCopy> generated_targets;
};

// What the operator and the install step add to the two schemas. Every name
// here has been checked against the schemas before a plan is made (see
// CheckChoices, choices.h): renamed tables and columns exist on both sides
// and no two renames share a target.
struct PlanChoices {
  // FROM table -> the TO table that receives its rows instead of the TO table
  // of the same name.
  std::map<std::string, std::string> table_renames;
  // FROM table -> (FROM column -> the TO column that receives its values).
  std::map<std::string, std::map<std::string, std::string>> column_renames;
  // TO tables that keep the rows they have and receive none from FROM.
  std::set<std::string> kept_tables;
  // Install branch only: TO table -> the rows the install script put into it
  // (tables without rows and sqlite_sequence left out). A seeded table that
  // nothing of FROM fills keeps its rows; one that FROM fills is emptied
  // first, and the report says so.
  std::map<std::string, int64_t> seeded_rows;
  // TO table -> (TO column -> the SQL expression over each FROM row that fills
  // it, in place of any FROM column), and the option that asked for it.
  struct ColumnSetting {
    std::string expression;
    std::string option;
  };
  std::map<std::string, std::map<std::string, ColumnSetting>> column_settings;
  // SQL scripts run on TO after every row and counter is copied, in order,
  // inside the copy's one transaction.
  std::vector<std::string> after_copy;
  // The tables of FROM's and of TO's own counters (their engines say
  // which): a FROM counters table whose rows go into TO's, through the same
  // two columns, is merged as counters, not copied.
  CounterTable from_counters;
  CounterTable to_counters;
  // TO keeps counters in sequences of its own (its engine says so): FROM's
  // counters table sets them when TO has no table of that name.
  bool counters_in_sequences = false;
  // How TO's database stores names (its engine says so), and what that
  // matched: FROM table -> the TO table that TO stores its name as, for a
  // FROM table that TO lacks as it is spelt and that no rename carries
  // elsewhere; FROM table -> (FROM column -> TO column) alike, for the
  // columns of a table with a target that does not keep its rows. The
  // operator's renames, and names that match as they are, come first (see
  // CheckChoices). Empty under the default rule.
  NameRule to_names;
  std::map<std::string, std::string> stored_table_names;
  std::map<std::string, std::map<std::string, std::string>> stored_column_names;

  // The TO table that FROM table `from_table` fills: renamed, stored by TO
  // under another name, or of the same name.
  const std::string& TargetOf(const std::string& from_table) const;
  // The TO column of `to_table`'s FROM column `from_column`, likewise.
  const std::string& TargetColumnOf(const std::string& from_table,
                                    const std::string& from_column) const;
};

struct ConversionPlan {
  // Every FROM table, in FROM's order.
  std::vector<SourceTable> sources;

  // Every TO table, in TO's order. sqlite_sequence, when TO has it and it is
  // not kept, is emptied except for the counters of the tables that keep
  // their rows: those counters belong to those rows.
  std::vector<TruncationStep> truncation;

  // In FROM's order. The entry for sqlite_sequence (from and to both
  // "sqlite_sequence", columns name and seq) is no copy: it marks where the
  // transcript mentions the counters, which are merged after every other
  // table has been copied (see `counters`).
  std::vector<TableCopy> copies;

  // FROM table name -> TO table name, for every FROM table whose rows are
  // copied. FROM's AUTOINCREMENT counter of the key is merged into TO's
  // counter of the value: the larger one wins, so new ids never reuse the
  // ids of rows deleted in FROM.
  std::map<std::string, std::string> counters;

  // The operator's renames and kept tables, as the report names them.
  PlanChoices choices;

  // The new schema declares foreign keys somewhere: they are checked after
  // the copy.
  bool checks_foreign_keys = false;

  // TO table -> the highest id that FROM's AUTOINCREMENT counters gave out
  // for the FROM tables that fill it (see CounterFloors): TO's own counters
  // of those tables continue above it. Set only for a TO that keeps its
  // counters in sequences (PlanChoices::counters_in_sequences); the others
  // merge FROM's counters as rows (`counters`).
  std::map<std::string, int64_t> counter_floors;
};

// The TO tables that FROM's rows fill (counters are no rows), those that the
// conversion empties, and those it leaves with their rows, each by name.
std::set<std::string> FilledTables(const ConversionPlan& plan);
std::set<std::string> EmptiedTables(const ConversionPlan& plan);
std::set<std::string> KeptTables(const ConversionPlan& plan);

// `from_counters` (FROM table -> its counter, ConversionEngine::ReadCounters)
// by the TO table that receives each table's rows (ConversionPlan::counters),
// the largest counter winning where two FROM tables fill one TO table.
std::map<std::string, int64_t> CounterFloors(const ConversionPlan& plan,
                                             const std::map<std::string, int64_t>& from_counters);

// The plan for copying `from` into `to`. A FROM table fills its target (see
// PlanChoices::TargetOf) when TO has that table and does not keep it, through
// the columns whose targets the TO table has; a table without such a column
// fills nothing. Every TO table is in the truncation, kept when the choices
// keep it or when it is seeded and nothing fills it. `to_rules` (TO's rules
// per table, see ConversionEngine::ReadRules) and `to_rows` (TO table -> the rows it holds
// before the run) fill in what the plan says about TO; without them the plan
// knows of no GENERATED or required column, trigger, foreign key or row.
ConversionPlan PlanConversion(const SchemaMap& from, const SchemaMap& to,
                              const PlanChoices& choices, const SchemaRules& to_rules = {},
                              const std::map<std::string, int64_t>& to_rows = {});

// Whether the plan fills no TO table with FROM's rows (counters alone carry
// no records): such a conversion would only empty TO.
bool CopiesNothing(const ConversionPlan& plan);

#endif  // VARNOK_CONVERTER_PLAN_H_
