// Which way SQLite moves each table, and that every way leaves in TO exactly
// what the row writer (values read and bound one by one) leaves there.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

// How a table went, told from what TransferRows returns: no transfer at all means the row writer,
// a transfer that IsWhole means one move of everything, and any other transfer means batch after
// batch.
enum class Path { kWhole, kRanges, kRowWriter };

// Wraps plain column names for TransferRows. The empty second member means that there is no
// expression and the column is read as it stands.
std::vector<ScanColumn> Scan(const std::vector<std::string>& columns) {
  std::vector<ScanColumn> scan;
  for (const std::string& column : columns) {
    scan.push_back({column, ""});
  }
  return scan;
}

// A failed check then shows a word instead of the number of an enumerator.
const char* NameOf(Path path) {
  switch (path) {
    case Path::kWhole:
      return "whole";
    case Path::kRanges:
      return "ranges";
    case Path::kRowWriter:
      return "row writer";
  }
  return "?";
}

// Rows of every storage class, and rowids with gaps.
const std::string kRows =
    "INSERT INTO t (rowid, id, a, b) VALUES (1, 1, 'one', 1.5), (2, 2, NULL, -0.0), "
    "(5, 3, X'00FF10', 1e308), (6, 4, 'it''s', 9223372036854775807), (9, 5, '', -2), "
    "(10, 6, 'x' || char(0) || 'y', 'text in b');";
// Without PRIMARY KEY, id is an ordinary column and no alias of the rowid, so kRows can store id 3
// at rowid 5.
const std::string kPlain = "CREATE TABLE t (id INTEGER, a TEXT, b REAL);";

// One pair of databases. from_sql makes t and fills it; to_sql only makes TO's tables, so whatever
// t holds there afterwards came through the copy.
struct PathCase {
  const char* name;
  std::string from_sql;
  std::string to_sql;
  Path expected;
};

// gtest builds the test's name from this, so a case's name must be unique and hold only letters,
// digits and underscores.
std::string PrintCase(const testing::TestParamInfo<PathCase>& info) {
  return info.param.name;
}

// Copies one FROM into two equal, empty TO files: by_transfer.sdb by the way the engine picks,
// by_rows.sdb by the row writer, which serves as the reference. Both copies use the same columns_,
// so a difference in the result comes from the way taken.
class TransferPathTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    MakeDatabase(folder_ / "from.sdb", GetParam().from_sql);
    MakeDatabase(folder_ / "by_transfer.sdb", GetParam().to_sql);
    MakeDatabase(folder_ / "by_rows.sdb", GetParam().to_sql);
    from_ = OpenDatabase(folder_ / "from.sdb");
    // Must come after from_ is opened, because Columns() reads FROM's schema through it.
    columns_ = Columns();
  }

  // The columns both tables have, in byte order as the plan pairs them.
  std::vector<std::string> Columns() {
    auto to = OpenDatabase(folder_ / "by_rows.sdb");
    const SchemaMap from_schema = SqliteEngine(*from_).ReadSchema();
    const SchemaMap to_schema = SqliteEngine(*to).ReadSchema();
    std::vector<std::string> both;
    for (const std::string& column : from_schema.at("t")) {
      // A column that only FROM has is dropped here: "gone" in AColumnOnlyFromHas leaves a, b and
      // id.
      if (to_schema.at("t").contains(column)) {
        both.push_back(column);
      }
    }
    return both;
  }

  // Copies t the way the engine chooses and reports which way that was. ReadDirectly comes before
  // BeginWrite, and the engine it returns is kept until after the commit, since both the row count
  // and the fallback scan go through it.
  Path CopyByTransfer() {
    auto to_db = OpenDatabase(folder_ / "by_transfer.sdb");
    SqliteEngine from(*from_);
    SqliteEngine to(*to_db);
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    EXPECT_NE(direct, nullptr);
    to.BeginWrite();
    // Stays as it is when TransferRows returns null; the other two branches overwrite it.
    Path path = Path::kRowWriter;
    {
      std::unique_ptr<TableTransfer> transfer = to.TransferRows("t", Scan(columns_), "t", columns_);
      const int64_t rows = direct->CountStoredRows("t");
      if (transfer == nullptr) {
        Database_Statement scan = direct->ScanRows("t", columns_);
        to.WriteRows("t", columns_)->Write(scan, rows);
      } else if (transfer->IsWhole()) {
        path = Path::kWhole;
        // A whole transfer takes everything in one call, so the count it returns must already be
        // the full number of stored rows.
        EXPECT_EQ(transfer->Move(rows, [](int64_t) {}), rows);
      } else {
        path = Path::kRanges;
        // The loop ends at the first Move that returns 0. For kRows, at rowids 1, 2, 5, 6, 9 and
        // 10, batches of two give 2 + 2 + 2 = 6 and then 0; a batch that came back empty because
        // of a gap would end the loop early and leave the sum short.
        int64_t moved = 0;
        // Batches of two rows: each range starts above the last one moved.
        for (int64_t batch = 0; (batch = transfer->Move(2, [](int64_t) {})) > 0;) {
          moved += batch;
        }
        EXPECT_EQ(moved, rows);
      }
    }
    to.CommitWrite();
    direct.reset();
    return path;
  }

  // Makes the reference copy, with FROM read through its own connection. In the cases that expect
  // the row writer, the two copies therefore differ in how FROM is read: there through the engine
  // from ReadDirectly, here through FROM's engine.
  void CopyByRows() {
    auto to_db = OpenDatabase(folder_ / "by_rows.sdb");
    SqliteEngine from(*from_);
    SqliteEngine to(*to_db);
    to.BeginWrite();
    Database_Statement scan = from.ScanRows("t", columns_);
    to.WriteRows("t", columns_)->Write(scan, from.CountStoredRows("t"));
    to.CommitWrite();
  }

  // Lists t's declared columns in TO's order; SELECT * does not include the rowid.
  Lines Contents(const std::string& file) { return Rows(folder_ / file, "SELECT * FROM t"); }

  TempFolder folder_;
  std::unique_ptr<Database> from_;
  std::vector<std::string> columns_;
};

