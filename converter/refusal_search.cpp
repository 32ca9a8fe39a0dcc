#include "converter/refusal_search.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "converter/copy_stop.h"

namespace copy_detail {

namespace {

// How the banner names the current row of `named`, the row at `position` of
// the FROM table's scan: by its rowid, or by the values of its key as SQL
// literals, as the engine leads each row with them.
RowName NameOf(const NamedRows& named, int64_t position) {
  if (named.is_rowid) {
    return {RowName::Kind::kRowid, std::to_string(named.rows.ColumnInt64(0)), ""};
  }
  if (named.key_names.empty()) {
    return {RowName::Kind::kPosition, std::to_string(position + 1), ""};
  }
  RowName name{RowName::Kind::kKey, "", ""};
  for (std::size_t i = 0; i < named.key_names.size(); ++i) {
    if (i > 0) {
      name.key_names += ", ";
      name.value += ", ";
    }
    name.key_names += named.key_names[i];
    name.value += named.rows.ColumnText(static_cast<int>(i));
  }
  return name;
}

}  // namespace

// No savepoint per row: taking one back ends every scan of the connection
// once the write has changed the schema (the dropped indexes), this very
// scan included.
int64_t RefusalSearch::WriteEachRow(const TableCopy& copy, NamedRows& named, RowWriter& writer,
                                    int64_t first, int64_t count) {
  const int key_columns = KeyColumns(named);
  int64_t read = 0;
  for (; read < count && ReadingSource([&] { return named.rows.Step(); }); ++read) {
    ThrowIfStopRequested();
    try {
      writer.WriteOne(named.rows, key_columns);
      continue;
    } catch (const SourceFailure&) {
      throw;
    } catch (const Database_Exception& error) {
      if (CopyStopRequested() || !IsRowRefusal(error)) {
        throw;
      }
      refused_.Add(copy.from_table, copy.to_table, NameOf(named, first + read), error.message());
    }
    if (!to_.InWrite()) {
      refused_.MarkSearchEnded();
      ThrowFound();
    }
    if (refused_.Full()) {
      ThrowFound();
    }
  }
  return read;
}

int64_t RefusalSearch::SearchBatch(const TableCopy& copy, BatchSource& source, int64_t first,
                                   int64_t batch, int64_t total) {
  // Neither a transfer nor a scan can skip what is left of the refused
  // batch: the rest of the table is read anew from the next batch on.
  NamedRows again = ReadingSource([&] { return source_.ScanNamed(copy, first, batch); });
  if (!source.writer) {
    source.writer = to_.WriteRows(copy.to_table, ToColumns(copy));
  }
  const int64_t read = WriteEachRow(copy, again, *source.writer, first, batch);
  source.transfer = nullptr;
  source.rows.reset();
  source.named.emplace(
      ReadingSource([&] { return source_.ScanNamed(copy, first + batch, total - first - batch); }));
  return read;
}

void RefusalSearch::ThrowLostWrite(const TableCopy& copy, int64_t position, int64_t rows,
                                   const std::string& reason) {
  RowName name{RowName::Kind::kAmongPositions,
               std::to_string(position + 1) + " to " + std::to_string(position + rows), ""};
  if (rows == 1) {
    try {
      NamedRows named = source_.ScanNamed(copy, position, 1);
      if (named.rows.Step()) {
        name = NameOf(named, position);
      }
    } catch (const std::exception&) {
      // The group's place still says where the row is.
    }
  }
  refused_.Add(copy.from_table, copy.to_table, name, reason);
  refused_.MarkSearchEnded();
  ThrowFound();
}

void RefusalSearch::ThrowFound() const {
  throw RowRefused(refused_.Describe(failures_.paths().to), Database_ResultCode::Constraint);
}

}  // namespace copy_detail
