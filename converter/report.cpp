/*
 * Prints the parts of a conversion plan that the operator should know as warnings, and only reads
 * the plan. Small helpers each walk one part of it: the FROM tables, the operator's choices, the
 * column copies or the truncation steps. ReportSchemaDifferences runs most of them in a fixed
 * order, while triggers, rows to delete and unfillable columns have entry points of their own. A
 * helper with nothing to tell prints nothing, headings and totals included. WhyStored words the
 * database's reason for a changed name, both for names that TO lacks and for names that were
 * matched in their stored form.
 */
#include "converter/report.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/stored_names.h"

namespace {

// Why TO's database stores a name as it does, as the report says it:
// "PostgreSQL folds unquoted names to lower case", "MariaDB finds these
// names whatever their letter case".
std::string WhyStored(const NameRule& rule, NameChange change) {
  // The two reasons are independent and can be joined: with a longest name of 63 bytes, a folded
  // and cut name gives "PostgreSQL folds unquoted names to lower case and keeps only the first 63
  // bytes of a name". With neither flag set, the database's name comes back alone.
  std::string why = rule.database;
  if (change.folded) {
    why += rule.folds_unquoted_to_lower_case ? " folds unquoted names to lower case"
                                             : " finds these names whatever their letter case";
  }
  if (change.folded && change.cut) {
    why += " and";
  }
  if (change.cut) {
    why += " keeps only the first " + std::to_string(rule.longest_name) + " bytes of a name";
  }
  return why;
}

// A name that TO lacks, with the name TO's database would store for it when
// that is shorter: TO may lack it for that reason alone.
void ReportMissingName(const NameRule& rule, const std::string& name,
                       ConversionReporter& reporter) {
  const std::string stored = StoredQuoted(rule, name);
  if (stored == name) {
    reporter.WarningF("\t%s", name.c_str());
  } else {
    // Reached only when the two names differ, so that ChangeOf has a change to explain.
    reporter.WarningF("\t%s (%s: '%s')", name.c_str(),
                      WhyStored(rule, ChangeOf(name, stored)).c_str(), stored.c_str());
  }
}

void ReportMissingTables(const ConversionPlan& plan, ConversionReporter& reporter) {
  // Set once the heading is out: it is printed before the first missing table, and not at all when
  // there is none.
  bool headed = false;
  for (const SourceTable& source : plan.sources) {
    // An empty target means that no TO table takes the rows. The table that holds the
    // AUTOINCREMENT counters is not listed as lost even then, since its counters are the subject
    // of ReportCountersInSequences.
    if (!source.target.empty() || source.counters_in_sequences) {
      continue;
    }
    if (!headed) {
      reporter.WarningF(
          "The following tables do not exist in the new database and will not be transferred:");
      headed = true;
    }
    ReportMissingName(plan.choices.to_names, source.name, reporter);
  }
}

// Only when a counter belongs to a table that is carried: the others set
// nothing.
void ReportCountersInSequences(const ConversionPlan& plan, ConversionReporter& reporter) {
  if (plan.counter_floors.empty()) {
    return;
  }
  for (const SourceTable& source : plan.sources) {
    if (source.counters_in_sequences) {
      reporter.WarningF(
          "The AUTOINCREMENT counters of the old database (table '%s') will set where the new "
          "tables' ids continue",
          source.name.c_str());
    }
  }
}

void ReportMissingColumns(const ConversionPlan& plan, ConversionReporter& reporter) {
  for (const SourceTable& source : plan.sources) {
    // The heading names the target table, so each table with missing columns gets its own, unlike
    // the single heading of ReportMissingTables.
    if (source.columns_without_place.empty()) {
      continue;
    }
    reporter.WarningF(
        "The following columns do not exist in the new table '%s' and will not be transferred:",
        source.target.c_str());
    for (const std::string& column : source.columns_without_place) {
      ReportMissingName(plan.choices.to_names, column, reporter);
    }
  }
}

// What TO's database did to the names of `source` and of its columns that
// the copy goes by; nothing when the copy goes by FROM's own names.
std::optional<NameChange> StoredNamesChange(const PlanChoices& choices, const SourceTable& source) {
  // An empty optional and a NameChange with no flag set mean different things: ReportStoredNames
  // prints no line for the first, but does for the second.
  std::optional<NameChange> change;
  // Only a table listed in stored_table_names counts here. A target that differs because the
  // operator renamed the table is not the database's doing, and ReportChoices prints it.
  if (choices.stored_table_names.contains(source.name)) {
    change = ChangeOf(source.name, source.target);
  }
  const auto columns = choices.stored_column_names.find(source.name);
  if (columns == choices.stored_column_names.end()) {
    return change;
  }
  // Starts from the table's own change, if it has one, and adds the flags of every listed column.
  // A table name that was folded and one column name that was cut give both flags, and so one
  // reason that covers both.
  NameChange all = change.value_or(NameChange());
  for (const auto& [from_column, to_column] : columns->second) {
    const NameChange column = ChangeOf(from_column, to_column);
    all.folded = all.folded || column.folded;
    all.cut = all.cut || column.cut;
  }
  return all;
}

// One line per FROM table whose name, or some of whose columns' names, TO
// stores otherwise than FROM spells them: the operator sees the matches
// that no option of theirs asked for.
void ReportStoredNames(const ConversionPlan& plan, ConversionReporter& reporter) {
  const PlanChoices& choices = plan.choices;
  for (const SourceTable& source : plan.sources) {
    // No rows of this table are carried when it has no target or its target keeps its own rows, so
    // a line saying "is carried into" would be false.
    if (source.target.empty() || source.target_kept) {
      continue;
    }
    const std::optional<NameChange> change = StoredNamesChange(choices, source);
    if (!change) {
      continue;
    }
    const std::string why = WhyStored(choices.to_names, *change);
    // When both the table's name and some of its columns' names were changed, only the table's
    // line is printed; its reason already takes in the columns' changes.
    if (choices.stored_table_names.contains(source.name)) {
      reporter.WarningF("Table '%s' is carried into '%s': %s", source.name.c_str(),
                        source.target.c_str(), why.c_str());
    } else {
      reporter.WarningF(
          "Columns of table '%s' are carried into '%s' under the names stored for "
          "them: %s",
          source.name.c_str(), source.target.c_str(), why.c_str());
    }
  }
}

void ReportGeneratedTargets(const ConversionPlan& plan, ConversionReporter& reporter) {
  for (const SourceTable& source : plan.sources) {
    // Each line names both columns and the new table, so these lines need no heading.
    for (const ColumnCopy& column : source.generated_targets) {
      reporter.WarningF(
          "Column '%s' of the new table '%s' is GENERATED: the values of the old column '%s' "
          "will not be transferred",
          column.to.c_str(), source.target.c_str(), column.from.c_str());
    }
  }
}

// Prints the choices as they were given, without looking at the plan's sources or copies. Renames
// come first, tables before columns, then the kept tables.
void ReportChoices(const PlanChoices& choices, ConversionReporter& reporter) {
  for (const auto& [from_table, to_table] : choices.table_renames) {
    reporter.WarningF("Table '%s' will be carried into '%s'", from_table.c_str(), to_table.c_str());
  }
  for (const auto& [table, columns] : choices.column_renames) {
    for (const auto& [from_column, to_column] : columns) {
      reporter.WarningF("Column '%s' of table '%s' will be carried into '%s'", from_column.c_str(),
                        table.c_str(), to_column.c_str());
    }
  }
  for (const std::string& table : choices.kept_tables) {
    reporter.WarningF("Table '%s' keeps its rows and receives none from the old database",
                      table.c_str());
  }
}

void ReportColumnSettings(const ConversionPlan& plan, ConversionReporter& reporter) {
  for (const TableCopy& copy : plan.copies) {
    for (const ColumnCopy& column : copy.columns) {
      // An empty expression marks a column that is simply copied, which needs no warning.
      if (column.expression.empty()) {
        continue;
      }
      // An empty `replaces` means that no old column loses its place to the expression, so the
      // line names none.
      if (column.replaces.empty()) {
        reporter.WarningF("Column '%s' of table '%s' will be set to %s", column.to.c_str(),
                          copy.to_table.c_str(), column.expression.c_str());
      } else {
        reporter.WarningF(
            "Column '%s' of table '%s' will be set to %s, in place of the old column '%s'",
            column.to.c_str(), copy.to_table.c_str(), column.expression.c_str(),
            column.replaces.c_str());
      }
    }
  }
}

void ReportAfterCopy(const PlanChoices& choices, ConversionReporter& reporter) {
  // The scripts are printed in the order of the list, which is the order report.h promises to the
  // operator.
  for (const std::string& script : choices.after_copy) {
    reporter.WarningF("After the copy, %s will run", script.c_str());
  }
}

// Rows that the install script wrote and the copy replaces: often a version
// stamp, which the application reads to decide what to upgrade next.
void ReportReplacedSeedRows(const ConversionPlan& plan, ConversionReporter& reporter) {
  for (const TruncationStep& step : plan.truncation) {
    // A table that keeps its rows also keeps those of the install script, so nothing is replaced
    // there.
    if (step.seeded_rows > 0 && !step.keep_rows) {
      // The whole sentence is chosen by the count, because the noun and the later pronoun both
      // depend on it ("row ... it", "rows ... them"). Both formats must take the same arguments in
      // the same order: the count, then the table.
      reporter.WarningF(step.seeded_rows == 1
                            ? "The install script put %lld row into table '%s'; the rows of the "
                              "old database will replace it"
                            : "The install script put %lld rows into table '%s'; the rows of the "
                              "old database will replace them",
                        static_cast<long long>(step.seeded_rows), step.table.c_str());
    }
  }
}

}  // namespace