TEST_P(TransferPathTest, TakesItsPathAndLeavesWhatTheRowWriterLeaves) {
  EXPECT_EQ(NameOf(CopyByTransfer()), NameOf(GetParam().expected));
  CopyByRows();
  EXPECT_EQ(Contents("by_transfer.sdb"), Contents("by_rows.sdb"));
  // Comparing rows reads the table only. The integrity check also finds index entries that are
  // missing or do not match, which matters where an index such as t_a is part of the copy. Text
  // values are listed in quotes, hence 'ok' with its own.
  EXPECT_EQ(Rows(folder_ / "by_transfer.sdb", "PRAGMA integrity_check"), Lines{"'ok'"});
}

const std::string kIndexed = kPlain + "CREATE INDEX t_a ON t (a);";
// The rowids have gaps (3, 7, 8), and three documents make an odd number for batches of two: 2,
// then 1, then 0.
const std::string kDocuments =
    "INSERT INTO t (rowid, a, b) VALUES (3, 'red apples', 'sweet'), (7, 'green pears', 'sour'),"
    " (8, 'red wine', 'dry');";

const std::string kBoxes = "CREATE VIRTUAL TABLE t USING rtree (id, x0, x1, y0, y1, +label);";
const std::string kBoxRows =
    "INSERT INTO t VALUES (4, 0, 1.5, -2, 2, 'a'), (9, 10, 10, 3.25, 7, NULL), "
    "(12, -1e6, 1e6, 0, 0.1, X'00ff');";

