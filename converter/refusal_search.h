// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// The search for the rows of FROM that TO's rules refuse. A refused row does
// not end the copy at once: its batch, taken back to its savepoint by the
// table's move (table_move.h), is written again one row at a time, so that
// each refused row is listed (refused_rows.h) and skipped and the others
// stay; the rest of the table goes on in batches. The search ends when it
// has found more than RefusedRows::kListed rows, when a refusal has ended
// TO's transaction itself, or when the copy has read every table; the
// rows found then fail the whole conversion with the banner that lists them.

#ifndef VARNOK_CONVERTER_REFUSAL_SEARCH_H_
#define VARNOK_CONVERTER_REFUSAL_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "converter/batch_source.h"
#include "converter/copy_failures.h"
#include "converter/copy_source.h"
#include "converter/plan.h"
#include "converter/refused_rows.h"
#include "engine/engine.h"

namespace copy_detail {

class RefusalSearch {
 public:
  // `to`, `source` and `failures` outlive the search.
  RefusalSearch(ConversionEngine& to, CopySource& source, const CopyFailures& failures)
      : to_(to), source_(source), failures_(failures) {}

  // The refused rows found so far, over every table.
  std::size_t Found() const { return refused_.size(); }
  // Whether the search is over (RefusedRows::SearchOver).
  bool Over() const { return refused_.SearchOver(); }

  // A row refused outside the search (by an index built after the rows).
  void Add(const std::string& from_table, const std::string& to_table, RowName row,
           const std::string& reason) {
    refused_.Add(from_table, to_table, std::move(row), reason);
  }

  // Writes the next `count` rows of `named` (the rows from `first` on of the
  // table's scan) one at a time: a refused row is listed, and leaves nothing
  // of itself (RowWriter::WriteOne), the others stay. Returns the rows read.
  // Throws RowRefused when the search is over.
  int64_t WriteEachRow(const TableCopy& copy, NamedRows& named, RowWriter& writer, int64_t first,
                       int64_t count);

  // The batch of `batch` rows from `first` on of the table's scan was
  // refused and taken back: writes it again row by row (WriteEachRow), and
  // makes `source` read the rest of the table's `total` rows, named, from
  // the next batch on. Returns the rows read.
  int64_t SearchBatch(const TableCopy& copy, BatchSource& source, int64_t first, int64_t batch,
                      int64_t total);

  // A refusal of the group of `rows` rows from `position` on of the table's
  // scan ended TO's transaction itself (a conflict clause or a trigger that
  // rolls back, where the engine could not tell beforehand): the row is named
  // when the group is one row, else the group is, and the search ends.
  [[noreturn]] void ThrowLostWrite(const TableCopy& copy, int64_t position, int64_t rows,
                                   const std::string& reason);

  // The search is over: the banner lists what it found, as RowRefused.
  [[noreturn]] void ThrowFound() const;

 private:
  ConversionEngine& to_;
  CopySource& source_;
  const CopyFailures& failures_;
  RefusedRows refused_;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_REFUSAL_SEARCH_H_
