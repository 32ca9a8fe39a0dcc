// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// Where the batches of a table come from while it is copied in batches: TO's
// engine moving them itself (a transfer), or a row writer fed by a scan of
// FROM, plain or led by the columns that name each row. A refused batch
// turns it into the named scan of the rest of the table (refusal_search.h).

#ifndef VARNOK_CONVERTER_BATCH_SOURCE_H_
#define VARNOK_CONVERTER_BATCH_SOURCE_H_

#include <memory>
#include <optional>

#include "database/statement.h"
#include "engine/engine.h"

namespace copy_detail {

// Exactly one of `transfer`, `rows` and `named` is set; `writer` with
// `rows` and `named`, and kept once made.
struct BatchSource {
  TableTransfer* transfer = nullptr;
  std::optional<Database_Statement> rows;
  std::optional<NamedRows> named;
  std::unique_ptr<RowWriter> writer;
};

// How many columns lead each row of `named` to name it: a row writer's
// columns start after them.
inline int KeyColumns(const NamedRows& named) {
  return static_cast<int>(named.key_names.size());
}

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_BATCH_SOURCE_H_
