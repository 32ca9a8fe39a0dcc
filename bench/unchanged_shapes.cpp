/*
 * Supplies the schemas and rows of shapes whose old and new databases have the same schema. Each
 * shape has one function that returns its CREATE statements and another that inserts into tables
 * that must already exist. The random generators are seeded from the constant kSeed, so the data
 * follows from the order of the draws: adding, removing or moving one changes the values after it,
 * and the shape's generator_version must then go up. The fill functions open no transaction, which
 * leaves that to their caller.
 */
#include "bench/unchanged_shapes.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

size_t Length(Random& random, int64_t shortest, int64_t longest) {
  return static_cast<size_t>(random.Between(shortest, longest));
}

// Steps and resets `insert` once its parameters are bound: one row.
void InsertRow(SqliteStatement& insert) {
  // An INSERT returns no row, so a single step completes it and the false it gives is ignored; a
  // failure throws. The reset clears the bindings, so values do not carry over to the next row.
  insert.Step();
  insert.Reset();
}

}  // namespace

// ---------------------------------------------------------------- narrow-indexed

UnchangedSchema NarrowIndexedSchema() {
  // Only score and tag are indexed. Both get random values, so the order of each index has nothing
  // to do with the order of the rows.
  return {R"sql(
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  score INTEGER NOT NULL,
  at INTEGER NOT NULL,
  tag TEXT NOT NULL
);
)sql",
          R"sql(CREATE INDEX events_by_score ON events(score);
CREATE INDEX events_by_tag ON events(tag);
)sql"};
}

