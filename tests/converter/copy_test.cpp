/*
 * Builds small FROM and TO databases in a temporary folder, converts one into the other and checks
 * the rows, the printed lines, the error messages and, after a failure, that TO is what it was
 * before. The path is the same throughout: open both files, read their schemas, make a plan, then
 * call Truncate and Copy on one ConversionWriter. Both calls share one outcome, so a failure in
 * Copy also brings back the rows that Truncate deleted. The fixture wraps these steps; tests that
 * need the writer or the connections afterwards spell them out.
 */
#include "converter/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter/plan.h"
#include "database/database.h"
#include "database/defences.h"
#include "front/console_reporter.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/test_support.h"

namespace {

using test_support::CapturedStream;
using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

// GoogleTest constructs a new fixture object for each test, so each one starts with its own folder
// and no databases. A test makes the files it needs; the truncation tests open FROM without having
// filled it.
class CopyTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }
  ConversionPaths paths() const { return {from_file(), to_file()}; }

  // Truncates TO and copies FROM into it as the plan for the two schemas
  // (and `choices`) says; returns what the copy printed.
  struct Printed {
    // Progress lines go to standard output and warnings to standard error, so they are kept apart
    // and a test can demand that no warning was printed.
    Lines out;
    Lines err;
  };
  // With a null pointer a failure of the copy is thrown on to the caller, which the tests with a
  // try block or EXPECT_THROW rely on.
  Printed Copy(const PlanChoices& choices = {}) { return CopyOrFail(choices, nullptr); }

  // Copy, but a failure of the copy, when `failure` is not null, is caught
  // into it (its message), and what was printed up to it is returned.
  Printed CopyOrFail(PlanChoices choices, std::string* failure) {
    auto from = OpenDatabase(from_file());
    auto to = OpenDatabase(to_file());
    SqliteEngine from_engine(*from);
    SqliteEngine to_engine(*to);
    // The counters tables come from the engines, whatever the caller put there. The parameter is a
    // copy, so the caller's choices stay as they were.
    choices.from_counters = from_engine.CountersTable();
    choices.to_counters = to_engine.CountersTable();
    const ConversionPlan plan =
        PlanConversion(from_engine.ReadSchema(), to_engine.ReadSchema(), choices);
    // A fixture may let TO's scripts past SQLite's defences, to damage TO as
    // only a flaw could.
    std::optional<Database_DefensiveLift> lifted;
    // The optional keeps the lift in place until this function returns, so it covers both Truncate
    // and Copy. Being declared after the connection, it is destroyed before it.
    if (lift_defences_) {
      lifted.emplace(*to);
    }
    ConversionWriter writer(from_engine, to_engine, plan, paths(), reporter_);
    {
      // A scope of its own: these lines are thrown away, and descriptor 1 is given back before the
      // next capture takes it. Printed.out therefore holds only what the copy itself printed.
      CapturedStream truncation(1);
      writer.Truncate();
    }
    CapturedStream out(1);
    CapturedStream err(2);
    try {
      writer.Copy();
    } catch (const Database_QueryFailed& error) {
      // Only a failed query can be handed back as text. The bare throw passes the same exception
      // on, and unwinding ends both captures.
      if (failure == nullptr) {
        throw;
      }
      *failure = error.message();
    }
    return {out.ReleaseLines(), err.ReleaseLines()};
  }

  // Has to be set before Copy is called, since it is read once, just after the plan is made.
  bool lift_defences_ = false;

  // TO's schema as SQLite keeps it, in an order of its own.
  Lines StoredSchema() const {
    // Sorting by type and name makes the result independent of the order in which indexes were
    // created again. The root page is left out, because a rebuilt index may lie on another page.
    return Rows(to_file(),
                "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  }

  TempFolder folder_;
  // Writes to the process's real output streams, which is why the tests capture descriptors 1 and
  // 2.
  ConsoleReporter reporter_;
};

// ---------------------------------------------------------------- truncation

TEST_F(CopyTest, TruncateEmptiesEveryTableInOrder) {
  // The names cover upper case, a keyword and embedded quotes. The expected order is by byte
  // value, so 'C' comes before 'a', and the AUTOINCREMENT table brings sqlite_sequence into the
  // list.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE b (x); INSERT INTO b VALUES (1);
    CREATE TABLE a (x); INSERT INTO a VALUES (1), (2);
    CREATE TABLE C (x); INSERT INTO C VALUES (1);
    CREATE TABLE "select" (x); INSERT INTO "select" VALUES (1);
    CREATE TABLE "a ""b"" c" (x); INSERT INTO "a ""b"" c" VALUES (1);
    CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO counted VALUES (5);
  )sql");
  auto from = OpenDatabase(from_file());
  auto db = OpenDatabase(to_file());
  const SchemaMap schema = SqliteEngine(*db).ReadSchema();
  // An empty FROM schema gives a plan that fills nothing. Copy then adds no line of its own, and
  // the captured output is the truncation alone.
  const ConversionPlan plan = PlanConversion({}, schema, {});
  SqliteEngine from_engine(*from);
  SqliteEngine db_engine(*db);
  ConversionWriter writer(from_engine, db_engine, plan, paths(), reporter_);

  CapturedStream out(1);
  writer.Truncate();
  writer.Copy();
  EXPECT_EQ(out.ReleaseLines(), (Lines{
                                    "[DBG]   Truncating table: C...",
                                    "[DBG]   Truncating table: a...",
                                    "[DBG]   Truncating table: a \"b\" c...",
                                    "[DBG]   Truncating table: b...",
                                    "[DBG]   Truncating table: counted...",
                                    "[DBG]   Truncating table: select...",
                                    "[DBG]   Truncating table: sqlite_sequence...",
                                }));
  // Walks the schema as it was read, so sqlite_sequence is counted too. Names such as "select" or
  // one with quotes inside are valid SQL only once quoted.
  for (const auto& entry : schema) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(Rows(*db, "SELECT count(*) FROM " + Database::QuoteIdentifier(entry.first)),
              Lines{"0"});
  }
}

