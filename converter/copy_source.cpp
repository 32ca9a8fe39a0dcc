/*
 * Chooses, table by table, which connection reads the rows and whether a transfer moves them.
 * PlanTransfers records its decisions in transfers_, which TransferOf and SourceOf consult later,
 * so planning comes before any scan that depends on them. The map is keyed by the address of each
 * TableCopy: callers must pass the very entries that were planned, since an equal copy would not
 * be found.
 */
#include "converter/copy_source.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/copy_stop.h"

namespace copy_detail {

std::vector<std::string> FromColumns(const TableCopy& copy) {
  std::vector<std::string> names;
  for (const ColumnCopy& column : copy.columns) {
    names.push_back(column.from);
  }
  return names;
}

std::vector<std::string> ToColumns(const TableCopy& copy) {
  std::vector<std::string> names;
  for (const ColumnCopy& column : copy.columns) {
    names.push_back(column.to);
  }
  return names;
}

std::vector<ScanColumn> ScanColumnsOf(const TableCopy& copy) {
  std::vector<ScanColumn> columns;
  for (const ColumnCopy& column : copy.columns) {
    columns.push_back({column.from, column.expression});
  }
  return columns;
}

std::set<std::string> CopySource::PlanTransfers(const std::vector<TableCopy>& copies) {
  std::set<std::string> whole;
  if (!direct_) {
    return whole;
  }
  for (const TableCopy& copy : copies) {
    if (IsCounterCopy(copy)) {
      continue;
    }
    std::unique_ptr<TableTransfer> transfer = PlanTransfer(copy);
    // A transfer that is not whole is kept below as well, but its table is left out of the result.
    if (transfer && transfer->IsWhole()) {
      whole.insert(copy.to_table);
    }
    if (transfer) {
      transfers_[&copy] = std::move(transfer);
    }
  }
  return whole;
}

std::unique_ptr<TableTransfer> CopySource::PlanTransfer(const TableCopy& copy) {
  try {
    return to_.TransferRows(copy.from_table, ScanColumnsOf(copy), copy.to_table, ToColumns(copy));
  } catch (const Database_Exception&) {
    // A stop also surfaces as a database exception; returning null for it would let planning carry
    // on with the next table.
    if (CopyStopRequested()) {
      throw;
    }
    return nullptr;
  }
}

TableTransfer* CopySource::TransferOf(const TableCopy& copy) const {
  const auto transfer = transfers_.find(&copy);
  return transfer == transfers_.end() ? nullptr : transfer->second.get();
}

void CopySource::Disconnect() noexcept {
  // Pointers handed out by TransferOf dangle from here on, and Reader falls back to FROM's own
  // connection.
  transfers_.clear();
  direct_.reset();
}

ConversionEngine& CopySource::SourceOf(const TableCopy& copy) {
  // Only a computed copy without a planned transfer is forced onto from_; a planned one follows
  // Reader.
  return HasComputedColumns(copy) && !transfers_.contains(&copy) ? from_ : Reader();
}

Database_Statement CopySource::Scan(const TableCopy& copy) {
  if (HasComputedColumns(copy)) {
    return SourceOf(copy).ScanComputedRows(copy.from_table, ScanColumnsOf(copy));
  }
  return Reader().ScanRows(copy.from_table, FromColumns(copy));
}

NamedRows CopySource::ScanNamed(const TableCopy& copy, int64_t first, int64_t count) {
  if (HasComputedColumns(copy)) {
    return SourceOf(copy).ScanNamedComputedRows(copy.from_table, ScanColumnsOf(copy), first, count);
  }
  return Reader().ScanNamedRows(copy.from_table, FromColumns(copy), first, count);
}

CopySource::Snapshot::Snapshot(CopySource& source) : from_(source.from_) {
  // The scope refers to the engine that direct_ owns, so a snapshot must end before Disconnect
  // destroys it.
  if (source.direct_) {
    direct_.emplace(*source.direct_);
  }
}

}  // namespace copy_detail