void FillNarrowIndexed(SqliteFile& db, int64_t rows) {
  // The id is left out, so SQLite assigns it: 1 for the first row of an empty table, then one more
  // each time.
  SqliteStatement insert =
      db.Prepare("INSERT INTO events (kind, score, at, tag) VALUES (?, ?, ?, ?)");
  Random random(kSeed);
  int64_t at = 1'500'000'000;
  for (int64_t i = 0; i < rows; ++i) {
    // The step is not negative, so `at` never falls from one row to the next, whereas score jumps
    // about.
    at += random.Between(0, 5);
    insert.BindInt(1, random.Between(0, 15));
    insert.BindInt(2, random.Between(0, 1'000'000'000));
    insert.BindInt(3, at);
    // The length is an argument, so it is drawn before the letters are.
    insert.BindText(4, RandomLetters(random, Length(random, 4, 10)));
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- wide-text

namespace {

// Shared by the schema and the INSERT, which must agree on the columns. Changing it alters the
// generated data, and the shape's description states the number too.
constexpr int kWideColumns = 12;

std::string WideColumnName(int column) {
  // Column 0 is field1 and column 11 is field12.
  return "field" + std::to_string(column + 1);
}

}  // namespace

UnchangedSchema WideTextSchema() {
  // Starts with the id, so each field can bring its own leading comma and none is left over before
  // the closing bracket.
  std::string tables = "\nCREATE TABLE records (\n  id INTEGER PRIMARY KEY";
  for (int column = 0; column < kWideColumns; ++column) {
    tables += ",\n  " + WideColumnName(column) + " TEXT NOT NULL";
  }
  tables += "\n);\n";
  return {tables, ""};
}

void FillWideText(SqliteFile& db, int64_t rows) {
  std::string names;
  std::string marks;
  // Names and marks grow together, one mark for each name; with two columns they would be "field1,
  // field2" and "?, ?".
  for (int column = 0; column < kWideColumns; ++column) {
    names += (column == 0 ? "" : ", ") + WideColumnName(column);
    marks += column == 0 ? "?" : ", ?";
  }
  SqliteStatement insert = db.Prepare("INSERT INTO records (" + names + ") VALUES (" + marks + ")");
  Random random(kSeed);
  for (int64_t i = 0; i < rows; ++i) {
    for (int column = 0; column < kWideColumns; ++column) {
      insert.BindText(column + 1, RandomLetters(random, Length(random, 10, 60)));
    }
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- without-rowid

UnchangedSchema WithoutRowidSchema() {
  // WITHOUT ROWID stores the rows in the primary key's own tree, sorted by realm and then handle.
  // Only ratio may be NULL.
  return {R"sql(
CREATE TABLE balances (
  realm TEXT NOT NULL,
  handle TEXT NOT NULL,
  amount INTEGER NOT NULL,
  ratio REAL,
  PRIMARY KEY (realm, handle)
) WITHOUT ROWID;
)sql",
          ""};
}

void FillWithoutRowid(SqliteFile& db, int64_t rows) {
  SqliteStatement insert =
      db.Prepare("INSERT INTO balances (realm, handle, amount, ratio) VALUES (?, ?, ?, ?)");
  Random random(kSeed);
  for (int64_t i = 0; i < rows; ++i) {
    insert.BindText(1, RandomLetters(random, Length(random, 3, 8)));
    // Mix is a bijection: every handle differs, so every key is unique,
    // and consecutive rows land all over the tree.
    insert.BindText(2, Hex(Mix(kSeed + static_cast<uint64_t>(i))));
    insert.BindInt(3, random.Between(-1'000'000, 1'000'000'000));
    // When the chance fails, parameter 4 stays unbound and is stored as NULL, because InsertRow
    // cleared the previous row's value. That is about one row in five.
    if (random.Chance(0.8)) {
      insert.BindDouble(4, random.Unit());
    }
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- many-tables

namespace {

std::string ManyTableName(int64_t table) {
  char name[32];
  // Table 0 becomes part0001. Four digits are a minimum, not a limit: index 11,999 gives
  // part12000, and the buffer has room for any 64-bit number.
  std::snprintf(name, sizeof name, "part%04lld", static_cast<long long>(table + 1));
  return name;
}

// `tables` tables of `rows` rows each.
void FillTables(SqliteFile& db, int64_t tables, int64_t rows) {
  // One generator runs through all the tables, so they do not repeat each other's rows. With the
  // same row count, a run with fewer tables makes the same first ones.
  Random random(kSeed);
  for (int64_t table = 0; table < tables; ++table) {
    // A table name cannot be a bound parameter, so each table gets its own statement, prepared
    // once and reused for its rows.
    SqliteStatement insert =
        db.Prepare("INSERT INTO " + ManyTableName(table) + " (quantity, label) VALUES (?, ?)");
    for (int64_t i = 0; i < rows; ++i) {
      insert.BindInt(1, random.Between(0, 100'000));
      insert.BindText(2, RandomLetters(random, Length(random, 5, 20)));
      InsertRow(insert);
    }
  }
}

}  // namespace

// The names come from ManyTableName, as in FillTables. The schema must be made for at least as
// many tables as are filled, or preparing an INSERT fails on the first one that does not exist.
UnchangedSchema ManyTablesSchema(int64_t tables) {
  std::string text = "\n";
  for (int64_t table = 0; table < tables; ++table) {
    text += "CREATE TABLE " + ManyTableName(table) +
            " (id INTEGER PRIMARY KEY, quantity INTEGER NOT NULL, label TEXT NOT NULL);\n";
  }
  return {text, ""};
}

void FillManyTables(SqliteFile& db, int64_t tables) {
  FillTables(db, tables, kManyTablesRows);
}

UnchangedSchema SmallTablesSchema(int64_t tables) {
  // The tables look the same in both shapes; what differs is how many there are and how many rows
  // FillSmallTables puts in each.
  return ManyTablesSchema(tables);
}

void FillSmallTables(SqliteFile& db, int64_t tables) {
  FillTables(db, tables, kSmallTablesRows);
}

// ---------------------------------------------------------------- many-indexes

UnchangedSchema ManyIndexesSchema() {
  // The indexes are separate text so that they can be built after the rows are in. A repeated
  // serial would then fail at CREATE UNIQUE INDEX, not at its INSERT.
  return {R"sql(
CREATE TABLE entries (
  id INTEGER PRIMARY KEY,
  serial TEXT NOT NULL,
  category INTEGER NOT NULL,
  region INTEGER NOT NULL,
  weight INTEGER NOT NULL,
  stamp INTEGER NOT NULL,
  code TEXT NOT NULL,
  word TEXT NOT NULL,
  phrase TEXT NOT NULL,
  status TEXT NOT NULL
);
)sql",
          R"sql(CREATE UNIQUE INDEX entries_by_serial ON entries(serial);
CREATE INDEX entries_by_category ON entries(category);
CREATE INDEX entries_by_region ON entries(region);
CREATE INDEX entries_by_weight ON entries(weight);
CREATE INDEX entries_by_stamp ON entries(stamp);
CREATE INDEX entries_by_code ON entries(code);
CREATE INDEX entries_by_word ON entries(word);
CREATE INDEX entries_by_phrase ON entries(phrase);
CREATE INDEX entries_by_status_region ON entries(status, region);
)sql"};
}

void FillManyIndexes(SqliteFile& db, int64_t rows) {
  constexpr std::array<std::string_view, 5> kStatuses = {"new", "open", "held", "closed",
                                                         "archived"};
  SqliteStatement insert = db.Prepare(
      "INSERT INTO entries (serial, category, region, weight, stamp, code, word, phrase, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Random random(kSeed);
  for (int64_t i = 0; i < rows; ++i) {
    // Mix is a bijection: the serials are unique and come in random order.
    insert.BindText(1, Hex(Mix(kSeed ^ static_cast<uint64_t>(i))));
    // The ranges differ widely on purpose of key variety: category has a handful of values, so its
    // index holds long runs of equal keys, while the values of stamp seldom repeat.
    insert.BindInt(2, random.Between(0, 9));
    insert.BindInt(3, random.Between(0, 999));
    insert.BindInt(4, random.Between(0, 1'000'000));
    insert.BindInt(5, random.Between(0, 2'000'000'000'000));
    insert.BindText(6, RandomLetters(random, 3));
    insert.BindText(7, RandomLetters(random, Length(random, 4, 9)));
    insert.BindText(8, RandomLetters(random, Length(random, 12, 30)));
    insert.BindText(9, random.Pick(kStatuses));
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- fts5

namespace {

constexpr size_t kVocabularySize = 4000;

// The size counts the words drawn, not distinct ones: repeats are kept, and short words are likely
// to recur.
std::vector<std::string> Vocabulary() {
  constexpr std::array<std::string_view, 24> kSyllables = {
      "ka", "ro", "vin", "el", "dra", "mo", "th",  "sa", "lir", "go",  "an", "ve",
      "us", "ti", "nor", "ba", "qui", "ze", "fal", "py", "or",  "ien", "cu", "wha"};
  // Another seed than FillFullText uses, so the vocabulary and the documents come from separate
  // sequences.
  Random random(kSeed ^ 0xf75ULL);
  std::vector<std::string> words;
  words.reserve(kVocabularySize);
  for (size_t i = 0; i < kVocabularySize; ++i) {
    std::string word;
    // The number of syllables is drawn once, when the loop starts; drawing ka, ro and vin makes
    // "karovin".
    for (int64_t part = random.Between(1, 4); part > 0; --part) {
      word += random.Pick(kSyllables);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Words of natural text are far from equally common: squaring a uniform
// draw favours the front of the vocabulary, so some terms have long posting
// lists and most have short ones.
std::string Words(Random& random, const std::vector<std::string>& vocabulary, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const double draw = random.Unit();
    // With 4,000 words, a draw of 0.5 gives 0.25 * 4,000 = index 1,000, so half of the draws land
    // in the first quarter of the list. The index stays in range because the draw is expected to
    // be below 1.
    const auto index = static_cast<size_t>(draw * draw * static_cast<double>(vocabulary.size()));
    text += (i == 0 ? "" : " ") + vocabulary[index];
  }
  return text;
}

}  // namespace

UnchangedSchema FullTextSchema() {
  return {"\nCREATE VIRTUAL TABLE documents USING fts5(title, body);\n", ""};
}

void FillFullText(SqliteFile& db, int64_t documents) {
  // Built once and shared by the documents, so the same words come up again across them.
  const std::vector<std::string> vocabulary = Vocabulary();
  SqliteStatement insert = db.Prepare("INSERT INTO documents (title, body) VALUES (?, ?)");
  Random random(kSeed);
  for (int64_t i = 0; i < documents; ++i) {
    insert.BindText(1, Words(random, vocabulary, Length(random, 3, 8)));
    insert.BindText(2, Words(random, vocabulary, Length(random, 50, 200)));
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- rtree

UnchangedSchema RtreeSchema() {
  return {"\nCREATE VIRTUAL TABLE zones USING rtree(id, min_x, max_x, min_y, max_y);\n", ""};
}

void FillRtree(SqliteFile& db, int64_t rows) {
  SqliteStatement insert =
      db.Prepare("INSERT INTO zones (id, min_x, max_x, min_y, max_y) VALUES (?, ?, ?, ?, ?)");
  Random random(kSeed ^ 0x47eeULL);
  for (int64_t i = 0; i < rows; ++i) {
    const double x = random.Unit() * 100'000;
    const double y = random.Unit() * 100'000;
    // Ids are given explicitly and run from 1 without gaps.
    insert.BindInt(1, i + 1);
    insert.BindDouble(2, x);
    // Adding a side that is not negative keeps min at or below max, which the R*Tree module
    // demands: it rejects a box whose min exceeds its max. For x = 20,000 and a draw of 0.5 the
    // box reaches to 20,025.
    insert.BindDouble(3, x + random.Unit() * 50);
    insert.BindDouble(4, y);
    insert.BindDouble(5, y + random.Unit() * 50);
    InsertRow(insert);
  }
}

// ---------------------------------------------------------------- blobs

UnchangedSchema BlobsSchema() {
  return {R"sql(
CREATE TABLE attachments (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  content BLOB NOT NULL
);
)sql",
          ""};
}

void FillBlobs(SqliteFile& db, int64_t rows) {
  SqliteStatement insert = db.Prepare("INSERT INTO attachments (name, content) VALUES (?, ?)");
  Random random(kSeed);
  for (int64_t i = 0; i < rows; ++i) {
    insert.BindText(1, RandomLetters(random, Length(random, 6, 16)) + ".bin");
    // A blob of 64 KiB does not fit on a page of any size SQLite allows, so its content continues
    // on overflow pages. SQLite's copy of the bytes is released when InsertRow clears the
    // bindings, so the copies do not pile up.
    insert.BindBlob(2, RandomBytes(random, kBlobBytes));
    InsertRow(insert);
  }
}

}  // namespace bench
