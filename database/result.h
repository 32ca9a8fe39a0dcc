// The result model of Database::RawQuery and Database::Query: the rows of an
// SQL text, each a map from column name to the value's text.

#ifndef VARNOK_DATABASE_RESULT_H_
#define VARNOK_DATABASE_RESULT_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "util/variant.h"

// One result row: column name -> cell. Every cell holds SQLite's text for the
// value; NULL reads as the empty text. Of two same-named columns the first
// wins. A name the row lacks, looked up with [], is added as a default Variant.
using Database_Row = std::unordered_map<std::string, Variant>;
// The rows in the order SQLite delivered them; independent of the connection.
using Database_Result = std::vector<Database_Row>;

#endif  // VARNOK_DATABASE_RESULT_H_