// A row that TO refuses by ending the transaction (a trigger's
// RAISE(ROLLBACK)) ends the search for refused rows there: the row is named,
// the banner says more may follow, and TO is as before the run.
TEST_F(CopyTest, ARefusalThatEndsTheTransactionEndsTheSearch) {
  // The value -5 sits at rowid 2 of 'a' and breaks its CHECK, which leaves the transaction alive,
  // so the search goes on into 't'.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE a (v);
    INSERT INTO a VALUES (1), (-5), (2);
    CREATE TABLE t (v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
      INSERT INTO t SELECT i FROM n;
  )sql");
  // The trigger would refuse 2100 and 2200, but the ROLLBACK at 2100 ends the search. The message
  // therefore counts two rows in all: one of 'a' and one of 't'.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE a (v CHECK (v > 0));
    CREATE TABLE t (v);
    INSERT INTO t VALUES (-1), (-2);
    CREATE TRIGGER no_2100 BEFORE INSERT ON t WHEN new.v IN (2100, 2200)
      BEGIN SELECT RAISE(ROLLBACK, 'not 2100'); END;
  )sql");
  const std::string before = test_support::ReadFile(to_file());
  try {
    CapturedStream quiet(1);
    Copy();
    // Reached only if the copy returned normally; without it a copy that swallowed the refusal
    // would pass unnoticed.
    ADD_FAILURE() << "the refused row was not reported";
  } catch (const Database_QueryFailed& error) {
    EXPECT_EQ(error.message(),
              "The TO database '" + to_file() +
                  "' refused 2 rows of the FROM database, so nothing was converted. The TO "
                  "database holds what it held before the run.\n"
                  "Table 'a': 1 row refused by the CHECK constraint 'v > 0' (rowid 2).\n"
                  "Table 't': 1 row refused with the error \"not 2100\" (rowid 2100).\n"
                  "The last of these rows ended the TO database's transaction, so the search "
                  "stopped there; more rows may be refused after it.");
  }
  EXPECT_EQ(Rows(to_file(), "SELECT v FROM t ORDER BY v"), (Lines{"-2", "-1"}));
  // Comparing with == inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the bytes of
  // both files.
  EXPECT_TRUE(test_support::ReadFile(to_file()) == before) << "TO changed";
}

TEST_F(CopyTest, TruncateRollsEverythingBackWhenADeleteFails) {
  // The tables are emptied in name order, so 'a' and 'b' have already lost their rows when the
  // trigger on 'c' refuses. There is thus real work to take back.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE a (x); INSERT INTO a VALUES (1), (2);
    CREATE TABLE b (x); INSERT INTO b VALUES (3);
    CREATE TABLE c (x); INSERT INTO c VALUES (4);
    CREATE TRIGGER keep_c BEFORE DELETE ON c BEGIN SELECT RAISE(ABORT, 'c is kept'); END;
  )sql");
  auto from = OpenDatabase(from_file());
  auto db = OpenDatabase(to_file());
  const ConversionPlan plan = PlanConversion({}, SqliteEngine(*db).ReadSchema(), {});
  SqliteEngine from_engine(*from);
  SqliteEngine db_engine(*db);
  ConversionWriter writer(from_engine, db_engine, plan, paths(), reporter_);

  CapturedStream out(1);
  try {
    writer.Truncate();
    ADD_FAILURE() << "the failing DELETE was not reported";
  } catch (const Database_QueryFailed& error) {
    EXPECT_EQ(error.message(), "Writing the TO database '" + to_file() +
                                   "' failed: c is kept. The TO database holds what it held "
                                   "before the run.");
  }
  // Three lines although only two tables were emptied: the line for 'c' is printed before its
  // DELETE fails.
  EXPECT_EQ(out.ReleaseLines().size(), 3u);
  // The first count is 2 and the others 1, the numbers inserted above, read on the connection that
  // ran the failed truncation.
  EXPECT_EQ(Rows(*db,
                 "SELECT (SELECT count(*) FROM a), (SELECT count(*) FROM b), "
                 "(SELECT count(*) FROM c)"),
            Lines{"2, 1, 1"});
  // The connection is usable: no transaction was left open.
  EXPECT_NO_THROW(Database_Transaction(*db).Commit());
}

// ---------------------------------------------------------------- copy

TEST_F(CopyTest, CopyKeepsEveryStorageClassAndByte) {
  // Table and column names hold quotes, a space, a keyword and punctuation, so a statement built
  // without proper quoting would fail or name something else.
  const std::string table = R"sql(CREATE TABLE "it's ""odd"" #@$" ("select", "a b");)sql";
  // The columns have no declared type, so no affinity converts a value: '12' has to stay text
  // beside the integer 12. The rows cover both ends of the 64-bit integers, text with a zero byte
  // inside, text that is not valid UTF-8, and an empty blob beside an empty string.
  const std::string values = R"sql(
    INSERT INTO "it's ""odd"" #@$" VALUES
      (NULL, ''),
      (9223372036854775807, -9223372036854775808),
      (0.1, 1.0 / 3),
      (-0.0, 1e308),
      ('O''Brien #1 @home $5', '%s%n'),
      (CAST(X'610062' AS TEXT), CAST(X'FFFE80' AS TEXT)),
      (X'00010200', X''),
      ('12', 12);
  )sql";
  MakeDatabase(from_file(), table + values);
  MakeDatabase(to_file(), table);
  const std::string select = R"sql(SELECT "select", "a b" FROM "it's ""odd"" #@$")sql";
  const Lines from_rows = Rows(from_file(), select);
  // Stops the test if the values were not all inserted; otherwise two equally short lists would
  // compare equal.
  ASSERT_EQ(from_rows.size(), 8u);

  const Printed printed = Copy();

  EXPECT_EQ(Rows(to_file(), select), from_rows);
  EXPECT_EQ(Rows(from_file(), select), from_rows);
  // Asks SQLite for the storage class itself, so the check does not rest on how a value happens to
  // be printed.
  const std::string types =
      R"sql(SELECT typeof("select"), typeof("a b") FROM "it's ""odd"" #@$")sql";
  EXPECT_EQ(Rows(to_file(), types),
            (Lines{"'null', 'text'", "'integer', 'integer'", "'real', 'real'", "'real', 'real'",
                   "'text', 'text'", "'text', 'text'", "'blob', 'blob'", "'text', 'integer'"}));
  // The end of the range is exclusive: eight rows show as "1 to 9".
  EXPECT_EQ(printed.out, (Lines{"[DBG]   Copying table: it's \"odd\" #@$...",
                                "[DBG]     Copying rows 1 to 9...", ""}));
  EXPECT_EQ(printed.err, Lines{});
}

TEST_F(CopyTest, CopyTakesCommonTablesAndColumnsOnly) {
  // Each table stands for one case: 'people' shares two of its columns, 'only_from' has no
  // partner, 'Mixed' differs from TO's name in case, 'nothing_shared' shares the table but no
  // column, and 'empty' has no rows.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE people (id, name, dropped);
    INSERT INTO people VALUES ('1', 'ann', 'x'), ('2', 'bob', 'y');
    CREATE TABLE only_from (v); INSERT INTO only_from VALUES (1);
    CREATE TABLE Mixed (v); INSERT INTO Mixed VALUES (1);
    CREATE TABLE nothing_shared (a); INSERT INTO nothing_shared VALUES (1);
    CREATE TABLE empty (v);
  )sql");
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE people (id INTEGER, name TEXT, added TEXT DEFAULT 'new');
    CREATE TABLE only_to (v);
    CREATE TABLE mixed (v);
    CREATE TABLE nothing_shared (b);
    CREATE TABLE empty (v);
  )sql");

  const Printed printed = Copy();

  // 'empty' gets its heading and closing blank line but no batch line. 'nothing_shared' is not
  // announced at all, since no column of it could be copied.
  EXPECT_EQ(printed.out, (Lines{
                             "[DBG]   Copying table: empty...",
                             "",
                             "[DBG]   Copying table: people...",
                             "[DBG]     Copying rows 1 to 3...",
                             "",
                         }));
  EXPECT_EQ(printed.err, Lines{});
  // The TO column's affinity decides the storage class ('1' becomes 1).
  EXPECT_EQ(Rows(to_file(), "SELECT id, name, added FROM people"),
            (Lines{"1, 'ann', 'new'", "2, 'bob', 'new'"}));
  // 'mixed' would hold a row if table names were matched without regard to case; no name rule is
  // given here, so they must be equal.
  for (const char* table : {"only_to", "mixed", "nothing_shared", "empty"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Rows(to_file(), std::string("SELECT count(*) FROM ") + table), Lines{"0"});
  }
}

