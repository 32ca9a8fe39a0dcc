// The shapes of data the benchmark converts: for each, how its old database
// is generated, the install script of TO, and what the conversion is asked to
// do beyond copying (column settings). The runner turns a shape into the
// tool's command line and the shell's reference script; the report names
// rows by the shape's name.
//
// A shape is run at each of the requested sizes. Most make `size` rows; a
// shape with a natural size (a fixed count of tables, documents or blobs)
// reaches it at kNaturalSizeAt and is scaled down in proportion below that,
// so that a smoke run stays small; above it, it stays at its natural size.
// (many-tables scales its count of tables, not their rows: its install
// script costs the shell one sync per table, whatever the rows.)

#ifndef VARNOK_BENCH_SHAPES_H_
#define VARNOK_BENCH_SHAPES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

class SqliteFile;

// The size at and above which a shape with a natural size has it.
constexpr int64_t kNaturalSizeAt = 500'000;

// TO column `column` of `table` gets `expression`, computed from FROM's row
// (the tool's --set-column TABLE.COLUMN=EXPRESSION).
struct ColumnSetting {
  std::string table;
  std::string column;
  std::string expression;
};

// The schema of a shape's old database, split where the rows go in (the
// indexes are built once they are, with one sort each), and TO's install
// script.
struct ShapeSchema {
  std::string from_tables;
  std::string from_indexes;
  std::string install;
};

struct Shape {
  std::string name;
  // One line for --help: what the data is and how it scales.
  std::string description;
  // Name of the generated data; shapes that differ only in how they are
  // converted share it, and with it the cached file.
  std::string dataset;
  // Bump whenever the schema or the generated contents change, so that files
  // of an earlier generator are not mistaken for current ones.
  int generator_version = 1;
  bool in_default = true;
  // FROM's schema and the install script are the same text, so the shell's
  // reference is SELECT * per table: the path that lets SQLite carry pages.
  bool unchanged = true;
  // VACUUM INTO of FROM is timed as a third reference.
  bool times_vacuum_into = false;
  // TO is a PostgreSQL database of the benchmark's own server, its schema
  // `install` in PostgreSQL's dialect, and the references are those of
  // bench/postgres_runner.h instead of the shell's.
  bool to_postgres = false;
  // TO is a MariaDB database of the benchmark's own server, its schema
  // `install` in MariaDB's dialect, and the references are those of
  // bench/mariadb_runner.h.
  bool to_mariadb = false;
  // 0: the generator makes `size` units; otherwise the units at kNaturalSizeAt.
  int64_t natural_units = 0;
  // What a unit is ("rows", "documents", ...), for the progress lines.
  std::string unit;
  // The schema for a unit count: only a shape whose unit is a table depends
  // on it.
  std::function<ShapeSchema(int64_t units)> schema;
  void (*fill)(SqliteFile& db, int64_t units) = nullptr;
  std::vector<ColumnSetting> column_settings;

  // The units the generator makes for a requested size (at least one).
  int64_t UnitsFor(int64_t size) const;
};

// Every shape, in the order of the report.
const std::vector<Shape>& AllShapes();

// The shapes named in `list` (comma-separated), in the order given; an empty
// list means the default ones. An unknown name throws std::invalid_argument
// naming the known ones.
std::vector<const Shape*> SelectShapes(const std::string& list);

}  // namespace bench

#endif  // VARNOK_BENCH_SHAPES_H_
