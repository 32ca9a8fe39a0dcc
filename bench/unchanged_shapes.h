// The data of the shapes whose schema the conversion does not change: FROM
// is generated with exactly the schema text that TO's install script holds,
// so every table is one that SQLite could carry over as it stands.
//
// Each shape isolates one thing that costs a copy: narrow rows with indexes
// on random keys, wide text rows, a composite text key without rowid, the
// per-table overhead of thousands of small tables, the upkeep of many
// indexes, a full-text index, an R*Tree, and large blobs.
//
// Each fill function takes the shape's unit count (rows, tables, or
// documents: see each) and the tables already created in `db`; the indexes
// are created after the rows, which builds each with one sort.

#ifndef VARNOK_BENCH_UNCHANGED_SHAPES_H_
#define VARNOK_BENCH_UNCHANGED_SHAPES_H_

#include <cstdint>
#include <string>

namespace bench {

class SqliteFile;

// The schema text of one shape, split where the rows go in.
struct UnchangedSchema {
  std::string tables;
  std::string indexes;

  // The install script: the same text, in the same order.
  std::string Install() const { return tables + indexes; }
};

// One table of narrow rows (four integers and a short text); two non-unique
// indexes on a random integer and a random short text.
UnchangedSchema NarrowIndexedSchema();
void FillNarrowIndexed(SqliteFile& db, int64_t rows);

// One table of rows of twelve texts of 10 to 60 characters.
UnchangedSchema WideTextSchema();
void FillWideText(SqliteFile& db, int64_t rows);

// A WITHOUT ROWID table keyed by two random texts, with two value columns.
UnchangedSchema WithoutRowidSchema();
void FillWithoutRowid(SqliteFile& db, int64_t rows);

// `tables` tables (kManyTables at the natural size), kManyTablesRows rows
// in each.
constexpr int64_t kManyTables = 2000;
constexpr int64_t kManyTablesRows = 500;
UnchangedSchema ManyTablesSchema(int64_t tables);
void FillManyTables(SqliteFile& db, int64_t tables);

// The same tables, smaller and fewer: `tables` tables (kSmallTables at the
// natural size) of kSmallTablesRows rows, where what a copy costs per table
// outweighs what it costs per row.
constexpr int64_t kSmallTables = 1000;
constexpr int64_t kSmallTablesRows = 300;
UnchangedSchema SmallTablesSchema(int64_t tables);
void FillSmallTables(SqliteFile& db, int64_t tables);

// One table with a UNIQUE index on random keys and eight non-unique indexes.
UnchangedSchema ManyIndexesSchema();
void FillManyIndexes(SqliteFile& db, int64_t rows);

// An FTS5 table holding its own content: documents of 50 to 200 words (and
// a title) drawn, skewed toward the common ones, from a few thousand words.
UnchangedSchema FullTextSchema();
void FillFullText(SqliteFile& db, int64_t documents);

// An R*Tree of two-dimensional boxes of random place and size, ids in order.
UnchangedSchema RtreeSchema();
void FillRtree(SqliteFile& db, int64_t rows);

// Rows of a 64 KiB random blob and a short name.
constexpr int64_t kBlobBytes = 64 * 1024;
UnchangedSchema BlobsSchema();
void FillBlobs(SqliteFile& db, int64_t rows);

}  // namespace bench

#endif  // VARNOK_BENCH_UNCHANGED_SHAPES_H_
