// How one value of FROM (an SQLite storage class) becomes the text of a
// PostgreSQL column in COPY's text format, exact wherever an exact form
// exists. Text format, not binary: TEXT must reach each column through the
// type's own input function (dates, JSON, UUIDs, arrays, domains... parsed by
// the server as it parses them), which binary COPY bypasses; every other
// class has an exact text form, so nothing is lost by it.
//
//   NULL    -> NULL, into every column.
//   INTEGER -> boolean: 0 and 1 only; bytea: refused; every other type: its
//              decimal text (the server checks an integer type's range).
//   REAL    -> the shortest decimal that reads back as the same double (so
//              float8 gets it bit for bit, numeric its shortest exact
//              decimal), Infinity, -Infinity and NaN by their names; into an
//              integer type an integral value as an integer (the server
//              refuses a fraction); boolean 0 and 1 only; bytea: refused.
//   TEXT    -> unchanged, through the type's input function; a zero byte is
//              refused (PostgreSQL stores none in text).
//   BLOB    -> bytea byte for byte; any other type: refused.
// A refusal is a Database_QueryFailed with code Mismatch that says why.

#ifndef VARNOK_POSTGRES_ENGINE_COPY_VALUE_H_
#define VARNOK_POSTGRES_ENGINE_COPY_VALUE_H_

#include <optional>
#include <string>
#include <string_view>

class Database_Statement;

// The families of column types that a value is converted for; every type
// outside them (and a domain over one) is kOther or the family of its base.
enum class ColumnKind { kBoolean, kInteger, kNumeric, kFloat, kText, kBytea, kOther };

// The kind of a type by its base type's OID (a domain's base type, not the
// domain).
ColumnKind KindOfType(unsigned type_oid);

// Whether a value of storage class `storage_class` can ever go into a column
// of `kind` (above: a BLOB only into bytea, a number never into bytea). One
// that can may still be refused for its value (2 into boolean, 'x' into a
// date); one that cannot is refused whatever its value.
bool CanEverTake(ColumnKind kind, int storage_class);

// The text that column `column` of `row` gives a column of `kind`, as the
// type's input function is to read it; std::nullopt for NULL. Throws the
// refusal described above.
std::optional<std::string> ValueText(const Database_Statement& row, int column, ColumnKind kind);

// Appends `text` (or NULL) as one field of COPY's text format: \N for NULL,
// and backslash, tab, line feed and carriage return escaped.
void AppendCopyField(std::string& out, const std::optional<std::string>& text);

// The same field for column `column` of `row`, written straight into `out`:
// exactly AppendCopyField(out, ValueText(row, column, kind)), without a
// string of its own for each value (the row writer's path, millions of
// values). Throws the same refusal, with `out` then holding part of the
// row.
void AppendCopyValue(std::string& out, const Database_Statement& row, int column, ColumnKind kind);

// The value as a message shows it, at most about `limit` bytes: NULL, a
// number, 'text' or x'hex', shortened with "...".
std::string ShownValue(const Database_Statement& row, int column, std::size_t limit = 40);

#endif  // VARNOK_POSTGRES_ENGINE_COPY_VALUE_H_
