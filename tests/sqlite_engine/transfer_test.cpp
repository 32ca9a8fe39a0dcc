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

// A whole move needs definitions that agree, and each index of TO present in FROM; an extra index
// in FROM does no harm. A different affinity shows why: 1.5 from a REAL column must become the
// text '1.5' in a TEXT column, so stored rows cannot be taken over unchanged. Differences like
// that fall back to ranges, which go by rowid, so a differing WITHOUT ROWID table is left to the
// row writer. For fts5 the options count and not their spelling: other spacing still moves whole,
// another tokenizer does not.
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
                 "CREATE TABLE t (a, b);", Path::kRanges}),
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
