// A whole conversion into PostgreSQL through the conversion's own writer
// (converter/copy.h): FROM a real SQLite file through SqliteEngine, TO the
// throwaway cluster through PostgresEngine.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "converter/copy.h"
#include "converter/plan.h"
#include "converter/reporter.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/postgres_engine/pg_engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Keeps steps and warnings in the order they arrive, with warnings marked by a prefix, and ignores
// the progress calls.
class RecordingReporter : public ConversionReporter {
 public:
  void Step(const std::string& text) override { lines.push_back(text); }
  void Warning(const std::string& text) override { lines.push_back("WRN " + text); }
  void EndOfGroup() override {}
  void StartCopy() override {}
  void StartTable(int64_t, Content) override {}
  void StartBatch(int64_t, int64_t) override {}
  void FinishBatch(int64_t) override {}
  void FinishTable() override {}
  void StartCompletion() override {}
  void FinishCopy() override {}
  void EndCopy() noexcept override {}

  Lines lines;
};

// A test sets up TO with InTo and FROM with MakeFrom, runs Convert, then looks at its message, at
// committed_ and at what TO holds.
class PgConversionTest : public PgEngineTest {
 protected:
  // Truncates and copies as the driver does; returns the failure's message,
  // or "" when the copy succeeded.
  std::string Convert(const PlanChoices& choices = {}) {
    // The statements below build on one another: the engine reads through from_db, and the writer
    // works on the engine and the plan. Being locals, they are destroyed in reverse order, so
    // nothing outlives what it refers to.
    auto from_db = test_support::OpenDatabase(from_file());
    SqliteEngine from(*from_db);
    // Read once and used for the plan, the rules and the row counts, so that all three describe
    // the same tables.
    const SchemaMap to_schema = engine_->ReadSchema();
    const ConversionPlan plan =
        PlanConversion(from.ReadSchema(), to_schema, choices, engine_->ReadRules(to_schema),
                       engine_->CountRowsOfTables(to_schema));
    ConversionWriter writer(from, *engine_, plan, {from_file(), "postgresql://app@/appdb"},
                            reporter_);
    try {
      // Truncate and Copy share one try block because either can fail: a kept table that
      // references an emptied one is refused, and so is a bad row.
      writer.Truncate();
      writer.Copy();
    } catch (const Database_Exception& error) {
      // Taken on the failure path too, so a test can check that an error really means nothing was
      // committed.
      committed_ = writer.Committed();
      return error.message();
    }
    committed_ = writer.Committed();
    return "";
  }

  // What TO holds, tables and indexes and keys and rows, to compare before
  // and after a failure.
  Lines Dump() const {
    // Each query has a fixed order, so two dumps of the same contents compare equal line by line.
    // Sequences are not part of the dump; a test that cares about them has to ask for them itself.
    Lines dump =
        Rows("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY indexname");
    // The convalidated flag is included so that a key put back without checking its rows would
    // show up as a difference.
    for (const std::string& key : Rows("SELECT conname || ' ' || pg_get_constraintdef(oid) || ' ' "
                                       "|| convalidated FROM pg_constraint WHERE contype = 'f' "
                                       "ORDER BY conname")) {
      dump.push_back(key);
    }
    for (const std::string& table :
         Rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")) {
      // Casting the whole row to text works for a table of any shape, and sorting by that text
      // needs no key column.
      for (const std::string& row :
           Rows("SELECT '" + table + "', t::text FROM \"" + table + "\" t ORDER BY 2")) {
        dump.push_back(row);
      }
    }
    return dump;
  }

  RecordingReporter reporter_;
  // Set by Convert whether it succeeds or fails with a Database_Exception, so it describes the
  // latest conversion.
  bool committed_ = false;
};