INSTANTIATE_TEST_SUITE_P(
    Tables, TransferPathTest,
    testing::Values(
        PathCase{"SameTable", kIndexed + kRows, kIndexed, Path::kWhole},
        PathCase{"FromHasAnExtraIndex", kIndexed + "CREATE INDEX t_b ON t (b);" + kRows, kIndexed,
                 Path::kWhole},
        PathCase{"SameTableWithoutRowid",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b REAL) WITHOUT ROWID;"
                 "INSERT INTO t VALUES (1, 'x', 1.5), (2, NULL, 2);",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b REAL) WITHOUT ROWID;",
                 Path::kWhole},
        PathCase{"OtherCollation", kPlain + kRows,
                 "CREATE TABLE t (id INTEGER, a TEXT COLLATE NOCASE, b REAL);", Path::kRanges},
        PathCase{"OtherAffinity", kPlain + kRows, "CREATE TABLE t (id INTEGER, a TEXT, b TEXT);",
                 Path::kRanges},
        PathCase{"OtherCheck", kPlain + kRows,
                 "CREATE TABLE t (id INTEGER, a TEXT, b REAL CHECK (b IS NOT 7));", Path::kRanges},
        PathCase{"OtherColumnOrder", kPlain + kRows, "CREATE TABLE t (id INTEGER, b REAL, a TEXT);",
                 Path::kRanges},
        PathCase{"OtherDefault", kPlain + kRows,
                 "CREATE TABLE t (id INTEGER, a TEXT DEFAULT 'new', b REAL);", Path::kRanges},
        PathCase{"AnIndexFromLacks", kPlain + kRows, kIndexed, Path::kRanges},
        PathCase{"ATriggerInTo", kPlain + kRows,
                 kPlain + "CREATE TABLE log (n); CREATE TRIGGER t_in AFTER INSERT ON t "
                          "BEGIN INSERT INTO log VALUES (new.id); END;",
                 Path::kRanges},
        PathCase{"AColumnOnlyFromHas", "CREATE TABLE t (id INTEGER, a TEXT, b REAL, gone);" + kRows,
                 kPlain, Path::kRanges},
        PathCase{"OtherWithoutRowid",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b REAL) WITHOUT ROWID;"
                 "INSERT INTO t VALUES (1, 'x', 1.5), (2, NULL, 2);",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT COLLATE NOCASE, b REAL) "
                 "WITHOUT ROWID;",
                 Path::kRowWriter},
        PathCase{"SameFts5", "CREATE VIRTUAL TABLE t USING fts5 (a, b);" + kDocuments,
                 "CREATE VIRTUAL TABLE t USING fts5 (a, b);", Path::kWhole},
        PathCase{"Fts5WrittenOtherwise",
                 "CREATE VIRTUAL TABLE t USING fts5 (a, b, tokenize = 'porter');" + kDocuments,
                 "CREATE VIRTUAL TABLE t USING fts5(a,b,\n  tokenize='porter');", Path::kWhole},
        PathCase{"Fts5WithOtherTokenizer", "CREATE VIRTUAL TABLE t USING fts5 (a, b);" + kDocuments,
                 "CREATE VIRTUAL TABLE t USING fts5 (a, b, tokenize = 'porter');", Path::kRanges},
        PathCase{"Fts5OfAnotherTable",
                 "CREATE TABLE docs (a, b); CREATE VIRTUAL TABLE t USING fts5 (a, b, "
                 "content = 'docs'); INSERT INTO docs (rowid, a, b) VALUES (3, 'red', 'x');"
                 "INSERT INTO t (rowid, a, b) VALUES (3, 'red', 'x');",
                 "CREATE TABLE docs (a, b); CREATE VIRTUAL TABLE t USING fts5 (a, b, "
                 "content = 'docs');",
                 Path::kRanges},
        PathCase{"FtsIntoATable", "CREATE VIRTUAL TABLE t USING fts5 (a, b);" + kDocuments,
                 "CREATE TABLE t (a, b);", Path::kRanges},
        PathCase{"SameRtree", kBoxes + kBoxRows, kBoxes, Path::kWhole},
        PathCase{"RtreeWrittenOtherwise", kBoxes + kBoxRows,
                 "CREATE VIRTUAL TABLE t USING rtree(id,x0,x1,\n y0, y1, +label);", Path::kWhole},
        PathCase{"RtreeOfIntegers", kBoxes + kBoxRows,
                 "CREATE VIRTUAL TABLE t USING rtree_i32 (id, x0, x1, y0, y1, +label);",
                 Path::kRowWriter},
        PathCase{"RtreeWithoutItsAuxiliaryColumn", kBoxes + kBoxRows,
                 "CREATE VIRTUAL TABLE t USING rtree (id, x0, x1, y0, y1);", Path::kRowWriter},
        // Pages of 512 bytes give nodes of 448, the default pages nodes of 1228.
        PathCase{"RtreeOfOtherNodes", "PRAGMA page_size = 512;" + kBoxes + kBoxRows, kBoxes,
                 Path::kRowWriter},
        PathCase{"RtreeIntoATable", kBoxes + kBoxRows,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, x0, x1, y0, y1, label);",
                 Path::kRowWriter}),
    PrintCase);

// ---------------------------------------------------------------- FTS5 carried

