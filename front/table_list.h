// The hidden option --list-tables FILE, for the shell's completion of the
// options that take table names (--keep-table, --rename-table,
// --set-column, --rename-column): the tables of an SQLite file as the
// conversion itself reads them, so that completion offers exactly the names
// a conversion would accept.
//
// The file is opened read-only, as FROM is: nothing of it is written or
// created. Each table name goes on a line of its own, written as a name is
// written on the command line (front/command_line.h): bare, or as an SQL
// identifier in double quotes when it holds '.', '=' or '"'. A name holding
// a line break or another control character cannot be typed as one word of
// a line and is left out, and so is the empty name. Nothing else is printed on success.

#ifndef VARNOK_FRONT_TABLE_LIST_H_
#define VARNOK_FRONT_TABLE_LIST_H_

#include <functional>
#include <string>

#include "engine/schema.h"

// How a name is written as the value of a name option.
std::string NameAsWritten(const std::string& name);

// The listing of `schema`'s tables, as printed: a line each, in name order.
std::string TableListing(const SchemaMap& schema);

// Reads the schema of the file at `path` with `read_schema` (which opens it
// read-only) and prints the listing on standard output. Returns the exit status: 0, or 1 after a line
// "varnok-convert: cannot list the tables of 'FILE': <why>" on standard
// error when the file cannot be read as a database (or the listing cannot be
// written).
using SchemaReader = std::function<SchemaMap(const std::string& path)>;
int ListTables(const std::string& path, const SchemaReader& read_schema);

// ListTables with the schema read as the conversion reads FROM (the side
// factory's ReadTablesOfFile). Defined by the driver (front/conversion.cpp).
int ListTablesOf(const std::string& path);

#endif  // VARNOK_FRONT_TABLE_LIST_H_