// The schema has a foreign key from orders to customer, a plain index, an index on an expression
// with a WHERE clause, a unique index, and a table, audit, that the FROM databases below do not
// have. Its old rows let a test see whether TO was emptied or left alone.
constexpr char kShop[] = R"sql(
  CREATE TABLE customer (id int PRIMARY KEY, name text NOT NULL);
  CREATE TABLE orders (id serial PRIMARY KEY, customer int NOT NULL REFERENCES customer,
                       note text, amount numeric(10, 2));
  CREATE INDEX orders_note ON orders (note);
  CREATE INDEX orders_lower_note ON orders (lower(note)) WHERE amount > 0;
  CREATE UNIQUE INDEX orders_unique_amount ON orders (customer, amount);
  CREATE TABLE audit (at timestamptz DEFAULT now(), what text);
  INSERT INTO customer VALUES (1, 'old');
  INSERT INTO orders (customer, note) VALUES (1, 'old order');
  INSERT INTO audit (what) VALUES ('installed');
)sql";

TEST_F(PgConversionTest, EmptiesEveryTableAtOnceAndRebuildsIndexesAndKeys) {
  InTo(kShop);
  const Lines indexes_before = Rows("SELECT indexdef FROM pg_indexes ORDER BY indexname");
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT, amount REAL);
    INSERT INTO customer VALUES (1, 'Ada'), (2, 'Brian');
    INSERT INTO orders VALUES (1, 1, 'first', 10.5), (2, 2, 'second', 0.25), (5, 1, NULL, NULL);
  )sql");
  // An empty message means success; comparing it with "" prints the actual error when the
  // conversion fails.
  EXPECT_EQ(Convert(), "");
  EXPECT_TRUE(committed_);
  EXPECT_EQ(Rows("SELECT id, name FROM customer ORDER BY id"), (Lines{"1|Ada", "2|Brian"}));
  // The amounts come back with two decimals because the column is numeric(10, 2): 10.5 is stored
  // as 10.50.
  EXPECT_EQ(Rows("SELECT id, customer, note, amount FROM orders ORDER BY id"),
            (Lines{"1|1|first|10.50", "2|2|second|0.25", "5|1|NULL|NULL"}));
  // FROM has no audit table, yet its old row must be gone: tables without a counterpart are
  // emptied too.
  EXPECT_EQ(Value("SELECT count(*) FROM audit"), "0");
  EXPECT_EQ(Rows("SELECT indexdef FROM pg_indexes ORDER BY indexname"), indexes_before);
  // The t says the key is validated, so the copied rows have been checked against customer.
  EXPECT_EQ(Rows("SELECT conname, convalidated FROM pg_constraint WHERE contype = 'f'"),
            (Lines{"orders_customer_fkey|t"}));
  // The application's next order gets the next id.
  EXPECT_EQ(Value("INSERT INTO orders (customer) VALUES (2) RETURNING id"), "6");
}

// One text among 2500 rows goes to an integer column. The error has to single out that row,
// although 1699 good rows come before it and 800 after it.
TEST_F(PgConversionTest, ARefusedRowNamesItsValueAndLeavesToAsItWas) {
  InTo("CREATE TABLE t (id int PRIMARY KEY, n integer); CREATE INDEX t_n ON t (n);"
       "INSERT INTO t VALUES (-1, -1);");
  MakeFrom(R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, n);
    WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2500)
    INSERT INTO t SELECT i, CASE i WHEN 1700 THEN 'seventeen hundred' ELSE i END FROM r;
  )sql");
  const std::string message = Convert();
  EXPECT_FALSE(committed_);
  // The rowid is 1700 because an INTEGER PRIMARY KEY in SQLite is the rowid itself. The search
  // text begins and ends with a line break, so the sentence must stand on a line of its own.
  EXPECT_NE(message.find("\nTable 't': 1 row refused with the error \"column \"n\" (value "
                         "'seventeen hundred'): invalid input syntax for type integer: "
                         "\"seventeen hundred\" (SQLSTATE 22P02)\" (rowid 1700).\n"),
            std::string::npos)
      << message;
  // The old row is back, so the truncation was undone together with the copy.
  EXPECT_EQ(Rows("SELECT id, n FROM t"), (Lines{"-1|-1"}));
  EXPECT_EQ(Value("SELECT count(*) FROM pg_indexes WHERE indexname = 't_n'"), "1");
}