// The index comes as FROM built it: TO's FTS5 finds every document, by the
// same rowids, and finds its index sound.
TEST(TransferFts5, TheCarriedIndexAnswersQueriesAndPassesItsCheck) {
  TempFolder folder;
  // The porter tokenizer stores "running" under its stem "run", and prefix = '2' adds an index of
  // two-character prefixes, so the carried index has more in it than plain words.
  const std::string schema =
      "CREATE VIRTUAL TABLE notes USING fts5 (title, body, tokenize = 'porter', prefix = '2');";
  // Makes 3000 documents at rowids 3, 6, up to 9000, then deletes those whose rowid divides by 7.
  // As 3 and 7 share no factor, that is each seventh document: 3000 / 7 gives 428, and 2572
  // remain.
  std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
      " INSERT INTO notes (rowid, title, body) SELECT i * 3, 'note ' || i, "
      "'running words ' || (i % 17) || ' and more ' || hex(i) FROM n;"
      "DELETE FROM notes WHERE rowid % 7 = 0;";
  MakeDatabase(folder / "from.sdb", schema + fill);
  // TO holds documents of its own: the truncation must not leave any of them.
  MakeDatabase(folder / "to.sdb", schema + "INSERT INTO notes VALUES ('own', 'running late');");
  {
    auto from_db = OpenDatabase(folder / "from.sdb");
    auto to_db = OpenDatabase(folder / "to.sdb");
    SqliteEngine from(*from_db);
    SqliteEngine to(*to_db);
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    ASSERT_NE(direct, nullptr);
    to.BeginWrite();
    // Emptying and transferring share one transaction, and the transfer runs inside a savepoint
    // within it, so the whole move has to work at that depth too.
    to.EmptyTable("notes", {});
    to.Savepoint("batch");
    const std::vector<std::string> columns = {"body", "title"};
    std::unique_ptr<TableTransfer> transfer =
        to.TransferRows("notes", Scan(columns), "notes", columns);
    ASSERT_NE(transfer, nullptr);
    // Without this the test could pass on an index that TO built itself from the rows, which is
    // not what it is about.
    ASSERT_TRUE(transfer->IsWhole());
    const int64_t rows = direct->CountStoredRows("notes");
    EXPECT_EQ(transfer->Move(rows, [](int64_t) {}), rows);
    to.ReleaseSavepoint("batch");
    to.CommitWrite();
  }
  const std::string to = folder / "to.sdb";
  const std::string from = folder / "from.sdb";
  // An insert into the column named after the table is an fts5 command and adds no document, so
  // the counts below still hold. It raises an error when the index and the stored text disagree.
  EXPECT_NO_THROW(Rows(to, "INSERT INTO notes (notes, rank) VALUES ('integrity-check', 1)"));
  // 'run' finds documents only through the stem of "running". 'own' must find nothing, as it was
  // the title of the document TO held before it was emptied.
  for (const char* query :
       {"SELECT rowid, title FROM notes WHERE notes MATCH 'run' ORDER BY rowid",
        "SELECT rowid FROM notes WHERE notes MATCH 'title:note AND body:\"more 1*\"'",
        "SELECT count(*), sum(rowid) FROM notes", "SELECT rowid FROM notes WHERE notes MATCH 'own'",
        "SELECT rowid, title, body FROM notes ORDER BY rowid"}) {
    EXPECT_EQ(Rows(to, query), Rows(from, query)) << query;
  }
  // A fixed number, because the comparisons above would also hold if both files had lost the same
  // documents.
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM notes").at(0), "2572");
}

// ---------------------------------------------------------------- R*Tree carried

// Boxes enough for a tree of several levels, some of them deleted again so
// that the tree is not the one a fresh insert in rowid order would build.
const std::string kRtreeSchema =
    "CREATE VIRTUAL TABLE places USING rtree (id, x0, x1, y0, y1, +name);";
const std::string kRtreeFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
    " INSERT INTO places SELECT i * 3, (i * 7919) % 1000, (i * 7919) % 1000 + i % 13,"
    " (i * 104729) % 997 - 500, (i * 104729) % 997 - 500 + i % 5, 'place ' || i FROM n;"
    "DELETE FROM places WHERE id % 11 = 0;";
const char* const kRtreeShadowQueries[] = {"SELECT nodeno, hex(data) FROM main.places_node",
                                           "SELECT rowid, nodeno, a0 FROM main.places_rowid",
                                           "SELECT nodeno, parentnode FROM main.places_parent"};

// Moves `places` of FROM into TO's (emptied first) by the transfer the engine
// plans, or by the row writer when it plans none; then asks TO's own
// connection, which made its tree with nodes of its own size, to read the
// tree and add a box. Returns whether the index was carried whole.
bool CopyPlaces(const std::string& from_file, const std::string& to_file) {
  auto from_db = OpenDatabase(from_file);
  auto to_db = OpenDatabase(to_file);
  SqliteEngine from(*from_db);
  SqliteEngine to(*to_db);
  std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
  EXPECT_NE(direct, nullptr);
  to.BeginWrite();
  to.EmptyTable("places", {});
  to.Savepoint("batch");
  const std::vector<std::string> columns = {"id", "name", "x0", "x1", "y0", "y1"};
  bool whole = false;
  {
    std::unique_ptr<TableTransfer> transfer =
        to.TransferRows("places", Scan(columns), "places", columns);
    const int64_t rows = direct->CountStoredRows("places");
    if (transfer != nullptr) {
      whole = transfer->IsWhole();
      EXPECT_EQ(transfer->Move(rows, [](int64_t) {}), rows);
    } else {
      Database_Statement scan = direct->ScanRows("places", columns);
      to.WriteRows("places", columns)->Write(scan, rows);
    }
  }
  to.ReleaseSavepoint("batch");
  if (whole) {
    // Node for node: compared whole, not printed (a node is a kilobyte).
    for (const char* query : kRtreeShadowQueries) {
      EXPECT_TRUE(Rows(*to_db, query) == Rows(*from_db, query)) << query;
    }
  }
  EXPECT_EQ(Rows(*to_db, "SELECT count(*) FROM main.places WHERE x0 >= 0 AND y1 <= 0"),
            Rows(*from_db, "SELECT count(*) FROM places WHERE x0 >= 0 AND y1 <= 0"));
  to_db->RawQuery("INSERT INTO main.places VALUES (99999, 1, 2, 3, 4, 'after the copy')");
  to.CommitWrite();
  return whole;
}