// The number of rows put into 't' and the exact lines that its copy must print.
struct BatchCase {
  int rows;
  Lines expected;
};

TEST_F(CopyTest, CopyWritesInBatchesOfAThousand) {
  // The cases sit on the edges: no rows give no batch line, exactly a thousand give one batch and
  // no empty second one, and 2500 end in a short batch that stops at 2501.
  const BatchCase cases[] = {
      {0, {"[DBG]   Copying table: t...", ""}},
      {1000, {"[DBG]   Copying table: t...", "[DBG]     Copying rows 1 to 1001...", ""}},
      {2500,
       {"[DBG]   Copying table: t...", "[DBG]     Copying rows 1 to 1001...",
        "[DBG]     Copying rows 1001 to 2001...", "[DBG]     Copying rows 2001 to 2501...", ""}},
  };
  for (const BatchCase& batch : cases) {
    SCOPED_TRACE(batch.rows);
    // The loop reuses both paths, and CREATE TABLE would fail on a file left by the previous
    // round.
    std::filesystem::remove(from_file());
    std::filesystem::remove(to_file());
    // The recursive query yields 1 before its limit is looked at. The outer WHERE drops that row
    // when zero rows are wanted.
    MakeDatabase(from_file(),
                 "CREATE TABLE t (v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(batch.rows) +
                     ") INSERT INTO t SELECT i FROM n WHERE i <= " + std::to_string(batch.rows));
    MakeDatabase(to_file(), "CREATE TABLE t (v)");

    EXPECT_EQ(Copy().out, batch.expected);
    // Neither query sorts, so both lists come in rowid order and the copy must have kept the order
    // as well as the values.
    EXPECT_EQ(Rows(to_file(), "SELECT v FROM t"), Rows(from_file(), "SELECT v FROM t"));
  }
}

// An index that lost entries must not shorten the copy, whether it would
// serve the count (uncovered) or the reading of the rows as well (covered).
TEST_F(CopyTest, CopyReadsEveryRowPastADamagedIndex) {
  // 'covered' and 'uncovered' get the same 2500 rows. What differs is which columns TO will ask
  // for, and so whether the index on 'w' could answer the read alone.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE covered (id INTEGER PRIMARY KEY, v, w);
    CREATE TABLE uncovered (id INTEGER PRIMARY KEY, v, w);
    CREATE INDEX covered_w ON covered (w);
    CREATE INDEX uncovered_w ON uncovered (w);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
      INSERT INTO covered SELECT i, 'v' || i, i FROM n;
    INSERT INTO uncovered SELECT * FROM covered;
    CREATE TABLE small (w);
    CREATE INDEX small_w ON small (w);
    INSERT INTO small VALUES (1), (2), (3);
  )sql");
  // Both indexes now read the three entries of small_w.
  MakeDatabase(from_file(), R"sql(
    PRAGMA writable_schema = ON;
    UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'small_w')
      WHERE name IN ('covered_w', 'uncovered_w');
  )sql");
  // Proves that the damage took effect: a plain count goes through the index and sees 3 rows out
  // of 2500. Without this the test could pass on a healthy file.
  ASSERT_EQ(Rows(from_file(), "SELECT count(*) FROM covered"), Lines{"3"});
  // TO's 'covered' has no 'v'. The copy then needs just 'id' and 'w', and an index on 'w' holds
  // both, since it stores the rowid with each entry.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE covered (id INTEGER PRIMARY KEY, w);
    CREATE TABLE uncovered (id INTEGER PRIMARY KEY, v, w);
  )sql");

  const Printed printed = Copy();

  Lines expected;
  // Both tables must show batches up to 2501. A count taken from the damaged index would give a
  // single line, "1 to 4".
  for (const char* table : {"covered", "uncovered"}) {
    expected.push_back(std::string("[DBG]   Copying table: ") + table + "...");
    expected.insert(expected.end(), {"[DBG]     Copying rows 1 to 1001...",
                                     "[DBG]     Copying rows 1001 to 2001...",
                                     "[DBG]     Copying rows 2001 to 2501...", ""});
  }
  EXPECT_EQ(printed.out, expected);
  // NOT INDEXED forces the read of FROM through the table itself; without it the expected rows
  // would come from the damaged index.
  EXPECT_EQ(Rows(to_file(), "SELECT id, w FROM covered"),
            Rows(from_file(), "SELECT id, w FROM covered NOT INDEXED"));
  EXPECT_EQ(Rows(to_file(), "SELECT id, v, w FROM uncovered"),
            Rows(from_file(), "SELECT id, v, w FROM uncovered NOT INDEXED"));
}

