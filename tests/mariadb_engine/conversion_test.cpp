// A whole conversion into MariaDB through the conversion's own writer
// (converter/copy.h): FROM a real SQLite file through SqliteEngine, TO the
// throwaway server through MariaEngine.

#include <gtest/gtest.h>

#include "converter/copy.h"
#include "converter/plan.h"
#include "converter/reporter.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/mariadb_engine/maria_engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Collects step and warning texts in call order in one list, a warning told apart by its WRN
// prefix; the progress calls are accepted and dropped.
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

// Adds one whole run to the fixture: a test prepares TO with InTo and FROM with MakeFrom, calls
// Convert, then compares TO with expected rows or with a Dump taken earlier. FROM has to be made
// first, as Convert opens that file.
class MariaConversionTest : public MariaEngineTest {
 protected:
  // Truncates and copies as the driver does, FROM's AUTOINCREMENT counters
  // handed to the engine first; returns the failure's message, or "" when
  // the copy succeeded.
  std::string Convert(PlanChoices choices = {}) {
    auto from_db = test_support::OpenDatabase(from_file());
    SqliteEngine from(*from_db);
    // One reading of TO's schema feeds the plan, the rules and the row counts, so that all three
    // speak of the same tables.
    const SchemaMap to_schema = engine_->ReadSchema();
    // The engine decides this, so a value set by the caller is overwritten.
    choices.counters_in_sequences = engine_->KeepsCountersInSequences();
    const ConversionPlan plan =
        PlanConversion(from.ReadSchema(), to_schema, choices, engine_->ReadRules(to_schema),
                       engine_->CountRowsOfTables(to_schema));
    // SQLite makes sqlite_sequence with the first AUTOINCREMENT table; without this check, a FROM
    // that has none would fail in the scan.
    if (from.ReadSchema().contains("sqlite_sequence")) {
      std::map<std::string, int64_t> floors;
      Database_Statement counters = from.ScanRows("sqlite_sequence", {"name", "seq"});
      while (counters.Step()) {
        // A counter whose table the plan does not list is passed over; the others are filed under
        // the name the plan gives, such as customer with 300 from kFromShop.
        if (const auto target = plan.counters.find(std::string(counters.ColumnText(0)));
            target != plan.counters.end()) {
          floors[target->second] = counters.ColumnInt64(1);
        }
      }
      engine_->RaiseCountersAbove(floors);
    }
    ConversionWriter writer(from, *engine_, plan, {from_file(), "mariadb://app@localhost/appdb"},
                            reporter_);
    try {
      // TO's old rows go first, or customer 1 of kShop would collide with the copied customer 1. A
      // Database_Exception from here on becomes the returned message; one thrown while planning
      // leaves Convert and fails the test.
      writer.Truncate();
      writer.Copy();
    } catch (const Database_Exception& error) {
      // Taken on both ways out, since the writer is gone once Convert returns.
      committed_ = writer.Committed();
      return error.message();
    }
    committed_ = writer.Committed();
    return "";
  }

  RecordingReporter reporter_;
  bool committed_ = false;
};

constexpr char kShop[] = R"sql(
  CREATE TABLE customer (id int AUTO_INCREMENT PRIMARY KEY, name varchar(20) NOT NULL)
    ENGINE=InnoDB;
  CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY, customer int NOT NULL,
                       note text, amount decimal(10, 2),
                       FOREIGN KEY (customer) REFERENCES customer (id)) ENGINE=InnoDB;
  CREATE INDEX orders_note ON orders (note(10));
  CREATE TABLE audit (at timestamp DEFAULT CURRENT_TIMESTAMP, what text) ENGINE=InnoDB;
  INSERT INTO customer VALUES (1, 'old');
  INSERT INTO orders (customer, note) VALUES (1, 'old order');
  INSERT INTO audit (what) VALUES ('installed');
)sql";

// Customer 300 is inserted and deleted, so sqlite_sequence stays at 300 while the highest id left
// is 2; the orders counter, 5, equals its highest id.
constexpr char kFromShop[] = R"sql(
  CREATE TABLE customer (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
  CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, customer INTEGER, note TEXT,
                       amount REAL);
  INSERT INTO customer VALUES (1, 'Ada'), (2, 'Brian'), (300, 'gone');
  DELETE FROM customer WHERE id = 300;
  INSERT INTO orders VALUES (1, 1, 'first', 10.5), (2, 2, 'second', 0.25), (5, 1, NULL, NULL);
)sql";