struct TreeCase {
  const char* name;
  const char* from_page_size;
  const char* to_page_size;
  bool carried;
};

// TO's tree is FROM's node for node when its nodes are of FROM's size, and
// made anew when they are not; either way it answers every query as FROM's
// does, passes the module's own check, and takes new boxes, on the
// connection that copied it and afterwards.
TEST(TransferRtree, TheTreeIsCarriedWhenItsNodesFitAndStaysSound) {
  // Pages of 512 bytes give nodes of 448 bytes, pages of 4096 nodes of 1228.
  for (const TreeCase& c : {TreeCase{"same nodes", "4096", "4096", true},
                            TreeCase{"FROM's nodes smaller", "512", "4096", false},
                            TreeCase{"TO's nodes smaller", "4096", "512", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string from = folder / "from.sdb";
    const std::string to = folder / "to.sdb";
    MakeDatabase(from, std::string("PRAGMA page_size = ") + c.from_page_size + ";" + kRtreeSchema +
                           kRtreeFill);
    // TO holds boxes of its own: the truncation must not leave any of them.
    MakeDatabase(to, std::string("PRAGMA page_size = ") + c.to_page_size + ";" + kRtreeSchema +
                         "INSERT INTO places VALUES (1, 5, 6, 5, 6, 'own');");
    EXPECT_EQ(CopyPlaces(from, to), c.carried);
    for (const char* query :
         {"SELECT id, name FROM places WHERE x0 >= 100 AND x1 <= 300 AND y0 > 0 ORDER BY id",
          "SELECT count(*), sum(id), total(x1 - x0) FROM places WHERE id <> 99999",
          "SELECT * FROM places WHERE id = 3", "SELECT * FROM places WHERE id = 33",
          "SELECT * FROM places WHERE id <> 99999 ORDER BY id"}) {
      EXPECT_EQ(Rows(to, query), Rows(from, query)) << query;
    }
    EXPECT_EQ(Rows(to, "SELECT count(*) FROM places").at(0), "3638");
    EXPECT_EQ(Rows(to, "SELECT rtreecheck('places')"), Lines{"'ok'"});
    Rows(to,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
         " INSERT INTO places SELECT 20000 + i, i, i + 1, -i, 1 - i, 'new' FROM n");
    EXPECT_EQ(Rows(to, "SELECT rtreecheck('places')"), Lines{"'ok'"});
  }
}

// A tree that FROM holds damaged is not carried into TO as if it were sound:
// the move fails as a failure to read FROM.
TEST(TransferRtree, ADamagedTreeIsFromsFailure) {
  TempFolder folder;
  const std::string from = folder / "from.sdb";
  const std::string to = folder / "to.sdb";
  MakeDatabase(from, kRtreeSchema + kRtreeFill);
  MakeDatabase(to, kRtreeSchema);
  {
    auto damaged = OpenDatabase(from);
    const Database_DefensiveLift lift(*damaged);
    damaged->RawQuery("DELETE FROM places_rowid WHERE rowid = 30");
  }
  auto from_db = OpenDatabase(from);
  auto to_db = OpenDatabase(to);
  SqliteEngine from_engine(*from_db);
  SqliteEngine to_engine(*to_db);
  std::unique_ptr<ConversionEngine> direct = to_engine.ReadDirectly(from_engine);
  ASSERT_NE(direct, nullptr);
  to_engine.BeginWrite();
  const std::vector<std::string> columns = {"id", "name", "x0", "x1", "y0", "y1"};
  std::unique_ptr<TableTransfer> transfer =
      to_engine.TransferRows("places", Scan(columns), "places", columns);
  ASSERT_NE(transfer, nullptr);
  try {
    transfer->Move(3637, [](int64_t) {});
    ADD_FAILURE() << "the damaged tree was carried";
  } catch (const SourceFailure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "its R*Tree index is damaged: Mapping (30 -> 17) missing from %_rowid table; "
              "Wrong number of entries in %_rowid table - expected 3637, actual 3636");
  }
  transfer.reset();
  to_engine.AbandonWrite();
}

// ---------------------------------------------------------------- schemas that change

// The transfers of a copy are planned one table after another: a table that
// TO gained meanwhile (its schema changed) is found, and moved as stored.
TEST(TransferPlanning, ATableMadeAfterTheFirstPlanIsFound) {
  TempFolder folder;
  MakeDatabase(folder / "from.sdb", kPlain + kRows + "CREATE TABLE later (x, y);" +
                                        "INSERT INTO later VALUES (1, 'one'), (2, X'02');");
  MakeDatabase(folder / "to.sdb", kPlain);
  auto from_db = OpenDatabase(folder / "from.sdb");
  auto to_db = OpenDatabase(folder / "to.sdb");
  SqliteEngine from(*from_db);
  SqliteEngine to(*to_db);
  std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
  ASSERT_NE(direct, nullptr);
  to.BeginWrite();
  const std::vector<std::string> columns = {"a", "b", "id"};
  ASSERT_NE(to.TransferRows("t", Scan(columns), "t", columns), nullptr);
  EXPECT_EQ(to.TransferRows("later", Scan({"x", "y"}), "later", {"x", "y"}), nullptr);
  to_db->RawQuery("CREATE TABLE later (x, y)");
  std::unique_ptr<TableTransfer> later =
      to.TransferRows("later", Scan({"x", "y"}), "later", {"x", "y"});
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(later->IsWhole());
  EXPECT_EQ(later->Move(2, [](int64_t) {}), 2);
  later.reset();
  to.CommitWrite();
  direct.reset();
  EXPECT_EQ(Rows(folder / "to.sdb", "SELECT x, y FROM later"),
            Rows(folder / "from.sdb", "SELECT x, y FROM later"));
}

// What FROM's own engine read of FROM's tables serves the planning only
// while FROM's schema is as it was: a table that FROM gained since is found,
// and one whose columns FROM declared anew is paired by its new order. Also
// when FROM's own connection still reads FROM as it was (a read transaction
// of a WAL database, begun before the change).
TEST(TransferPlanning, FromsTablesAreReadAgainWhenFromChangedSinceItsSchemaWasRead) {
  for (const bool reading_before : {false, true}) {
    SCOPED_TRACE(reading_before ? "FROM's connection reading before" : "FROM's connection idle");
    TempFolder folder;
    MakeDatabase(folder / "from.sdb",
                 std::string(reading_before ? "PRAGMA journal_mode = WAL;" : "") + kPlain + kRows +
                     "CREATE TABLE turned (x, y); INSERT INTO turned VALUES (1, 'a');");
    MakeDatabase(folder / "to.sdb",
                 kPlain + "CREATE TABLE later (x, y); CREATE TABLE turned (x, y);");
    auto from_db = OpenDatabase(folder / "from.sdb");
    auto to_db = OpenDatabase(folder / "to.sdb");
    SqliteEngine from(*from_db);
    SqliteEngine to(*to_db);
    if (reading_before) {
      from.BeginRead();
    }
    ASSERT_FALSE(from.ReadSchema().contains("later"));
    {
      auto writer = OpenDatabase(folder / "from.sdb");
      writer->RawQuery(
          "CREATE TABLE later (x, y); INSERT INTO later VALUES (1, 'one'), (2, X'02');"
          "DROP TABLE turned; CREATE TABLE turned (y, x); INSERT INTO turned VALUES ('b', 2);");
    }
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    ASSERT_NE(direct, nullptr);
    to.BeginWrite();
    std::unique_ptr<TableTransfer> later =
        to.TransferRows("later", Scan({"x", "y"}), "later", {"x", "y"});
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->IsWhole());
    EXPECT_EQ(later->Move(2, [](int64_t) {}), 2);
    later.reset();
    // Declared in another order, the table is no longer the same as TO's.
    std::unique_ptr<TableTransfer> turned =
        to.TransferRows("turned", Scan({"x", "y"}), "turned", {"x", "y"});
    ASSERT_NE(turned, nullptr);
    EXPECT_FALSE(turned->IsWhole());
    EXPECT_EQ(turned->Move(5, [](int64_t) {}), 1);
    turned.reset();
    to.CommitWrite();
    direct.reset();
    from.EndRead();
    EXPECT_EQ(Rows(folder / "to.sdb", "SELECT x, y FROM later"), (Lines{"1, 'one'", "2, X'02'"}));
    EXPECT_EQ(Rows(folder / "to.sdb", "SELECT x, y FROM turned"), Lines{"2, 'b'"});
  }
}