// Order 2 names customer 99, which does not exist. Each row is acceptable by itself, so the
// failure comes from the key between the tables and not from a value.
TEST_F(PgConversionTest, ABrokenForeignKeyRefusesTheCommitAndLeavesToAsItWas) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);
    INSERT INTO customer VALUES (1, 'Ada');
    INSERT INTO orders VALUES (1, 1, 'fine'), (2, 99, 'nobody''s');
  )sql");
  const std::string message = Convert();
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("Writing the TO database 'postgresql://app@/appdb' failed: insert or "
                         "update on table \"orders\" violates foreign key constraint "
                         "\"orders_customer_fkey\"; Key (customer)=(99) is not present in table "
                         "\"customer\" (SQLSTATE 23503)"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

TEST_F(PgConversionTest, AKeptTableThatReferencesAnEmptiedOneFailsTheWrite) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom(
      "CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT); "
      "INSERT INTO customer VALUES (7, 'Cy');");
  PlanChoices choices;
  // With orders kept, customer would have to be truncated alone. PostgreSQL refuses that while
  // another table's foreign key refers to it, whatever rows the tables hold.
  choices.kept_tables = {"orders"};
  const std::string message = Convert(choices);
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("cannot truncate a table referenced in a foreign key constraint"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

TEST_F(PgConversionTest, SequencesContinueAboveEveryIdAndFromsCounter) {
  // Each table reaches its sequence in a different state: owned by a serial or an identity column,
  // named only in a default, already ahead of the ids, unused, or starting high. The next number
  // must lie above the copied ids without falling below where the sequence already stood.
  InTo(R"sql(
    CREATE TABLE by_serial (id serial PRIMARY KEY, v text);
    CREATE TABLE by_identity (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v text);
    CREATE SEQUENCE shared_numbers;
    CREATE TABLE by_default (id bigint DEFAULT nextval('shared_numbers') PRIMARY KEY, v text);
    CREATE TABLE ahead (id bigserial PRIMARY KEY, v text);
    SELECT setval('ahead_id_seq', 1000);
    CREATE TABLE never_filled (id serial PRIMARY KEY);
    CREATE SEQUENCE starts_high START 5000;
    CREATE TABLE high (id int DEFAULT nextval('starts_high') PRIMARY KEY);
  )sql");
  MakeFrom(R"sql(
    CREATE TABLE by_serial (id INTEGER PRIMARY KEY, v);
    CREATE TABLE by_identity (id INTEGER PRIMARY KEY AUTOINCREMENT, v);
    CREATE TABLE by_default (id INTEGER PRIMARY KEY, v);
    CREATE TABLE ahead (id INTEGER PRIMARY KEY, v);
    INSERT INTO by_serial VALUES (1, 'a'), (2, 'b'), (10, 'c');
    INSERT INTO by_identity VALUES (5, 'a'), (7, 'b');
    INSERT INTO by_default VALUES (100, 'a');
    INSERT INTO ahead VALUES (3, 'a');
    CREATE TABLE high (id INTEGER PRIMARY KEY);
    INSERT INTO high VALUES (1);
  )sql");
  // FROM's counter of by_identity: rows up to 50 were handed out once.
  engine_->RaiseSequencesAbove({{"by_identity", 50}});
  // The counter of 50 was handed to the engine before this call and must still count when the
  // conversion sets the sequences.
  EXPECT_EQ(Convert(), "");
  EXPECT_EQ(Value("INSERT INTO by_serial (v) VALUES ('new') RETURNING id"), "11");
  // The highest copied id is 7, but FROM's counter says 50, and the larger of the two wins.
  EXPECT_EQ(Value("INSERT INTO by_identity (v) VALUES ('new') RETURNING id"), "51");
  EXPECT_EQ(Value("INSERT INTO by_default (v) VALUES ('new') RETURNING id"), "101");
  // The sequence already stood at 1000, far above the copied id 3, and must not be moved back.
  EXPECT_EQ(Value("INSERT INTO ahead (v) VALUES ('new') RETURNING id"), "1001");
  EXPECT_EQ(Value("INSERT INTO never_filled DEFAULT VALUES RETURNING id"), "1");
  // The sequence had not been used, so its first number is still its start of 5000, not 2 as the
  // copied id 1 would suggest.
  EXPECT_EQ(Value("INSERT INTO high DEFAULT VALUES RETURNING id"), "5000");
}

// The unique constraint is deferred, so the two rows with code 7 go in without complaint and the
// duplicate comes to light only at the end, after all rows are written.
TEST_F(PgConversionTest, ACommitThatFailsLeavesTheSequencesAsTheyWere) {
  InTo(R"sql(
    CREATE TABLE t (id serial PRIMARY KEY, code int UNIQUE DEFERRABLE INITIALLY DEFERRED);
    INSERT INTO t (code) VALUES (1), (2);
  )sql");
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, code);
    INSERT INTO t VALUES (40, 7), (41, 7);
  )sql");
  const std::string message = Convert();
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("duplicate key value violates unique constraint \"t_code_key\""),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
  // The two old rows took 1 and 2. A sequence raised for ids 40 and 41 outside the transaction
  // would answer 42 here. This comes last because nextval itself moves the sequence on.
  EXPECT_EQ(Value("SELECT nextval('t_id_seq')"), "3");
}