// A refused row does not end the copy: its batch is written again row by
// row without it, the rest of the table goes on in batches from the next
// one (where a later batch refuses rows too), the copy goes on through the
// tables after it, and then everything is taken back.
TEST_F(CopyTest, ARefusedRowIsSkippedAndTheCopyGoesOnThenEverythingGoesBack) {
  // The refusals are spread on purpose: row 500 lies in the first batch of 'b', none in the
  // second, 2100, 2101 and 2499 in the third, and 'c' has its NULL at rowid 2. That makes the five
  // rows of the message.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE a (v); INSERT INTO a VALUES (1), (2);
    CREATE TABLE b (v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
      INSERT INTO b SELECT i FROM n;
    CREATE TABLE c (v); INSERT INTO c VALUES (3), (NULL), (4);
  )sql");
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE a (v);
    CREATE TABLE b (v CHECK (v NOT IN (500, 2100, 2101, 2499)));
    CREATE TABLE c (v NOT NULL);
    INSERT INTO c VALUES ('of its own');
  )sql");
  const std::string before = test_support::ReadFile(to_file());
  auto from = OpenDatabase(from_file());
  auto to = OpenDatabase(to_file());
  const ConversionPlan plan =
      PlanConversion(SqliteEngine(*from).ReadSchema(), SqliteEngine(*to).ReadSchema(), {});
  SqliteEngine from_engine(*from);
  SqliteEngine to_engine(*to);
  // Built here and not through the fixture's Copy, because the writer and both connections are
  // examined after the failure.
  ConversionWriter writer(from_engine, to_engine, plan, paths(), reporter_);
  {
    CapturedStream truncation(1);
    writer.Truncate();
  }

  CapturedStream out(1);
  try {
    writer.Copy();
    ADD_FAILURE() << "the refused rows were not reported";
  } catch (const Database_QueryFailed& error) {
    EXPECT_EQ(error.message(),
              "The TO database '" + to_file() +
                  "' refused 5 rows of the FROM database, so nothing was converted. The TO "
                  "database holds what it held before the run.\n"
                  "Table 'b': 4 rows refused by the CHECK constraint 'v NOT IN (500, 2100, 2101, "
                  "2499)' (rowids 500, 2100, 2101, 2499).\n"
                  "Table 'c': 1 row refused by the NOT NULL constraint on 'v' (rowid 2).\n"
                  "These are all the refused rows.");
  }
  // The writer itself must also know that nothing was committed, not just the file.
  EXPECT_FALSE(writer.Committed());
  // Writing a batch again row by row prints nothing extra: each batch has one line, and a table
  // with refused rows still ends with its blank line.
  EXPECT_EQ(out.ReleaseLines(), (Lines{
                                    "[DBG]   Copying table: a...",
                                    "[DBG]     Copying rows 1 to 3...",
                                    "",
                                    "[DBG]   Copying table: b...",
                                    "[DBG]     Copying rows 1 to 1001...",
                                    "[DBG]     Copying rows 1001 to 2001...",
                                    "[DBG]     Copying rows 2001 to 2501...",
                                    "",
                                    "[DBG]   Copying table: c...",
                                    "[DBG]     Copying rows 1 to 4...",
                                    "",
                                }));
  // Neither connection was left inside a transaction, and TO syncs its
  // commits again as it did before the copy.
  EXPECT_NO_THROW(Database_Transaction(*from).Commit());
  EXPECT_NO_THROW(Database_Transaction(*to).Commit());
  // The value 2 is FULL in SQLite's numbering. It is read on the connection that ran the copy,
  // since the level belongs to a connection and not to the file.
  EXPECT_EQ(Rows(*to, "PRAGMA synchronous"), Lines{"2"});
  EXPECT_TRUE(test_support::ReadFile(to_file()) == before) << "TO changed";
}

// The search stops at the first refused row past the hundred the banner
// lists: the batch that holds it is the last one written, and neither the
// rest of its table nor the tables after it are read.
TEST_F(CopyTest, TheSearchStopsAtTheFirstRefusedRowPastTheListedHundred) {
  // Three batches' worth of rows in 'a' and one more table after it, so there is something left to
  // read when the search stops.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE a (v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
      INSERT INTO a SELECT i FROM n;
    CREATE TABLE b (v); INSERT INTO b VALUES (1);
  )sql");
  // Every tenth row is refused: the 101st refused row is row 1010, in the
  // second batch.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE a (v CHECK (v % 10 <> 0));
    CREATE TABLE b (v);
  )sql");
  const std::string before = test_support::ReadFile(to_file());

  // Both the message and the lines printed before the failure are needed, hence CopyOrFail with a
  // place for the message.
  std::string failure;
  const Printed printed = CopyOrFail({}, &failure);

  std::string rowids;
  // Gives 10, 20 and so on up to 1000, which is exactly a hundred rowids. Row 1010 triggers the
  // stop and is not listed.
  for (int id = 10; id <= 1000; id += 10) {
    rowids += (rowids.empty() ? "" : ", ") + std::to_string(id);
  }
  EXPECT_EQ(failure,
            "The TO database '" + to_file() +
                "' refused more than 100 rows of the FROM database, so nothing was converted. "
                "The TO database holds what it held before the run.\n"
                "Table 'a': 100 rows refused by the CHECK constraint 'v % 10 <> 0' (rowids " +
                rowids +
                ").\n"
                "These are the first 100 refused rows; there are more.");
  // There is no line for the third batch, no closing blank line for 'a' and no heading for 'b':
  // the search ended inside the second batch.
  EXPECT_EQ(printed.out, (Lines{
                             "[DBG]   Copying table: a...",
                             "[DBG]     Copying rows 1 to 1001...",
                             "[DBG]     Copying rows 1001 to 2001...",
                         }));
  EXPECT_TRUE(test_support::ReadFile(to_file()) == before) << "TO changed";
}

// A stop asked for before the writer exists (the operator's Ctrl-C during
// an earlier writer, say) is not this writer's: it truncates and copies.
TEST_F(CopyTest, AStopRequestedBeforeTheWriterIsForgotten) {
  MakeDatabase(from_file(), "CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);");
  MakeDatabase(to_file(), "CREATE TABLE t (v); INSERT INTO t VALUES ('old');");
  // Called on the class, since no writer exists yet. The writer that Copy constructs afterwards
  // has to forget the request, or the run would end with an interrupt.
  ConversionWriter::RequestStop();
  const Printed printed = Copy();
  EXPECT_EQ(printed.out,
            (Lines{"[DBG]   Copying table: t...", "[DBG]     Copying rows 1 to 3...", ""}));
  // The row 'old' is gone, so the truncation ran to its end as well as the copy.
  EXPECT_EQ(Rows(to_file(), "SELECT v FROM t"), (Lines{"1", "2"}));
}

