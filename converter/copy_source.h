// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// FROM as the copy reads it: on TO's own connection when TO's engine can read
// FROM there (rows then move without leaving the database engine), else on
// FROM's connection; and, for the tables that TO's engine moves itself, the
// transfer that moves them.

#ifndef VARNOK_CONVERTER_COPY_SOURCE_H_
#define VARNOK_CONVERTER_COPY_SOURCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "engine/engine.h"

namespace copy_detail {

// The column lists of a table's copy, one for one: FROM's columns as a scan
// reads them, TO's as a row writer writes them, and FROM's with their
// expressions as a scan that computes some of them reads them.
std::vector<std::string> FromColumns(const TableCopy& copy);
std::vector<std::string> ToColumns(const TableCopy& copy);
std::vector<ScanColumn> ScanColumnsOf(const TableCopy& copy);

class CopySource {
 public:
  // `from` and `to` outlive the source.
  CopySource(ConversionEngine& from, ConversionEngine& to) : from_(from), to_(to) {}

  // Before TO's write transaction begins (TO's engine attaches FROM outside
  // one): reads FROM on TO's connection when TO's engine can.
  void ConnectDirectly() { direct_ = to_.ReadDirectly(from_); }

  // Inside TO's write transaction, before any index is dropped: decides,
  // table by table, how the rows of `copies` will travel. Returns the TO
  // tables that move whole, which move their index entries too, so that
  // their indexes stay.
  std::set<std::string> PlanTransfers(const std::vector<TableCopy>& copies);

  // The transfer that moves the rows of `copy` inside TO's engine, or null
  // when a row writer carries them.
  TableTransfer* TransferOf(const TableCopy& copy) const;

  // FROM is read on TO's connection no longer (outside the transaction).
  void Disconnect() noexcept;

  // The engine that reads FROM for the copy.
  ConversionEngine& Reader() { return direct_ ? *direct_ : from_; }

  // The engine that reads `copy`'s rows: a copy with computed columns is
  // read through FROM's own connection, where its expressions were checked:
  // they can read FROM, never change it. Only a transfer whose expressions
  // read nothing but their row (TO's engine says) computes them on TO's
  // connection.
  ConversionEngine& SourceOf(const TableCopy& copy);

  // The scan of `copy`'s rows, in FROM's columns.
  Database_Statement Scan(const TableCopy& copy);
  // The rows `first` .. `first` + `count` - 1 of that scan, each led by the
  // columns that name it.
  NamedRows ScanNamed(const TableCopy& copy, int64_t first, int64_t count);

  // One read transaction on each connection that reads FROM, over the whole
  // copy: every table is read from the same state of FROM, even if another
  // program writes to it. Ended however the copy ends.
  class Snapshot {
   public:
    explicit Snapshot(CopySource& source);
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

   private:
    class ReadScope {
     public:
      explicit ReadScope(ConversionEngine& engine) : engine_(engine) { engine_.BeginRead(); }
      ~ReadScope() { engine_.EndRead(); }
      ReadScope(const ReadScope&) = delete;
      ReadScope& operator=(const ReadScope&) = delete;

     private:
      ConversionEngine& engine_;
    };
    // Read directly, FROM is read in TO's write transaction; computed
    // columns are read on FROM's own connection: both read.
    ReadScope from_;
    std::optional<ReadScope> direct_;
  };

 private:
  // A table whose catalog cannot be read is left to the row writer, whose
  // reading reports what is wrong with FROM.
  std::unique_ptr<TableTransfer> PlanTransfer(const TableCopy& copy);

  ConversionEngine& from_;
  ConversionEngine& to_;
  std::unique_ptr<ConversionEngine> direct_;
  std::map<const TableCopy*, std::unique_ptr<TableTransfer>> transfers_;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_COPY_SOURCE_H_