// ---------------------------------------------------------------- damaged records

// The columns of a numbered table, its last one an integer declared by
// `last_column`.
std::string NumberedColumns(const std::string& table, const std::string& last_column) {
  return "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v TEXT, " + last_column + ");";
}

// A table of `rows` rows whose values are "value 00000001" and so on.
std::string NumberedTable(const std::string& table, int rows, const std::string& last_column) {
  return NumberedColumns(table, last_column) +
         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(rows) + ") INSERT INTO " + table +
         " SELECT i, printf('value %08d', i), i * 7 FROM k;";
}

// Makes the record holding `text` claim a longer text than it holds: its
// pages stay sound, so only reading the record's header finds it.
void DamageRecordHolding(const std::string& file, const std::string& text) {
  std::string bytes = test_support::ReadFile(file);
  const std::size_t value = bytes.find(text);
  ASSERT_NE(value, std::string::npos);
  // The header: its size, the NULL of the id, the text's serial type (14
  // bytes: 14 * 2 + 13 = 41), the integer's.
  const std::size_t serial_type = bytes.rfind('\x29', value);
  ASSERT_TRUE(serial_type != std::string::npos && value - serial_type <= 4);
  bytes[serial_type] = '\x7f';
  test_support::WriteFile(file, bytes);
}