// The copy's settings are the connection's own and end with it; the file's
// persistent settings are the install script's or the owner's.
TEST_F(CopyTest, CopyRestoresTheSyncLevelOfTo) {
  MakeDatabase(from_file(), "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  // The page size and the auto-vacuum mode come before the first table, because SQLite fixes them
  // when the database gets its content.
  MakeDatabase(to_file(), R"sql(
    PRAGMA page_size = 1024; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA default_cache_size = 300;
    PRAGMA user_version = 16; PRAGMA application_id = 77; PRAGMA journal_mode = WAL;
    CREATE TABLE t (v); CREATE INDEX t_v ON t (v);
  )sql");
  const std::string persistent =
      "SELECT * FROM pragma_page_size, pragma_auto_vacuum, pragma_default_cache_size, "
      "pragma_user_version, pragma_application_id, pragma_encoding";
  const Lines persistent_before = Rows(to_file(), persistent);
  // Levels 1 and 3 lie on either side of the usual 2, so a copy that put back a fixed level in
  // place of the one it found would fail. The second round starts with the row of the first, which
  // Truncate removes.
  for (const char* level : {"1", "3"}) {
    SCOPED_TRACE(level);
    auto from = OpenDatabase(from_file());
    auto to = OpenDatabase(to_file());
    // Set on this connection, which is also the one asked afterwards; another connection to the
    // file would not see this level.
    to->RawQuery(std::string("PRAGMA synchronous=") + level);
    to->RawQuery("PRAGMA cache_size = -3000");
    const ConversionPlan plan =
        PlanConversion(SqliteEngine(*from).ReadSchema(), SqliteEngine(*to).ReadSchema(), {});
    SqliteEngine from_engine(*from);
    SqliteEngine to_engine(*to);
    ConversionWriter writer(from_engine, to_engine, plan, paths(), reporter_);
    {
      CapturedStream out(1);
      writer.Truncate();
      writer.Copy();
    }
    EXPECT_EQ(Rows(*to, "PRAGMA synchronous"), Lines{level});
    EXPECT_EQ(Rows(*to, "PRAGMA cache_size"), Lines{"-3000"});
    EXPECT_EQ(Rows(*to, "PRAGMA journal_mode"), Lines{"'wal'"});
    EXPECT_EQ(Rows(*to, "SELECT v FROM t"), Lines{"1"});
    EXPECT_EQ(Rows(*to, persistent), persistent_before);
  }
}

TEST_F(CopyTest, CopyMergesAutoincrementCounters) {
  // Five accounts are inserted and two deleted, which leaves three rows and the counter at 5.
  // 'zebras' has the opposite trouble, a counter of 2 below its id 7, and 'gone' is a counted
  // table that TO does not have.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name);
    INSERT INTO accounts (name) VALUES ('a'), ('b'), ('c'), ('d'), ('e');
    DELETE FROM accounts WHERE id > 3;
    CREATE TABLE zebras (id INTEGER PRIMARY KEY AUTOINCREMENT, name);
    INSERT INTO zebras (id, name) VALUES (7, 'z');
    CREATE TABLE gone (id INTEGER PRIMARY KEY AUTOINCREMENT);
    INSERT INTO gone VALUES (9);
    -- A counter below the largest id, and a second row for one table, as an
    -- earlier faulty copy could leave them.
    UPDATE sqlite_sequence SET seq = 2 WHERE name = 'zebras';
    INSERT INTO sqlite_sequence VALUES ('accounts', 4);
  )sql");
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name);
    CREATE TABLE zebras (id INTEGER PRIMARY KEY AUTOINCREMENT, name);
    CREATE TABLE fresh (id INTEGER PRIMARY KEY AUTOINCREMENT);
  )sql");

  const Printed printed = Copy();

  // For each table the largest number wins: accounts takes 5 over the second row's 4, zebras takes
  // its id 7 over the counter 2. 'gone' and 'fresh' get no row, as nothing was copied into them.
  EXPECT_EQ(Rows(to_file(), "SELECT name, seq FROM sqlite_sequence ORDER BY name"),
            (Lines{"'accounts', 5", "'zebras', 7"}));
  // The counters are announced as "1 to 5" because FROM holds four rows there, the duplicate and
  // 'gone' included, although two rows result.
  EXPECT_EQ(printed.out, (Lines{
                             "[DBG]   Copying table: accounts...",
                             "[DBG]     Copying rows 1 to 4...",
                             "",
                             "[DBG]   Copying table: sqlite_sequence...",
                             "[DBG]     Copying rows 1 to 5...",
                             "",
                             "[DBG]   Copying table: zebras...",
                             "[DBG]     Copying rows 1 to 2...",
                             "",
                         }));
  EXPECT_EQ(printed.err, Lines{});
  auto to = OpenDatabase(to_file());
  // New rows show the effect of the merged counters: accounts continues at 6, not at 4 after its
  // largest remaining id, and zebras at 8.
  to->RawQuery(
      "INSERT INTO accounts (name) VALUES ('new'); INSERT INTO zebras (name) VALUES ('n')");
  EXPECT_EQ(Rows(*to, "SELECT max(id) FROM accounts"), Lines{"6"});
  EXPECT_EQ(Rows(*to, "SELECT max(id) FROM zebras"), Lines{"8"});
}

TEST_F(CopyTest, CopyWarnsAboutRowsTheNewDatabaseDropped) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE tags (v); INSERT INTO tags VALUES ('a'), ('b'), ('a'), ('c'), ('b');
    CREATE TABLE keys (v); INSERT INTO keys VALUES (1), (2), (1);
    CREATE TABLE notes (v); INSERT INTO notes VALUES ('keep'), ('drop'), ('keep');
  )sql");
  // None of these losses raises an error: one conflict rule skips the new row, another replaces
  // the old one, and a trigger deletes a row after its insertion. Only comparing row counts can
  // reveal them. The trigger also spells its table NOTES, which SQLite resolves without regard to
  // case.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE tags (v UNIQUE ON CONFLICT IGNORE);
    CREATE TABLE keys (v PRIMARY KEY ON CONFLICT REPLACE);
    CREATE TABLE notes (v);
    CREATE TRIGGER notes_tidy AFTER INSERT ON NOTES BEGIN DELETE FROM notes WHERE v = 'drop'; END;
  )sql");

  const Printed printed = Copy();

  // The warnings follow the order in which the tables are copied. For 'tags' five rows hold three
  // distinct values, hence "3 of 5".
  EXPECT_EQ(printed.err,
            (Lines{
                "[WRN]   Only 2 of 3 rows of table 'keys' were kept by the new database",
                "[WRN]   Only 2 of 3 rows of table 'notes' were kept by the new database",
                "[WRN]   Only 3 of 5 rows of table 'tags' were kept by the new database",
            }));
  EXPECT_EQ(Rows(to_file(), "SELECT v FROM tags ORDER BY v"), (Lines{"'a'", "'b'", "'c'"}));
}

// ---------------------------------------------------------------- indexes, kept and renamed tables

// The plain indexes of a filled table are dropped for the copy and built
// again before the commit after a success, and a failure takes the dropping
// back: TO keeps its schema text for text and every index matches its table.
// The unique index and the index a trigger names stay throughout: without
// the first the duplicate would pass, without the second the trigger would
// fail.
TEST_F(CopyTest, IndexesAreBuiltAgainAfterASuccessAndAfterAFailure) {
  struct Case {
    const char* name;
    const char* from_change;  // applied to FROM
    bool fails;
    Lines rows;  // count(*), max(id) of t afterwards
    Lines seen;  // count(*), max(id) of seen afterwards
  };
  // In the failing case row 2100 gets the value 7 that row 7 already has, so the unique index
  // refuses it in the batch from 2001. TO then shows its single earlier row in both tables.
  const Case cases[] = {
      {"success", "", false, Lines{"2500, 2500"}, Lines{"2500, 2500"}},
      {"a duplicate in the third batch", "UPDATE t SET w = 7 WHERE id = 2100;", true,
       Lines{"1, 1"}, Lines{"1, 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(from_file());
    std::filesystem::remove(to_file());
    // The index definitions vary in letter case, quoting, sort order and a WHERE clause, so only a
    // rebuild from the stored text gives the same schema. The trigger writes T_BY_V_W for
    // t_by_v_w, so recognising the index it needs must ignore case.
    const std::string schema = R"sql(
      CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, w INTEGER);
      CREATE INDEX t_v ON t (v);
      create index "t w, v" on t (w DESC, v) WHERE w > 10;
      CREATE UNIQUE INDEX t_w ON t (w);
      CREATE INDEX t_by_v_w ON t (v, w);
      CREATE TABLE seen (id INTEGER);
      CREATE TRIGGER t_seen AFTER INSERT ON t BEGIN
        INSERT INTO seen SELECT id FROM t INDEXED BY T_BY_V_W WHERE v = new.v AND w = new.w;
      END;
      CREATE VIEW t_view AS SELECT v FROM t;
    )sql";
    // FROM has no 'seen' table, so rows there can only come from TO's trigger. Every 'w' is
    // distinct until the case's own change is applied.
    MakeDatabase(from_file(), std::string(R"sql(
      CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, w INTEGER);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
        INSERT INTO t SELECT i, 'v' || (i % 37), i FROM n;
    )sql") + c.from_change);
    // Inserted after the trigger exists, so this one row also puts one into 'seen'; a failed copy
    // must leave both.
    MakeDatabase(to_file(), schema + "INSERT INTO t VALUES (1, 'x', 1);");
    const Lines schema_before = StoredSchema();

    if (c.fails) {
      EXPECT_THROW(Copy(), Database_QueryFailed);
    } else {
      Copy();
    }

    EXPECT_EQ(StoredSchema(), schema_before);
    // The check compares each index with its table, so an index that was created again but not
    // filled would be reported.
    EXPECT_EQ(Rows(to_file(), "PRAGMA integrity_check"), Lines{"'ok'"});
    EXPECT_EQ(Rows(to_file(), "SELECT count(*), max(id) FROM t"), c.rows);
    // The trigger found every row through the index it names.
    EXPECT_EQ(Rows(to_file(), "SELECT count(*), max(id) FROM seen"), c.seen);
  }
}