TEST_F(MariaConversionTest, ConvertsIntoOneCommittedTransactionAndCountersGoOn) {
  InTo(kShop);
  MakeFrom(kFromShop);
  EXPECT_EQ(Convert(), "");
  EXPECT_TRUE(committed_);
  EXPECT_EQ(Rows("SELECT id, name FROM customer ORDER BY id"), (Lines{"1|Ada", "2|Brian"}));
  EXPECT_EQ(Rows("SELECT id, customer, note, amount FROM orders ORDER BY id"),
            (Lines{"1|1|first|10.50", "2|2|second|0.25", "5|1|NULL|NULL"}));
  // audit is emptied although FROM has no table of that name.
  EXPECT_EQ(Value("SELECT count(*) FROM audit"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                  "DATABASE() AND INDEX_NAME = 'orders_note'"),
            "1");
  // The application's next rows: above FROM's counter (300), and above the
  // copied ids (5).
  InTo("INSERT INTO customer (name) VALUES ('next'); INSERT INTO orders (customer) VALUES (1)");
  EXPECT_EQ(Value("SELECT max(id) FROM customer"), "301");
  EXPECT_EQ(Value("SELECT max(id) FROM orders"), "6");
}

TEST_F(MariaConversionTest, ARefusedRowIsNamedAndLeavesToAsItWasCountersIncluded) {
  InTo(kShop);
  const Lines before = Dump();
  // Row 1700's name has 26 characters for a varchar(20) column and sits amid thousands of good
  // rows. Copied ids would also push TO's counter past its present 2, which the Dump would show.
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2500)
    INSERT INTO customer SELECT i, CASE i WHEN 1700 THEN 'a name far too long for it' ELSE 'n' || i
    END FROM r;
    INSERT INTO customer VALUES (5000, 'the last');
  )sql");
  const std::string message = Convert();
  EXPECT_FALSE(committed_);
  // The server's 'row 1' counts within its statement only; the rowid is what finds the row in
  // FROM.
  EXPECT_NE(message.find("Table 'customer': 1 row refused with the error \"Data too long for "
                         "column 'name' at row 1 (error 1406, SQLSTATE 22001)\" (rowid 1700)"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaConversionTest, ABrokenForeignKeyRefusesTheCommitAndLeavesToAsItWas) {
  InTo(kShop);
  const Lines before = Dump();
  // Order 2 names customer 99, which FROM lacks. Both orders can be stored, and the fault shows
  // when the keys are checked at the commit; orders_ibfk_1 is the name InnoDB gives a key that
  // kShop leaves unnamed.
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);
    INSERT INTO customer VALUES (1, 'Ada');
    INSERT INTO orders VALUES (1, 1, 'fine'), (2, 99, 'nobody''s');
  )sql");
  const std::string message = Convert();
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("1 rows of table 'orders' point at no row of table 'customer' through "
                         "the foreign key 'orders_ibfk_1' (customer)"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaConversionTest, AKeptTableThatReferencesAnEmptiedOneFailsTheWrite) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO customer VALUES (7, 'Cy');");
  PlanChoices choices;
  // The kept order still points at customer 1, while the emptied customer table receives only
  // customer 7.
  choices.kept_tables = {"orders"};
  const std::string message = Convert(choices);
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("1 rows of table 'orders' point at no row of table 'customer'"),
            std::string::npos)
      << message;
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaConversionTest, AFailedConversionIntoAnInstalledToLeavesItWithoutTables) {
  const Lines before = Dump();
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kShop);
  // MariaDB commits each CREATE by itself, so a failed write's rollback cannot remove these
  // tables; UndoInstall below has to.
  engine_->Install(script);
  MakeFrom("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO customer VALUES (1, 'fine'), (2, NULL);");
  PlanChoices choices;
  const SchemaMap to_schema = engine_->ReadSchema();
  // The rows the install wrote are the schema's own.
  choices.seeded_rows = engine_->CountRowsOfTables(to_schema);
  const std::string message = Convert(choices);
  EXPECT_FALSE(committed_);
  EXPECT_NE(message.find("1 row refused by the NOT NULL constraint on 'name' (rowid 2)"),
            std::string::npos)
      << message;
  engine_->UndoInstall();
  EXPECT_EQ(Dump(), before);
}

}  // namespace
