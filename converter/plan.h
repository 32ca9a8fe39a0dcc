// What one conversion will do to TO, decided before the operator confirms:
// which TO tables are emptied and which keep their rows, and which FROM table
// fills which TO table through which columns. The driver builds the plan from
// the two schemas (and the operator's renames and kept tables); the writing
// stages carry it out and decide nothing themselves.
//
// Names are byte strings, matched byte for byte. Every list keeps the order in
// which the transcript mentions its entries.

#ifndef VARNOK_CONVERTER_PLAN_H_
#define VARNOK_CONVERTER_PLAN_H_

#include <map>
#include <string>
#include <vector>

// One TO table in the truncation: emptied, or left with the rows it has.
struct TruncationStep {
  std::string table;
  bool keep_rows = false;
};

// One FROM column and the TO column that receives its values.
struct ColumnCopy {
  std::string from;
  std::string to;
};

// The rows of one FROM table and where they go. `columns` is never empty and
// follows the FROM table's column order.
struct TableCopy {
  std::string from_table;
  std::string to_table;
  std::vector<ColumnCopy> columns;
};

struct ConversionPlan {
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
};

#endif  // VARNOK_CONVERTER_PLAN_H_
