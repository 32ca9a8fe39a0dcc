/*
 * Builds the catalogue of data shapes the benchmark can run and finds the ones a request names.
 * Small factories fill in the fields common to a family of shapes, and MakeShapes strings their
 * results together, adjusting a few on the way. The catalogue is built once, on first use, and
 * lives until the program ends, so a selection can hand out plain pointers into it. Schemas are
 * held as functions of the unit count, because a shape that counts tables needs a different script
 * at each size.
 */
#include "bench/shapes.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "bench/game_server.h"
#include "bench/hundred_columns.h"
#include "bench/indexed_orders.h"
#include "bench/mariadb_game.h"
#include "bench/postgres_game.h"
#include "bench/unchanged_shapes.h"

namespace bench {

namespace {

using UnchangedSchemaFor = std::function<UnchangedSchema(int64_t units)>;

// A schema that is the same at every unit count.
UnchangedSchemaFor Fixed(UnchangedSchema schema) {
  // The lambda holds its own copy of the schema, so it can be called long after the argument is
  // gone.
  return [schema](int64_t) { return schema; };
}

// Leaves `unchanged` at its default of true and natural_units at 0; a caller whose shape has a
// natural size or another unit sets those afterwards.
Shape Unchanged(std::string name, std::string description, UnchangedSchemaFor schema_for,
                void (*fill)(SqliteFile&, int64_t)) {
  Shape shape;
  // Copied, not moved: the next line still needs the string for the dataset.
  shape.name = name;
  shape.dataset = std::move(name);
  shape.description = std::move(description);
  shape.unit = "rows";
  shape.schema = [schema_for](int64_t units) {
    const UnchangedSchema schema = schema_for(units);
    return ShapeSchema{schema.tables, schema.indexes, schema.Install()};
  };
  shape.fill = fill;
  return shape;
}

Shape Changed() {
  Shape shape;
  shape.name = "changed";
  shape.dataset = "changed";
  shape.description = "5 game-server tables; TO drops a column, adds one, + index";
  shape.unchanged = false;
  shape.unit = "rows";
  shape.schema = [](int64_t) {
    return ShapeSchema{kGameServerTables, kGameServerIndexes, kGameServerInstall};
  };
  shape.fill = FillGameServer;
  return shape;
}

// A shape whose TO schema differs from FROM's: the shell's reference names
// the columns both have.
Shape ChangedShape(std::string name, std::string dataset, std::string description,
                   ShapeSchema schema, void (*fill)(SqliteFile&, int64_t)) {
  Shape shape;
  shape.name = std::move(name);
  // A parameter of its own, unlike in Unchanged: wide-100-changed passes "wide-100" here and so
  // shares that shape's generated data.
  shape.dataset = std::move(dataset);
  shape.description = std::move(description);
  shape.unchanged = false;
  shape.unit = "rows";
  shape.schema = [schema](int64_t) { return schema; };
  shape.fill = fill;
  return shape;
}

// The changed shape again, with two TO columns computed instead of copied:
// a constant for a column FROM lacks, a function of a column FROM has.
Shape SetColumn() {
  // Starting from Changed() keeps the dataset "changed", so both shapes convert the same generated
  // data and differ only in name, description and settings.
  Shape shape = Changed();
  shape.name = "set-column";
  shape.description = "changed, with items.bound=0, accounts.email=upper(email)";
  shape.column_settings = {{"items", "bound", "0"}, {"accounts", "email", "upper(email)"}};
  return shape;
}

// Game-server accounts and characters into the same schema in PostgreSQL.
Shape Postgres() {
  Shape shape;
  shape.name = "postgres";
  shape.dataset = "postgres";
  shape.description = "accounts, characters into PostgreSQL: tool, pipeline, floor";
  shape.unchanged = false;
  shape.to_postgres = true;
  shape.unit = "rows";
  shape.schema = [](int64_t) {
    return ShapeSchema{kPostgresGameFromTables, kPostgresGameFromIndexes, kPostgresGameInstall};
  };
  shape.fill = FillPostgresGame;
  // Version 2 added an enum, a domain with a CHECK, a uuid and a jsonb.
  shape.generator_version = 2;
  return shape;
}

// The postgres shape's tables and values, timestamps as SQLite writes them,
// into the same application's MariaDB schema.
Shape Maria() {
  Shape shape;
  shape.name = "mariadb";
  // FROM's schema is the postgres shape's, but the fill function is another one, so the dataset
  // needs its own name: a shared name would mean a shared cached file.
  shape.dataset = "mariadb";
  shape.description = "accounts, characters into MariaDB: tool, pipeline, floor";
  shape.unchanged = false;
  shape.to_mariadb = true;
  shape.unit = "rows";
  shape.schema = [](int64_t) {
    return ShapeSchema{kPostgresGameFromTables, kPostgresGameFromIndexes, kMariaGameInstall};
  };
  shape.fill = FillMariaGame;
  return shape;
}

// The order of the calls is the order of AllShapes(). A shape that needs more than its factory
// sets is kept in a local, adjusted, then moved in.
std::vector<Shape> MakeShapes() {
  std::vector<Shape> shapes;
  shapes.push_back(Changed());
  shapes.push_back(Unchanged("narrow-indexed", "narrow rows, 2 non-unique indexes on random keys",
                             Fixed(NarrowIndexedSchema()), FillNarrowIndexed));
  shapes.push_back(Unchanged("wide-text", "rows of 12 texts of 10-60 characters",
                             Fixed(WideTextSchema()), FillWideText));
  shapes.push_back(Unchanged("without-rowid", "WITHOUT ROWID, a random two-text primary key",
                             Fixed(WithoutRowidSchema()), FillWithoutRowid));

  // ManyTablesSchema is passed as it is, without Fixed, because its text grows with the unit
  // count, here a number of tables.
  Shape many_tables =
      Unchanged("many-tables",
                std::to_string(kManyTables) + " tables of " + std::to_string(kManyTablesRows) +
                    " rows (size/250 tables below 500k)",
                ManyTablesSchema, FillManyTables);
  // Its files of version 1 counted rows per table, not tables.
  many_tables.generator_version = 2;
  many_tables.natural_units = kManyTables;
  many_tables.unit = "tables";
  shapes.push_back(std::move(many_tables));

  shapes.push_back(Unchanged("many-indexes", "a UNIQUE index on random keys and 8 non-unique ones",
                             Fixed(ManyIndexesSchema()), FillManyIndexes));

  Shape fts5 = Unchanged("fts5", "FTS5: 200k documents (size*2/5 below 500k), + VACUUM INTO",
                         Fixed(FullTextSchema()), FillFullText);
  // At size 100,000 UnitsFor gives 200,000 * 100,000 / 500,000 = 40,000 documents, the size*2/5 of
  // the description.
  fts5.natural_units = 200'000;
  fts5.unit = "documents";
  fts5.times_vacuum_into = true;
  shapes.push_back(std::move(fts5));

  Shape blobs = Unchanged("blobs", "20k rows of 64 KiB random blobs (size/25 below 500k)",
                          Fixed(BlobsSchema()), FillBlobs);
  // Here the ratio is 20,000 / 500,000, or size/25: a size of 50,000 makes 2,000 rows.
  blobs.natural_units = 20'000;
  shapes.push_back(std::move(blobs));

  shapes.push_back(SetColumn());

  shapes.push_back(
      ChangedShape("changed-unique", "changed-unique",
                   "one table; TO drops a column, adds one; a UNIQUE index and 5 others",
                   ShapeSchema{kIndexedOrdersTables, kIndexedOrdersIndexes, kIndexedOrdersInstall},
                   FillIndexedOrders));

  Shape small_tables =
      Unchanged("small-tables",
                std::to_string(kSmallTables) + " tables of " + std::to_string(kSmallTablesRows) +
                    " rows (size/500 tables below 500k)",
                SmallTablesSchema, FillSmallTables);
  small_tables.natural_units = kSmallTables;
  small_tables.unit = "tables";
  shapes.push_back(std::move(small_tables));

  // The next shape names this one's dataset, so both must keep the same FROM tables and the same
  // fill function; a change to one of them alone would break the sharing.
  Shape wide = Unchanged("wide-100", "rows of 100 columns of every storage class",
                         Fixed(UnchangedSchema{HundredColumnsTables(), ""}), FillHundredColumns);
  shapes.push_back(std::move(wide));
  shapes.push_back(ChangedShape(
      "wide-100-changed", "wide-100", "wide-100's rows; TO drops a column and adds one",
      ShapeSchema{HundredColumnsTables(), "", HundredColumnsChangedInstall()}, FillHundredColumns));

  Shape rtree =
      Unchanged("rtree", "an R*Tree of 2-D boxes, + VACUUM INTO", Fixed(RtreeSchema()), FillRtree);
  rtree.times_vacuum_into = true;
  shapes.push_back(std::move(rtree));

  shapes.push_back(Postgres());
  shapes.push_back(Maria());
  return shapes;
}

std::string KnownNames() {
  std::string names;
  for (const Shape& shape : AllShapes()) {
    names += (names.empty() ? "" : ", ") + shape.name;
  }
  return names;
}

}  // namespace

int64_t Shape::UnitsFor(int64_t size) const {
  // Without a natural size the requested size is the unit count.
  if (natural_units == 0) {
    return size;
  }
  if (size >= kNaturalSizeAt) {
    return natural_units;
  }
  // Multiplying first keeps what integer division would drop: 20,000 natural units at size 1,000
  // give 20,000,000 / 500,000 = 40, while dividing first would give 0. At size 10 the quotient is
  // 0, and the max raises it to 1.
  return std::max<int64_t>(1, natural_units * size / kNaturalSizeAt);
}

const std::vector<Shape>& AllShapes() {
  // Initialised on the first call, and not changed afterwards, so references and pointers to the
  // elements stay valid for the rest of the run.
  static const std::vector<Shape> shapes = MakeShapes();
  return shapes;
}

// The pointers lead into the list that AllShapes() owns, so the caller must not delete them. A
// name listed twice is selected twice.
std::vector<const Shape*> SelectShapes(const std::string& list) {
  std::vector<const Shape*> selected;
  if (list.empty()) {
    for (const Shape& shape : AllShapes()) {
      if (shape.in_default) {
        selected.push_back(&shape);
      }
    }
    return selected;
  }
  std::stringstream items(list);
  std::string item;
  // Items are compared exactly as written, spaces included. The empty item in "blobs,,rtree"
  // matches no shape and throws, while a trailing comma adds no item, since getline finds nothing
  // after it.
  while (std::getline(items, item, ',')) {
    const auto& shapes = AllShapes();
    const auto found = std::find_if(shapes.begin(), shapes.end(),
                                    [&](const Shape& shape) { return shape.name == item; });
    if (found == shapes.end()) {
      throw std::invalid_argument("unknown shape '" + item + "'; the shapes are " + KnownNames());
    }
    selected.push_back(&*found);
  }
  if (selected.empty()) {
    throw std::invalid_argument("--shapes needs at least one shape");
  }
  return selected;
}

}  // namespace bench