TEST_F(CopyTest, AKeptTableKeepsItsRowsAndItsCounter) {
  // FROM also has a 'settings' table with a high counter, 99. It must be ignored, rows and counter
  // alike, once TO's table is kept.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
    INSERT INTO accounts (name) VALUES ('mira'), ('tomas');
    CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT);
    INSERT INTO settings VALUES (99, 'old');
  )sql");
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
    INSERT INTO accounts VALUES (40, 'seed');
    CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT);
    INSERT INTO settings (k) VALUES ('motd'), ('max_players');
  )sql");
  // Done by hand because this test also checks the lines of the truncation, which the fixture's
  // Copy throws away.
  auto from = OpenDatabase(from_file());
  auto to = OpenDatabase(to_file());
  SqliteEngine from_engine(*from);
  SqliteEngine to_engine(*to);
  PlanChoices choices;
  // This is the plan's own form of the choice: just TO's table name, without the option text that
  // CheckChoices works with.
  choices.kept_tables = {"settings"};
  choices.from_counters = from_engine.CountersTable();
  choices.to_counters = to_engine.CountersTable();
  const ConversionPlan plan =
      PlanConversion(from_engine.ReadSchema(), to_engine.ReadSchema(), choices);
  ConversionWriter writer(from_engine, to_engine, plan, paths(), reporter_);

  CapturedStream out(1);
  writer.Truncate();
  writer.Copy();

  // sqlite_sequence is listed as truncated even though the counter of the kept table has to
  // survive. The copy reports both of FROM's counter rows as read, "1 to 3", including the one
  // that is then left out.
  EXPECT_EQ(out.ReleaseLines(), (Lines{
                                    "[DBG]   Truncating table: accounts...",
                                    "[DBG]   Keeping table: settings (its rows stay)...",
                                    "[DBG]   Truncating table: sqlite_sequence...",
                                    "[DBG]   Copying table: accounts...",
                                    "[DBG]     Copying rows 1 to 3...",
                                    "",
                                    "[DBG]   Copying table: sqlite_sequence...",
                                    "[DBG]     Copying rows 1 to 3...",
                                    "",
                                }));
  EXPECT_EQ(Rows(*to, "SELECT * FROM settings"), (Lines{"1, 'motd'", "2, 'max_players'"}));
  EXPECT_EQ(Rows(*to, "SELECT * FROM accounts"), (Lines{"1, 'mira'", "2, 'tomas'"}));
  // The accounts counter of TO's own rows went with them; FROM's settings
  // counter belongs to rows that were not copied.
  EXPECT_EQ(Rows(*to, "SELECT name, seq FROM sqlite_sequence ORDER BY name"),
            (Lines{"'accounts', 2", "'settings', 2"}));
}

TEST_F(CopyTest, ARenamedTableAndColumnCarryTheirRowsAndTheirCounter) {
  // Row 10 is inserted and deleted so that the counter stands at 10 while the largest id is 2. A
  // counter worked out from the copied rows alone would be wrong.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT, kept TEXT);
    INSERT INTO items VALUES (1, 'a@x', 'k1'), (2, 'b@x', 'k2'), (10, 'gone', '');
    DELETE FROM items WHERE id = 10;
  )sql");
  // TO has an 'items' table of its own with a matching 'email' column. The rename must win over
  // this equal name.
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE inventory (id INTEGER PRIMARY KEY AUTOINCREMENT, contact TEXT, kept TEXT);
    CREATE INDEX inventory_contact ON inventory (contact);
    CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT);
  )sql");
  PlanChoices choices;
  choices.table_renames = {{"items", "inventory"}};
  // The outer key is the table's FROM name, and the inner pairs go from the old column name to the
  // new one. 'id' and 'kept' need no entry, as their names are equal.
  choices.column_renames = {{"items", {{"email", "contact"}}}};

  const Printed printed = Copy(choices);

  // Progress names the table as TO does, and there is no heading for TO's own 'items'.
  EXPECT_EQ(printed.out, (Lines{
                             "[DBG]   Copying table: inventory...",
                             "[DBG]     Copying rows 1 to 3...",
                             "",
                             "[DBG]   Copying table: sqlite_sequence...",
                             "[DBG]     Copying rows 1 to 2...",
                             "",
                         }));
  EXPECT_EQ(Rows(to_file(), "SELECT id, contact, kept FROM inventory"),
            (Lines{"1, 'a@x', 'k1'", "2, 'b@x', 'k2'"}));
  // FROM's 'items' went to 'inventory', so nothing fills the table of the same name; it was
  // emptied and stays so.
  EXPECT_EQ(Rows(to_file(), "SELECT count(*) FROM items"), Lines{"0"});
  // The counter row is stored under the new name with its value of 10, and no row for 'items' is
  // left behind.
  EXPECT_EQ(Rows(to_file(), "SELECT name, seq FROM sqlite_sequence ORDER BY name"),
            (Lines{"'inventory', 10"}));
  EXPECT_EQ(Rows(to_file(), "PRAGMA integrity_check"), Lines{"'ok'"});
}

// ---------------------------------------------------------------- upgrade maps