TEST_F(PgConversionTest, InsideTheCallersTransactionTheOutcomeIsExactAndTakenBack) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);
    INSERT INTO customer VALUES (1, 'Ada');
    INSERT INTO orders VALUES (1, 1, 'fine'), (9, 1, 'also');
  )sql");
  // The test opens the transaction on the engine's connection before converting, so the conversion
  // has to work inside it and must leave ending it to the caller.
  connection_->Begin();
  EXPECT_EQ(Convert(), "");
  EXPECT_TRUE(committed_);
  // The caller sees the conversion...
  EXPECT_EQ(connection_->Execute("SELECT count(*) FROM orders").Text(0, 0), "2");
  // (RESTART WITH 10: the next id is 10.)
  EXPECT_EQ(connection_->Execute("SELECT last_value FROM orders_id_seq").Text(0, 0), "10");
  // Rolled back, the caller's transaction leaves nothing of the conversion.
  connection_->Rollback();
  EXPECT_EQ(Dump(), before);

  // A deferred constraint refuses the write as a commit would.
  InTo("CREATE TABLE d (code int UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  MakeFrom("CREATE TABLE d (code); INSERT INTO d VALUES (1), (1);");
  connection_->Begin();
  // No commit follows here that would check the constraint, so the conversion itself must have the
  // deferred check made before it can report an exact outcome.
  EXPECT_NE(Convert().find("duplicate key value violates unique constraint \"d_code_key\""),
            std::string::npos);
  EXPECT_FALSE(committed_);
  // An error normally leaves a PostgreSQL transaction unusable until it is rolled back. The
  // caller's must still be open, with the decision to roll back left to the caller.
  EXPECT_EQ(connection_->Transaction(), Database_PgConnection::TransactionState::kOpen);
  connection_->Rollback();
}

// The trigger sleeps 5 ms for each inserted row, so 3000 rows take at least 15 seconds and a stop
// after 1.5 seconds falls in the middle of the copy.
TEST_F(PgConversionTest, AStopMidCopyLeavesToAsItWas) {
  InTo(R"sql(
    CREATE TABLE slow (v int);
    INSERT INTO slow VALUES (-1);
    CREATE FUNCTION crawl() RETURNS trigger LANGUAGE plpgsql AS
      $$BEGIN PERFORM pg_sleep(0.005); RETURN NEW; END$$;
    CREATE TRIGGER crawl BEFORE INSERT ON slow FOR EACH ROW EXECUTE FUNCTION crawl();
  )sql");
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE slow (v);
    WITH RECURSIVE r(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM r WHERE v < 3000)
    INSERT INTO slow SELECT v FROM r;
  )sql");
  // The stop has to come from a second thread because Convert blocks this one. RequestStop is
  // static, so the thread needs no access to the writer that Convert creates.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ConversionWriter::RequestStop();
  });
  const std::string message = Convert();
  stopper.join();
  EXPECT_FALSE(committed_);
  // This is the server's own message for a cancelled statement: the stop interrupts the running
  // statement instead of waiting for it to finish.
  EXPECT_NE(message.find("canceling statement due to user request (SQLSTATE 57014)"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

}  // namespace