struct DamageCase {
  const char* name;
  // The tables, moved in this order by one engine; the damaged one's record
  // of `damaged_value`.
  std::vector<std::pair<std::string, int>> tables;
  std::string damaged_table;
  std::string damaged_value;
  // How the last column of every table is declared: a check that SQLite
  // could answer from a declaration alone would read no record.
  std::string last_column = "n INTEGER";
};

// Every table that SQLite moves as stored has its records checked, small
// ones before they move and large ones beside the move, each of a copy's
// tables in turn: the damaged one fails as FROM's failure, and the tables
// before it moved whole.
TEST(TransferWhole, EveryTableMovedAsStoredIsCheckedForDamage) {
  for (const DamageCase& c :
       {DamageCase{"a small table", {{"a", 300}}, "a", "value 00000200"},
        DamageCase{"a large table", {{"a", 5000}}, "a", "value 00003000"},
        DamageCase{"the last of three large tables",
                   {{"a", 1500}, {"b", 1500}, {"c", 2500}},
                   "c",
                   "value 00002222"},
        DamageCase{"none of three", {{"a", 1500}, {"b", 300}, {"c", 2500}}, "", ""},
        DamageCase{"a small table whose last column is NOT NULL",
                   {{"a", 300}},
                   "a",
                   "value 00000200",
                   "n INTEGER NOT NULL"},
        DamageCase{"a large table whose last column is NOT NULL",
                   {{"a", 5000}},
                   "a",
                   "value 00003000",
                   "n INTEGER NOT NULL"},
        DamageCase{"a small table whose last column is NOT NULL DEFAULT 0",
                   {{"a", 300}},
                   "a",
                   "value 00000200",
                   "n INT NOT NULL DEFAULT 0"}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string schema;
    for (const auto& [table, rows] : c.tables) {
      schema += NumberedTable(table, rows, c.last_column);
    }
    MakeDatabase(folder / "from.sdb", schema);
    if (!c.damaged_table.empty()) {
      // The damaged table's values are the only ones that read this way:
      // the others are written over first.
      auto from = OpenDatabase(folder / "from.sdb");
      for (const auto& [table, rows] : c.tables) {
        if (table != c.damaged_table) {
          from->RawQuery("UPDATE " + table + " SET v = printf('other %08d', id)");
        }
      }
      from.reset();
      DamageRecordHolding(folder / "from.sdb", c.damaged_value);
    }
    std::string empty;
    for (const auto& [table, rows] : c.tables) {
      empty += NumberedColumns(table, c.last_column);
    }
    MakeDatabase(folder / "to.sdb", empty);
    auto from_db = OpenDatabase(folder / "from.sdb");
    auto to_db = OpenDatabase(folder / "to.sdb");
    SqliteEngine from(*from_db);
    SqliteEngine to(*to_db);
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    ASSERT_NE(direct, nullptr);
    from.BeginRead();
    to.BeginWrite();
    const std::vector<std::string> columns = {"id", "n", "v"};
    std::string failed_at;
    for (const auto& [table, rows] : c.tables) {
      std::unique_ptr<TableTransfer> transfer =
          to.TransferRows(table, Scan(columns), table, columns);
      ASSERT_NE(transfer, nullptr);
      ASSERT_TRUE(transfer->IsWhole());
      try {
        EXPECT_EQ(transfer->Move(rows, [](int64_t) {}), rows);
        EXPECT_EQ(Rows(*to_db, "SELECT count(*) FROM main." + table), Lines{std::to_string(rows)});
      } catch (const SourceFailure& failure) {
        failed_at = table;
        EXPECT_EQ(std::string(failure.what()), "database disk image is malformed");
        break;
      }
    }
    EXPECT_EQ(failed_at, c.damaged_table);
    to.AbandonWrite();
    from.EndRead();
  }
}

// ---------------------------------------------------------------- computed columns

// An expression that reads nothing but its row is computed inside the
// transfer, as FROM's own connection computes it; one that could read
// another table, or the connection's own state, is left to FROM's
// connection (no transfer).
TEST(TransferComputed, OnlyAnExpressionOfItsOwnRowIsComputedInTheTransfer) {
  TempFolder folder;
  MakeDatabase(folder / "from.sdb",
               kPlain + kRows + "CREATE TABLE other (x); INSERT INTO other VALUES (1);");
  // TO has a table "other" as well, but an empty one. A subquery computed on the wrong side would
  // raise no error there: it would count 0 where FROM counts 1. Column c has no type, so it keeps
  // a computed value as it comes, such as 1.5 * 2 = 3.0.
  const std::string to_schema =
      "CREATE TABLE t (id INTEGER, a TEXT, b REAL, c); CREATE TABLE other (x);";
  struct Case {
    const char* expression;
    bool transferred;
  };
  // The subqueries are refused wherever they stand, even as an argument of coalesce(). changes()
  // and last_insert_rowid() name no table, but they report what their own connection did last, so
  // TO's connection would answer differently from FROM's.
  for (const Case& c :
       {Case{"upper(a) || '-' || id", true}, Case{"b * 2", true},
        Case{"(SELECT count(*) FROM other)", false}, Case{"EXISTS (SELECT 1 FROM other)", false},
        Case{"coalesce(a, (SELECT x FROM other))", false}, Case{"changes()", false},
        Case{"last_insert_rowid() + id", false}}) {
    SCOPED_TRACE(c.expression);
    // Each expression starts with an empty TO; rows left by the one before would add to the
    // contents compared below.
    std::filesystem::remove(folder / "to.sdb");
    MakeDatabase(folder / "to.sdb", to_schema);
    auto from_db = OpenDatabase(folder / "from.sdb");
    auto to_db = OpenDatabase(folder / "to.sdb");
    SqliteEngine from(*from_db);
    SqliteEngine to(*to_db);
    // Pairs with "into" by position: the expression is third, so its value goes to TO's column c.
    const std::vector<ScanColumn> scan = {{"a", ""}, {"b", ""}, {"", c.expression}, {"id", ""}};
    const std::vector<std::string> into = {"a", "b", "c", "id"};
    // What FROM's own connection computes, described value by value in the form that Rows() gives,
    // so that the two lists can be compared as text.
    Lines expected;
    {
      Database_Statement computed = from.ScanComputedRows("t", scan);
      while (computed.Step()) {
        expected.push_back(test_support::DescribeValue(computed, 0) + ", " +
                           test_support::DescribeValue(computed, 1) + ", " +
                           test_support::DescribeValue(computed, 2) + ", " +
                           test_support::DescribeValue(computed, 3));
      }
    }
    std::unique_ptr<ConversionEngine> direct = to.ReadDirectly(from);
    ASSERT_NE(direct, nullptr);
    to.BeginWrite();
    {
      std::unique_ptr<TableTransfer> transfer = to.TransferRows("t", scan, "t", into);
      EXPECT_EQ(transfer != nullptr, c.transferred);
      if (transfer != nullptr) {
        // TO's t has the additional column c, so its rows cannot be FROM's stored rows taken over
        // as they are.
        EXPECT_FALSE(transfer->IsWhole());
        // The limit of 100 is above the six rows of kRows, so a single call moves them all.
        EXPECT_EQ(transfer->Move(100, [](int64_t) {}), 6);
      }
    }
    to.CommitWrite();
    direct.reset();
    // Without a transfer nothing was written to t, and the refusal checked above is the whole
    // result.
    if (c.transferred) {
      EXPECT_EQ(Rows(folder / "to.sdb", "SELECT a, b, c, id FROM t"), expected);
    }
  }
}

}  // namespace