class UpgradeMapTest : public CopyTest {
 protected:
  // Runs before each test of this fixture, which may then replace single settings or add scripts
  // before it calls Copy.
  void SetUp() override {
    // The second bundle has a NULL in 'b', so a sum without coalesce would come out as NULL.
    MakeDatabase(from_file(), R"sql(
      CREATE TABLE bundles (id INTEGER PRIMARY KEY, file_url TEXT, a INTEGER, b INTEGER);
      INSERT INTO bundles VALUES (1, 'https://cdn.example/x', 1, 2), (2, 'https://cdn.example/y', 3, NULL);
      CREATE TABLE preferences (id TEXT PRIMARY KEY, value TEXT);
      INSERT INTO preferences VALUES ('theme', 'dark'), ('locale', 'de');
    )sql");
    // 'storage_uri' and 'host' are NOT NULL, have no default and do not exist in FROM, so without
    // a setting every row would be refused. The row 'mine' shows whether the truncation held or
    // was taken back.
    MakeDatabase(to_file(), R"sql(
      CREATE TABLE bundles (id INTEGER PRIMARY KEY, storage_uri TEXT NOT NULL, host TEXT NOT NULL,
                            total INTEGER, a INTEGER);
      CREATE INDEX bundles_host ON bundles (host);
      CREATE TABLE preferences (id TEXT PRIMARY KEY, value TEXT);
      INSERT INTO preferences VALUES ('mine', 'x');
    )sql");
    // The keys are TO's table and column, while the expression reads FROM's columns. The second
    // string only stands for the option's text.
    choices_.column_settings["bundles"]["storage_uri"] = {
        "replace(file_url, 'https://cdn.example/', 'r2://')", "--set-column"};
    choices_.column_settings["bundles"]["host"] = {"'example.org'", "--set-column"};
    choices_.column_settings["bundles"]["total"] = {"a + coalesce(b, 0)", "--set-column"};
    // Replaces a column that both sides have. The sum for 'total' must still read FROM's value:
    // row 1 gives 1 + 2 = 3, not -1 + 2.
    choices_.column_settings["bundles"]["a"] = {"-a", "--set-column"};
  }

  // Writes the script and returns its path, so a call can stand directly in the after_copy list,
  // whose order is the order of running.
  std::string Script(const std::string& name, const std::string& sql) {
    test_support::WriteFile(folder_ / name, sql);
    return folder_ / name;
  }

  PlanChoices choices_;
};

TEST_F(UpgradeMapTest, ComputedColumnsAndAfterCopyScriptsFinishTheUpgrade) {
  choices_.after_copy = {
      Script("ids.sql", "UPDATE preferences SET id = 'budget.' || id;\n"),
      // Runs after the first, and sees the copied rows and the first's change.
      Script("count.sql",
             "INSERT INTO preferences SELECT 'count', count(*) FROM bundles "
             "WHERE EXISTS (SELECT 1 FROM preferences WHERE id = 'budget.theme');")};
  const Printed printed = Copy(choices_);
  // The scripts are announced after the last table, and one blank line closes the whole group.
  EXPECT_EQ(printed.out, (Lines{
                             "[DBG]   Copying table: bundles...",
                             "[DBG]     Copying rows 1 to 3...",
                             "",
                             "[DBG]   Copying table: preferences...",
                             "[DBG]     Copying rows 1 to 3...",
                             "",
                             "[DBG]   Running after-copy script: " + folder_ / "ids.sql" + "...",
                             "[DBG]   Running after-copy script: " + folder_ / "count.sql" + "...",
                             "",
                         }));
  // In row 2 the NULL counts as 0, so the total is 3 + 0 = 3, and 'a' turns from 3 into -3.
  EXPECT_EQ(Rows(to_file(), "SELECT * FROM bundles"),
            (Lines{"1, 'r2://x', 'example.org', 3, -1", "2, 'r2://y', 'example.org', 3, -3"}));
  // The row 'count' proves the order, since it is inserted only if the first script has already
  // made 'budget.theme'. Its value is the text '2' because the column has TEXT affinity.
  EXPECT_EQ(Rows(to_file(), "SELECT * FROM preferences ORDER BY id"),
            (Lines{"'budget.locale', 'de'", "'budget.theme', 'dark'", "'count', '2'"}));
  // This plain index may be dropped while its table is filled, so it has to be back once the
  // scripts have run.
  EXPECT_EQ(Rows(to_file(),
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                 "'bundles_host'"),
            Lines{"'bundles_host'"});
  EXPECT_EQ(Rows(to_file(), "PRAGMA integrity_check"), Lines{"'ok'"});
}

// An expression that reads another table reads FROM's, even where TO reads
// FROM on its own connection and holds a table of that name: such a copy is
// computed on FROM's connection.
TEST_F(UpgradeMapTest, AnExpressionThatReadsAnotherTableReadsFromsTable) {
  // Read from TO, the subquery would find a table just emptied and not yet filled, as 'bundles' is
  // copied before 'preferences'. The result would be NULL, which 'host' refuses.
  choices_.column_settings["bundles"]["host"] = {"(SELECT group_concat(value) FROM preferences)",
                                                 "--set-column"};
  Copy(choices_);
  EXPECT_EQ(Rows(to_file(), "SELECT id, host FROM bundles"),
            (Lines{"1, 'dark,de'", "2, 'dark,de'"}));
}

// The script fails after every row has been written: everything goes back,
// the truncation included, and the message names the script and its line.
TEST_F(UpgradeMapTest, AFailingAfterCopyScriptLeavesToAsItWas) {
  choices_.after_copy = {Script("ok.sql", "DELETE FROM bundles;"),
                         Script("bad.sql",
                                "UPDATE preferences SET value = 'v';\n\n"
                                "UPDATE preferences SET missing = 1;\n")};
  const std::string before = test_support::ReadFile(to_file());
  try {
    Copy(choices_);
    ADD_FAILURE() << "the copy succeeded";
  } catch (const Database_QueryFailed& error) {
    EXPECT_EQ(error.message(), "The after-copy script failed on the TO database '" + to_file() +
                                   "': SQL script '" + folder_ / "bad.sql" +
                                   "', line 3: no such column: missing. The TO database holds what "
                                   "it held before the run.");
  }
  EXPECT_EQ(test_support::ReadFile(to_file()), before);
}

// A script that damages TO without a failing statement (here its schema,
// edited past the defences) is found by the check of TO before the commit,
// which names the scripts and takes everything back.
TEST_F(UpgradeMapTest, AScriptThatDamagesToIsFoundBeforeTheCommit) {
  lift_defences_ = true;
  // The UPDATE itself succeeds, but the text it stores is an unfinished CREATE TABLE, which can no
  // longer be read as a schema. The harmless first script shows that the message lists every
  // script, not just the last.
  choices_.after_copy = {Script("ok.sql", "DELETE FROM bundles;"),
                         Script("damage.sql",
                                "PRAGMA writable_schema = ON;\n"
                                "UPDATE sqlite_master SET sql = 'CREATE TABLE bundles (' "
                                "WHERE name = 'bundles';\n")};
  const std::string before = test_support::ReadFile(to_file());
  try {
    Copy(choices_);
    ADD_FAILURE() << "the copy succeeded";
  } catch (const Database_QueryFailed& error) {
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. The detail that follows comes from the check of the database and is left open.
    EXPECT_EQ(error.message().rfind("After the after-copy scripts '" + folder_ / "ok.sql" +
                                        "', '" + folder_ / "damage.sql" +
                                        "', the TO database '" + to_file() +
                                        "' fails its check: ",
                                    0),
              0u)
        << error.message();
    EXPECT_NE(error.message().find(". The TO database holds what it held before the run."),
              std::string::npos)
        << error.message();
  }
  EXPECT_TRUE(test_support::ReadFile(to_file()) == before) << "TO changed";
}