void ReportSchemaDifferences(const ConversionPlan& plan, ConversionReporter& reporter) {
  // The order of these calls is the order in which the operator reads the report, and report.h
  // describes it; moving a call means changing that description too.
  ReportMissingTables(plan, reporter);
  ReportCountersInSequences(plan, reporter);
  ReportStoredNames(plan, reporter);
  ReportMissingColumns(plan, reporter);
  ReportGeneratedTargets(plan, reporter);
  ReportChoices(plan.choices, reporter);
  ReportColumnSettings(plan, reporter);
  ReportAfterCopy(plan.choices, reporter);
  ReportReplacedSeedRows(plan, reporter);
}

// A table that keeps its rows is neither emptied nor filled: its triggers
// do not run.
void ReportTriggers(const ConversionPlan& plan, ConversionReporter& reporter) {
  for (const TruncationStep& step : plan.truncation) {
    // The row count is not asked, unlike in ReportRowsToDelete: the triggers of an empty table
    // still run for the rows copied into it.
    if (step.has_triggers && !step.keep_rows) {
      reporter.WarningF(
          "Table '%s' of the TO database has triggers; they will run for each row the "
          "conversion deletes from it or copies into it",
          step.table.c_str());
    }
  }
}

void ReportRowsToDelete(const ConversionPlan& plan, ConversionReporter& reporter) {
  int64_t total = 0;
  for (const TruncationStep& step : plan.truncation) {
    // Skipped tables add nothing to the total, so it is the sum of the lines printed. Tables of 3,
    // 0 and 1 rows, and a kept one of 9, give two lines and then "In all 4 rows".
    if (step.keep_rows || step.rows <= 0) {
      continue;
    }
    const long long count = step.rows;
    reporter.WarningF(count == 1
                          ? "Table '%s' of the TO database holds %lld row; it will be DELETED"
                          : "Table '%s' of the TO database holds %lld rows; they will be DELETED",
                      step.table.c_str(), count);
    total += count;
  }
  if (total > 0) {
    // The cast matches %lld on platforms where int64_t is long and not long long.
    reporter.WarningF(total == 1 ? "In all %lld row of the TO database will be DELETED"
                                 : "In all %lld rows of the TO database will be DELETED",
                      static_cast<long long>(total));
  }
}

void ReportUnfillableColumns(const std::vector<UnfillableColumn>& columns,
                             ConversionReporter& reporter) {
  for (const UnfillableColumn& column : columns) {
    // Worded apart from the main sentence because the singular changes more than the noun: "its 1
    // row" against "each of its 5 rows".
    const std::string rows =
        column.from_rows == 1
            ? "its 1 row would be refused"
            : "each of its " + std::to_string(column.from_rows) + " rows would be refused";
    // The two suggested options go by different tables: --rename-column takes the old table's name
    // and --set-column the new one's. For users copied into accounts and column level, they read
    // "users.OLD=level" and "accounts.level=EXPRESSION". OLD and EXPRESSION are printed as they
    // stand, for the operator to fill in.
    reporter.WarningF(
        "Column '%s' of the new table '%s' is NOT NULL without a default, and the old table '%s' "
        "has no column for it: %s. Give the column a default in the new schema, carry an old "
        "column into it with --rename-column %s.OLD=%s, or fill it with --set-column "
        "%s.%s=EXPRESSION",
        column.column.c_str(), column.to_table.c_str(), column.from_table.c_str(), rows.c_str(),
        column.from_table.c_str(), column.column.c_str(), column.to_table.c_str(),
        column.column.c_str());
  }
}