// A row that TO refuses is named by its rowid as for any table, although its
// values were computed.
TEST_F(UpgradeMapTest, ARefusedComputedRowIsNamed) {
  // The expression gives NULL for id 2 alone. As 'id' is an INTEGER PRIMARY KEY it is the rowid,
  // hence "rowid 2" in the message.
  choices_.column_settings["bundles"]["storage_uri"] = {"CASE WHEN id = 2 THEN NULL ELSE 'u' END",
                                                        "--set-column"};
  try {
    Copy(choices_);
    ADD_FAILURE() << "the copy succeeded";
  } catch (const Database_QueryFailed& error) {
    EXPECT_NE(error.message().find("\nTable 'bundles': 1 row refused by the NOT NULL constraint "
                                   "on 'storage_uri' (rowid 2).\n"),
              std::string::npos)
        << error.message();
  }
  // 'bundles' was empty before the run, so the accepted first row must be gone as well.
  EXPECT_EQ(Rows(to_file(), "SELECT count(*) FROM bundles"), Lines{"0"});
}

// ---------------------------------------------------------------- statistics

TEST_F(CopyTest, StatisticsOfToDescribeTheCopiedRows) {
  // The values i % 50 repeat evenly: 2500 rows over 50 distinct values make 50 rows for each.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
      INSERT INTO t SELECT i % 50 FROM n;
  )sql");
  const std::string schema = "CREATE TABLE t (v); CREATE INDEX t_v ON t (v);";
  MakeDatabase(to_file(), schema + "INSERT INTO t VALUES (1), (2), (3); ANALYZE;");
  // SQLite's statistics give the number of rows and then the average number per value. This
  // confirms that TO starts with figures for its own three rows, which would mislead the query
  // planner after the copy.
  ASSERT_EQ(Rows(to_file(), "SELECT idx, stat FROM sqlite_stat1"), Lines{"'t_v', '3 1'"});

  Copy();

  // The same two figures for the copied rows: 2500 in all and 50 for each value.
  EXPECT_EQ(Rows(to_file(), "SELECT idx, stat FROM sqlite_stat1"), Lines{"'t_v', '2500 50'"});

  // Without statistics in TO, none are made.
  std::filesystem::remove(to_file());
  // The same schema without ANALYZE has no sqlite_stat1 table, and the copy must not create one.
  MakeDatabase(to_file(), schema);
  Copy();
  EXPECT_EQ(Rows(to_file(), "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"),
            Lines{"0"});
}

// ---------------------------------------------------------------- stop

// Ctrl-C in the middle of the copy. The copy's lines go through a pipe of one
// page that a second thread reads: once it has read the line of the sixth
// batch it asks for the stop. The copy cannot get more than a page of lines
// ahead of the reader, so the stop always lands while rows are copied.
TEST_F(CopyTest, AStopDuringTheCopyLeavesToAsItWas) {
  // 400000 rows make 400 batches, so a great deal is still to be copied when the stop is asked for
  // after the sixth.
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (v);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000)
      INSERT INTO t SELECT i FROM n;
  )sql");
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE t (v); CREATE INDEX t_v ON t (v);
    INSERT INTO t VALUES ('of its own');
  )sql");
  const Lines schema_before = StoredSchema();
  auto from = OpenDatabase(from_file());
  auto to = OpenDatabase(to_file());
  const ConversionPlan plan =
      PlanConversion(SqliteEngine(*from).ReadSchema(), SqliteEngine(*to).ReadSchema(), {});
  SqliteEngine from_engine(*from);
  SqliteEngine to_engine(*to);
  ConversionWriter writer(from_engine, to_engine, plan, paths(), reporter_);

  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  // The call returns the new capacity, so a positive result means it worked. A larger pipe would
  // let the copy run further ahead of the reader.
  ASSERT_GT(fcntl(lines[1], F_SETPIPE_SZ, 4096), 0);
  // Empties the stdio buffers first, so text printed earlier does not end up in the pipe.
  std::fflush(nullptr);
  const int saved_out = dup(1);
  dup2(lines[1], 1);
  // Descriptor 1 is now the only write end. If this one stayed open, the reader would never see
  // the end of the pipe and the join below would hang.
  close(lines[1]);
  // Only the reader thread touches these two until it is joined; the checks read them afterwards,
  // so no lock is needed.
  std::string shown;
  bool stopped = false;
  std::thread reader([&] {
    char buffer[256];
    ssize_t count = 0;
    // The loop ends when read returns 0, which happens once the last write end is closed.
    while ((count = read(lines[0], buffer, sizeof buffer)) > 0) {
      shown.append(buffer, static_cast<size_t>(count));
      // The search covers all the text so far, because a line may be split between two reads. The
      // flag keeps the request to a single one.
      if (!stopped && shown.find("Copying rows 5001 to 6001...\n") != std::string::npos) {
        ConversionWriter::RequestStop();
        stopped = true;
      }
    }
  });
  // Stays 0 if the copy ends without an error, so a stop that had no effect fails the comparison
  // with Interrupt.
  int code = 0;
  try {
    writer.Truncate();
    writer.Copy();
  } catch (const Database_QueryFailed& error) {
    code = error.code();
  }
  // What is still buffered must go into the pipe before descriptor 1 is switched back. The switch
  // closes the last write end, which lets the reader finish, so the join has to come after it.
  std::fflush(nullptr);
  dup2(saved_out, 1);
  close(saved_out);
  reader.join();
  close(lines[0]);

  // Makes sure the request was really sent; the text collected so far is shown if the awaited line
  // never came.
  EXPECT_TRUE(stopped) << shown;
  EXPECT_EQ(code, Database_ResultCode::Interrupt);
  // Checked before further queries use the connections: the interrupted copy must have closed its
  // transactions on both sides.
  EXPECT_FALSE(to->InTransaction());
  EXPECT_FALSE(from->InTransaction());
  EXPECT_EQ(Rows(*to, "SELECT v FROM t"), Lines{"'of its own'"});
  EXPECT_EQ(StoredSchema(), schema_before);
  EXPECT_EQ(Rows(*to, "PRAGMA integrity_check"), Lines{"'ok'"});
  // The last batch would begin at row 399001. That its line is absent shows the copy was cut short
  // and not undone after reaching the end.
  EXPECT_EQ(shown.find("Copying rows 399001"), std::string::npos);
}

}  // namespace
