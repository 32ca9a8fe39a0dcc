// MariaEngine against a real server: the schema and rules it reads, every
// storage class of SQLite written into every family of column types, the
// one transaction of the write and what a rollback does not take back, and
// an install that the server committed statement by statement.

#include "mariadb_engine/mariadb_engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstring>

#include "database/statement.h"
#include "engine/failures.h"
#include "tests/mariadb_engine/maria_engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Objects = std::vector<MariaEngine::Object>;

// What the Database_Exception that `action` throws says.
template <typename Action>
std::string FailureOf(Action action, int* code = nullptr) {
  // An exception of another type passes through and fails the test by itself.
  try {
    action();
  } catch (const Database_Exception& error) {
    // The code is stored only on a throw, so a caller's initial value survives when nothing was
    // thrown.
    if (code != nullptr) {
      *code = error.code();
    }
    return error.message();
  }
  // The test is marked as failed but goes on, with an empty message.
  ADD_FAILURE() << "nothing was thrown";
  return "";
}

// ---------------------------------------------------------------- the schema

TEST_F(MariaEngineTest, ReadSchemaListsTheBaseTablesOfTheDatabaseOnly) {
  // Account and account differ by case only and must stay two entries. The view, the sequence and
  // the generated column total exist in the database but are absent from the expected map: a copy
  // fills base tables, and the server computes total.
  InTo(R"sql(
    CREATE TABLE account (id bigint AUTO_INCREMENT PRIMARY KEY, `Name` text,
                          total int GENERATED ALWAYS AS (length(`Name`)) STORED);
    CREATE TABLE `it's` (`two words` int);
    CREATE TABLE Account (x int);
    CREATE VIEW account_view AS SELECT * FROM account;
    CREATE SEQUENCE loose;
  )sql");
  // A table in another database shows that the listing is bound to the connected one.
  Database_MariaConnection root(test_support::Maria().RootUri("mysql"));
  root.Run("CREATE DATABASE IF NOT EXISTS elsewhere; CREATE TABLE elsewhere.other (x int)");
  const SchemaMap expected = {
      {"Account", {"x"}},
      {"account", {"Name", "id"}},
      {"it's", {"two words"}},
  };
  EXPECT_EQ(engine_->ReadSchema(), expected);
  EXPECT_EQ(engine_->database(), database_);

  // This URI names no database, and an engine cannot be built on such a connection.
  Database_MariaConnection nowhere("mariadb://root@localhost?socket=" +
                                   test_support::Maria().socket());
  EXPECT_THROW(MariaEngine{nowhere}, Database_QueryFailed);
}

TEST_F(MariaEngineTest, NamesMatchAsTheServerMatchesThem) {
  // The test server keeps table names as written (lower_case_table_names
  // 0), as Linux servers do by default; column names never are.
  InTo("CREATE TABLE Account (Id int)");
  EXPECT_FALSE(engine_->ReadNameRules().tables_ignore_case);
  EXPECT_TRUE(engine_->ReadNameRules().columns_ignore_case);
  // The server is asked too, so that the rules just read are held against what it does: the wrong
  // case fails for a table and passes for a column.
  EXPECT_NE(FailureOf([&] { InTo("SELECT Id FROM account"); }), "");
  EXPECT_NO_THROW(InTo("SELECT iD FROM Account"));
}

TEST_F(MariaEngineTest, ReadRulesTellsWhatARowMustFill) {
  // Only d has to be supplied: a counts by itself, e and h have defaults, f and parent accept
  // NULL, and g is computed by the server and so listed as generated.
  InTo(R"sql(
    CREATE TABLE parent (id int PRIMARY KEY);
    CREATE TABLE child (
      a int AUTO_INCREMENT PRIMARY KEY,
      d text NOT NULL,
      e varchar(8) NOT NULL DEFAULT 'x',
      f text,
      g int GENERATED ALWAYS AS (length(d)) VIRTUAL,
      h timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
      parent int, FOREIGN KEY (parent) REFERENCES parent (id));
    CREATE TRIGGER keep BEFORE INSERT ON parent FOR EACH ROW SET NEW.id = NEW.id;
  )sql");
  const SchemaRules rules = engine_->ReadRules(engine_->ReadSchema());
  const TableRules& child = rules.at("child");
  EXPECT_EQ(child.required_columns, (std::set<std::string>{"d"}));
  EXPECT_EQ(child.generated_columns, (std::set<std::string>{"g"}));
  // The key counts for the table that declares it, not for the one it points at; the trigger sits
  // on parent, which keeps the two flags apart.
  EXPECT_TRUE(child.has_foreign_keys);
  EXPECT_FALSE(child.has_triggers);
  EXPECT_TRUE(rules.at("parent").has_triggers);
  EXPECT_FALSE(rules.at("parent").has_foreign_keys);
}

TEST_F(MariaEngineTest, CountsRowsAndIsNeverTheFromDatabase) {
  InTo("CREATE TABLE a (v int); CREATE TABLE b (v int); INSERT INTO a VALUES (1), (2)");
  // The empty table b is left out of the map, while CountRows answers 0 for it.
  EXPECT_EQ(engine_->CountRowsOfTables(engine_->ReadSchema()),
            (std::map<std::string, int64_t>{{"a", 2}}));
  EXPECT_EQ(engine_->CountRows("b"), 0);
  // This engine serves as TO only, so the calls that would read a FROM database throw, and
  // CheckExpression answers with a text even for a plain v + 1.
  EXPECT_THROW(engine_->BeginRead(), Database_QueryFailed);
  EXPECT_THROW(engine_->ScanRows("a", {"v"}), Database_QueryFailed);
  EXPECT_THROW(engine_->ScanNamedRows("a", {"v"}, 0, 1), Database_QueryFailed);
  EXPECT_FALSE(engine_->CheckExpression("a", "v + 1").empty());
}

TEST_F(MariaEngineTest, TablesThatCannotRollBackAreNamedWithTheirEngine) {
  InTo(R"sql(
    CREATE TABLE safe (x int) ENGINE=InnoDB;
    CREATE TABLE plain (x int) ENGINE=MyISAM;
    CREATE TABLE crashsafe (x int) ENGINE=Aria;
    CREATE TABLE fleeting (x int) ENGINE=MEMORY;
  )sql");
  using Found = std::vector<std::pair<std::string, std::string>>;
  // The answer is ordered by table name, not in the order asked, and the InnoDB table is missing
  // because it can roll back.
  EXPECT_EQ(engine_->TablesThatCannotRollBack({"safe", "plain", "crashsafe", "fleeting"}),
            (Found{{"crashsafe", "Aria"}, {"fleeting", "MEMORY"}, {"plain", "MyISAM"}}));
  EXPECT_EQ(engine_->TablesThatCannotRollBack({"safe"}), Found{});
}

// ---------------------------------------------------------------- values

struct ValueCase {
  // A case sets either stored or refusal; a null refusal means that the value must arrive.
  const char* sqlite;             // the FROM value, as an SQLite expression
  const char* type;               // the TO column's type
  const char* stored;             // read back from TO (see kReadBack), or "NULL"
  const char* refusal = nullptr;  // or: part of the refusal's message
};

// How a column's value reads back, by its type's family: bytes as hex, so
// that every byte shows (a mediumtext's too, for its zero byte).
std::string ReadBack(const std::string& type) {
  // A part of the type's name is enough, so binary(4) and varbinary(4) both read back as hex: the
  // text AB shows as 4142.
  for (const char* binary : {"blob", "binary", "mediumtext"}) {
    if (type.find(binary) != std::string::npos) {
      return "HEX(v)";
    }
  }
  return "v";
}

// Limits are tried from both sides: 127 fits a tinyint, 128 does not. SQLite reads 9e999 as
// Infinity, which a double column cannot hold and a text column takes as a word. The server fills
// binary(4) up with zero bytes, so 0102 reads back as 01020000.
const ValueCase kValueCases[] = {
    {"NULL", "int", "NULL"},
    {"NULL", "blob", "NULL"},
    {"NULL", "datetime", "NULL"},
    // INTEGER, checked against each width, UNSIGNED included
    {"127", "tinyint", "127"},
    {"128", "tinyint", nullptr, "Out of range value for column 'v'"},
    {"255", "tinyint unsigned", "255"},
    {"-1", "int unsigned", nullptr, "Out of range value for column 'v'"},
    {"-8388608", "mediumint", "-8388608"},
    {"2147483648", "int", nullptr, "Out of range value for column 'v'"},
    {"9223372036854775807", "bigint", "9223372036854775807"},
    {"-9223372036854775808", "bigint", "-9223372036854775808"},
    {"-1", "bigint unsigned", nullptr, "Out of range value for column 'v'"},
    {"9223372036854775807", "decimal(20,0)", "9223372036854775807"},
    {"-5", "double", "-5"},
    {"1", "boolean", "1"},
    {"0", "int", "0"},
    {"7", "varchar(10)", "7"},
    {"2024", "year", "2024"},
    {"7", "varbinary(8)", nullptr, "a binary column takes no integer"},
    {"20240102", "date", nullptr, "a date or time column takes no integer"},
    // REAL
    {"0.1", "double", "0.1"},
    {"3.0", "int", "3"},
    {"2.5", "int", nullptr, "an integer column takes no fraction: 2.5"},
    {"0.25", "varchar(10)", "0.25"},
    {"0.1", "decimal(10,4)", "0.1000"},
    {"9e999", "double", nullptr, "store no Infinity"},
    {"9e999", "text", "Infinity"},
    {"0.5", "datetime", nullptr, "a date or time column takes no floating-point number"},
    {"0.5", "blob", nullptr, "a binary column takes no floating-point number"},
    // TEXT, through the column type's own parsing
    {"'hello'", "text", "hello"},
    {"'it''s \\ \"quoted\" ' || char(0) || ' ' || char(26)", "mediumtext",
     "69742773205C202271756F746564222000201A"},
    {"'grüße 😀'", "varchar(7)", "grüße 😀"},
    {"'abcdef'", "varchar(3)", nullptr, "Data too long for column 'v'"},
    {"'abc'", "char(3)", "abc"},
    {"'😀'", "varchar(4) CHARACTER SET utf8mb3", nullptr, "Incorrect string value"},
    {"'2024-02-29 10:00:00'", "datetime", "2024-02-29 10:00:00"},
    {"'2024-02-29T10:00:00.250'", "datetime(3)", "2024-02-29 10:00:00.250"},
    {"'2024-02-30'", "date", nullptr, "Incorrect date value"},
    {"'0000-00-00'", "date", nullptr, "Incorrect date value"},
    {"'2038-01-19 03:14:07'", "timestamp NULL", "2038-01-19 03:14:07"},
    {"'2040-01-01 00:00:00'", "timestamp NULL", nullptr, "Incorrect datetime value"},
    {"'12.5'", "decimal(4,2)", "12.50"},
    {"'123.4'", "decimal(4,2)", nullptr, "Out of range value for column 'v'"},
    {"'12abc'", "int", nullptr, "Data truncated for column 'v'"},
    {"'b'", "enum('a','b')", "b"},
    {"'c'", "enum('a','b')", nullptr, "Data truncated for column 'v'"},
    {"'a,b'", "set('a','b')", "a,b"},
    {"'{\"a\": [1, 2]}'", "json", "{\"a\": [1, 2]}"},
    {"'{\"a\": '", "json", nullptr, "CONSTRAINT"},
    {"CAST(x'c328' AS TEXT)", "text", nullptr, "Incorrect string value"},
    {"'AB'", "varbinary(4)", "4142"},
    // BLOB, byte for byte
    {"x'00ff105c0a27'", "blob", "00FF105C0A27"},
    {"x''", "varbinary(4)", ""},
    {"x'0102'", "binary(4)", "01020000"},
    {"x'41c3a9'", "varchar(4)", "Aé"},
    {"x'01'", "int", nullptr, "an integer column takes no BLOB"},
    {"x'01'", "date", nullptr, "a date or time column takes no BLOB"},
};

TEST_F(MariaEngineTest, EveryStorageClassGoesIntoEveryTypeFamilyExactlyOrIsRefused) {
  std::string to_sql;
  std::string from_sql;
  // Each case gets a table of its own on both sides, c0, c1 and so on, so that a refused row shows
  // later as an empty table.
  for (std::size_t i = 0; i < std::size(kValueCases); ++i) {
    const std::string table = "c" + std::to_string(i);
    to_sql += "CREATE TABLE " + table + " (v " + kValueCases[i].type + ") ENGINE=InnoDB;";
    // FROM's column has no declared type, so SQLite keeps the storage class the expression yields:
    // 3.0 stays a REAL and '12abc' a TEXT.
    from_sql += "CREATE TABLE " + table + " (v); INSERT INTO " + table + " VALUES (" +
                kValueCases[i].sqlite + ");";
  }
  InTo(to_sql);
  MakeFrom(from_sql);
  auto from = test_support::OpenDatabase(from_file());

  // All cases share this one write: a refused row must leave the transaction open for the next
  // case, as the InWrite check at the loop's end demands.
  engine_->BeginWrite();
  for (std::size_t i = 0; i < std::size(kValueCases); ++i) {
    const ValueCase& c = kValueCases[i];
    const std::string table = "c" + std::to_string(i);
    SCOPED_TRACE(std::string(c.sqlite) + " into " + c.type);
    const std::unique_ptr<RowWriter> writer = engine_->WriteRows(table, {"v"});
    Database_Statement scan(*from, "SELECT v FROM " + table);
    if (c.refusal == nullptr) {
      EXPECT_EQ(writer->Write(scan, 1000), 1);
      continue;
    }
    try {
      writer->Write(scan, 1000);
      ADD_FAILURE() << "the row was not refused";
    } catch (const GroupRefused& refused) {
      // The position counts from 0 within the group handed to Write, so a group of one row gives
      // first 0 and rows 1.
      EXPECT_EQ(refused.first, 0);
      EXPECT_EQ(refused.rows, 1);
      EXPECT_NE(refused.message().find(c.refusal), std::string::npos) << refused.message();
      // Both kinds of message, the engine's own and the server's, have to be recognised as the
      // refusal of a row.
      EXPECT_TRUE(IsRowRefusal(refused)) << refused.message();
    }
    EXPECT_TRUE(engine_->InWrite());
  }
  engine_->CommitWrite();
  for (std::size_t i = 0; i < std::size(kValueCases); ++i) {
    const ValueCase& c = kValueCases[i];
    const std::string table = "c" + std::to_string(i);
    SCOPED_TRACE(std::string(c.sqlite) + " into " + c.type);
    const Lines stored = Rows("SELECT " + ReadBack(c.type) + " FROM " + table);
    // A refused case must leave no row at all, not a clipped or rounded value.
    EXPECT_EQ(stored, c.refusal == nullptr ? Lines{c.stored} : Lines{});
  }
}

TEST_F(MariaEngineTest, ARealGoesIntoDoubleBitForBit) {
  // Values where a short or rounded text would lose bits: the smallest subnormal 5e-324, the
  // smallest normal double and its lower neighbour, the largest double, and 9007199254740993,
  // which is 2^53 + 1 and is rounded to a neighbour as soon as SQLite reads it.
  const char* kDoubles[] = {"0.1",
                            "1.0 / 3",
                            "5e-324",
                            "2.2250738585072014e-308",
                            "2.225073858507201e-308",
                            "1.7976931348623157e308",
                            "-123456789.12345678",
                            "4.35",
                            "9007199254740993.0",
                            "1e23",
                            "8.98846567431158e307",
                            "0.30000000000000004"};
  std::string from_sql = "CREATE TABLE d (i INTEGER PRIMARY KEY, v REAL);";
  // The key i equals the array index, which ties each stored text to its literal after ORDER BY i.
  for (std::size_t i = 0; i < std::size(kDoubles); ++i) {
    from_sql += "INSERT INTO d VALUES (" + std::to_string(i) + ", " + kDoubles[i] + ");";
  }
  MakeFrom(from_sql);
  InTo("CREATE TABLE d (i int PRIMARY KEY, v double)");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  Database_Statement scan(*from, "SELECT i, v FROM d");
  EXPECT_EQ(engine_->WriteRows("d", {"i", "v"})->Write(scan, 100),
            static_cast<int64_t>(std::size(kDoubles)));
  engine_->CommitWrite();
  // The server's text of each double read back, and FROM's own bits.
  Database_Statement bits(*from, "SELECT i, v FROM d ORDER BY i");
  const Lines stored = Rows("SELECT v FROM d ORDER BY i");
  // Must hold before the loop, which indexes stored by FROM's rows.
  ASSERT_EQ(stored.size(), std::size(kDoubles));
  for (std::size_t i = 0; bits.Step(); ++i) {
    // Text that cannot be parsed leaves this at 0, which equals none of the values.
    double back = 0;
    std::from_chars(stored[i].data(), stored[i].data() + stored[i].size(), back);
    // Comparing bit patterns admits no tolerance: a difference in the last bit fails.
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(bits.ColumnDouble(1)))
        << kDoubles[i] << " came back as " << stored[i];
  }
  // And compared inside the server, where no text stands between.
  EXPECT_EQ(Value("SELECT count(*) FROM d WHERE v = 0.1e0 OR v = 5e-324"), "2");
}

TEST_F(MariaEngineTest, AGroupGoesInStatementsAndARefusedOneNamesItsRows) {
  // The primary key is what makes the second id 3 fail, and the server finds it only when the
  // statement with that row runs.
  InTo("CREATE TABLE t (id int PRIMARY KEY, s mediumtext)");
  // Texts of some 100 KiB: several statements per group.
  MakeFrom(R"sql(
    CREATE TABLE t (id INTEGER, s TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
    INSERT INTO t SELECT i, printf('%.*c', 100000, 'x') FROM n;
    UPDATE t SET id = 3 WHERE id = 35;
  )sql");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  // Rowid order keeps the changed row 35th, at index 34 when counting from 0.
  Database_Statement scan(*from, "SELECT id, s FROM t ORDER BY rowid");
  try {
    // The limit of 100 exceeds the 40 rows, so they form one group, and their size, about 4 MB
    // together, is what splits it into statements.
    engine_->WriteRows("t", {"id", "s"})->Write(scan, 100);
    FAIL() << "the duplicate was not refused";
  } catch (const GroupRefused& refused) {
    // The statement that held the 35th row (the second 3): its first row
    // lies before it, and it holds it.
    EXPECT_GT(refused.first, 0);
    // The refused range must enclose index 34. A statement of ten rows from index 30, say, would
    // give first 30 and rows 10, and 30 <= 34 < 40.
    EXPECT_LE(refused.first, 34);
    EXPECT_GT(refused.first + refused.rows, 34);
    EXPECT_NE(refused.message().find("Duplicate entry '3'"), std::string::npos);
    EXPECT_EQ(refused.code(), Database_ResultCode::Constraint);
    // The statements before it stand, and the refused one left nothing.
    EXPECT_EQ(engine_->CountRows("t"), refused.first);
  }
  // The statements that stood were still uncommitted, so abandoning the write empties the table
  // again.
  engine_->AbandonWrite();
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "0");
}

TEST_F(MariaEngineTest, ARowRefusedAloneLeavesNothingAndTheWriteGoesOn) {
  InTo("CREATE TABLE t (id int PRIMARY KEY, s varchar(3))");
  MakeFrom("CREATE TABLE t (id, s); INSERT INTO t VALUES (1, 'ok'), (2, 'long'), (3, 'ok')");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  const std::unique_ptr<RowWriter> writer = engine_->WriteRows("t", {"id", "s"});
  Database_Statement scan(*from, "SELECT id, s FROM t ORDER BY id");
  int refused = 0;
  // The test moves the scan itself and WriteOne takes the row it stands on, whereas Write is
  // handed a scan that has not been stepped.
  while (scan.Step()) {
    try {
      writer->WriteOne(scan, 0);
    } catch (const Database_Exception& error) {
      EXPECT_TRUE(IsRowRefusal(error)) << error.message();
      EXPECT_NE(error.message().find("Data too long for column 's'"), std::string::npos);
      ++refused;
    }
  }
  // Only 'long', four characters for a varchar(3), is refused; the row after it still goes in.
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(engine_->InWrite());
  engine_->CommitWrite();
  EXPECT_EQ(Rows("SELECT id, s FROM t ORDER BY id"), (Lines{"1|ok", "3|ok"}));
}

TEST_F(MariaEngineTest, AnInterruptedWriteStopsAtItsNextRow) {
  InTo("CREATE TABLE t (id int)");
  MakeFrom("CREATE TABLE t (id); INSERT INTO t VALUES (1), (2)");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  // Requested before any row is on its way, so the engine has to remember it until Write looks.
  engine_->Interrupt();
  Database_Statement scan(*from, "SELECT id FROM t");
  int code = 0;
  // The message is of no interest here; if nothing were thrown, code would stay 0 and FailureOf
  // would fail the test as well.
  FailureOf([&] { engine_->WriteRows("t", {"id"})->Write(scan, 10); }, &code);
  EXPECT_EQ(code, Database_ResultCode::Interrupt);
  engine_->AbandonWrite();
  // A new write starts afresh.
  engine_->BeginWrite();
  // A fresh statement, since the interrupted one may already have been stepped.
  Database_Statement again(*from, "SELECT id FROM t");
  EXPECT_EQ(engine_->WriteRows("t", {"id"})->Write(again, 10), 2);
  engine_->CommitWrite();
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "2");
}

// ---------------------------------------------------------------- the write

constexpr char kShop[] = R"sql(
  CREATE TABLE customer (id int AUTO_INCREMENT PRIMARY KEY, name text NOT NULL) ENGINE=InnoDB;
  CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY, customer int NOT NULL,
                       note text, FOREIGN KEY (customer) REFERENCES customer (id)) ENGINE=InnoDB;
  INSERT INTO customer VALUES (1, 'old');
  INSERT INTO orders (customer, note) VALUES (1, 'old order');
)sql";

TEST_F(MariaEngineTest, AnAbandonedWriteLeavesToAsItWasCountersIncluded) {
  InTo(kShop);
  // The old customer has id 1, so its table's counter stands at 2 in this Dump.
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO customer VALUES (500, 'Ada'), (7, 'Brian');
  )sql");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  engine_->EmptyTable("orders", {});
  engine_->EmptyTable("customer", {});
  Database_Statement scan(*from, "SELECT id, name FROM customer");
  EXPECT_EQ(engine_->WriteRows("customer", {"id", "name"})->Write(scan, 10), 2);
  // Counted inside the open write, so the two uncommitted rows are seen and the old one is not.
  EXPECT_EQ(engine_->CountRows("customer"), 2);
  engine_->AbandonWrite();
  EXPECT_FALSE(engine_->InWrite());
  // The rollback alone leaves the counter at 501.
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Value("SELECT AUTO_INCREMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                  "DATABASE() AND TABLE_NAME = 'customer'"),
            "2");
}

TEST_F(MariaEngineTest, ADryRunChecksWhatACommitWouldAndLeavesToAsItWas) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO customer VALUES (900, 'Ada');");
  auto from = test_support::OpenDatabase(from_file());
  // Set before the write begins; CommitWrite then ends the write as usual but keeps nothing of it.
  engine_->SetDryRun(true);
  engine_->BeginWrite();
  engine_->EmptyTable("orders", {});
  engine_->EmptyTable("customer", {});
  Database_Statement scan(*from, "SELECT id, name FROM customer");
  engine_->WriteRows("customer", {"id", "name"})->Write(scan, 10);
  // Neither this floor nor the copied id 900 may leave a trace in the counter.
  engine_->RaiseCountersAbove({{"customer", 5000}});
  // Does not throw: orders is empty by now, so no key points at a missing customer.
  engine_->CommitWrite();
  EXPECT_FALSE(engine_->InWrite());
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaEngineTest, TheCommitChecksTheForeignKeysTheWriteCouldNotCheck) {
  InTo(kShop);
  const Lines before = Dump();
  MakeFrom(R"sql(
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);
    INSERT INTO orders VALUES (1, 1, 'fine'), (2, 99, 'orphan'), (3, 98, 'orphan');
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO customer VALUES (1, 'Ada');
  )sql");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  // The parent is emptied while its children still stand, which the foreign key would forbid if it
  // were checked at each statement.
  engine_->EmptyTable("customer", {});
  engine_->EmptyTable("orders", {});
  // Children before their parents: the session checks no key meanwhile.
  Database_Statement orders(*from, "SELECT id, customer, note FROM orders");
  EXPECT_EQ(engine_->WriteRows("orders", {"id", "customer", "note"})->Write(orders, 10), 3);
  Database_Statement customers(*from, "SELECT id, name FROM customer");
  EXPECT_EQ(engine_->WriteRows("customer", {"id", "name"})->Write(customers, 10), 1);
  int code = 0;
  // The orders for customers 99 and 98 are the two rows counted. A failed commit leaves the write
  // open until the caller abandons it.
  const std::string failure = FailureOf([&] { engine_->CommitWrite(); }, &code);
  EXPECT_EQ(code, Database_ResultCode::Constraint);
  EXPECT_NE(failure.find("2 rows of table 'orders' point at no row of table 'customer'"),
            std::string::npos)
      << failure;
  EXPECT_TRUE(engine_->InWrite());
  engine_->AbandonWrite();
  EXPECT_EQ(Dump(), before);
  // The key is checked again for the application.
  EXPECT_NE(FailureOf([&] { InTo("INSERT INTO orders (customer) VALUES (77)"); }), "");
}

TEST_F(MariaEngineTest, EmptyingATableThatAKeptTableReferencesFailsTheCommit) {
  InTo(kShop);
  engine_->BeginWrite();
  // orders is not touched, and its one old row goes on pointing at customer 1.
  engine_->EmptyTable("customer", {});
  int code = 0;
  const std::string failure = FailureOf([&] { engine_->CommitWrite(); }, &code);
  EXPECT_EQ(code, Database_ResultCode::Constraint);
  EXPECT_NE(failure.find("1 rows of table 'orders'"), std::string::npos) << failure;
  engine_->AbandonWrite();
  EXPECT_EQ(Value("SELECT count(*) FROM customer"), "1");
}

TEST_F(MariaEngineTest, CountersContinueAboveTheCopiedIdsAndFromsCounter) {
  InTo(kShop);
  // Id 0 is the awkward one: by default MariaDB takes a 0 for an AUTO_INCREMENT column as a
  // request for the next number, so the write has to make it store the 0 itself.
  MakeFrom(R"sql(
    CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO customer VALUES (0, 'Zero'), (40, 'Ada');
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, note TEXT);
    INSERT INTO orders VALUES (3, 40, 'x');
  )sql");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  engine_->EmptyTable("orders", {});
  engine_->EmptyTable("customer", {});
  Database_Statement customers(*from, "SELECT id, name FROM customer");
  engine_->WriteRows("customer", {"id", "name"})->Write(customers, 10);
  Database_Statement orders(*from, "SELECT id, customer, note FROM orders");
  engine_->WriteRows("orders", {"id", "customer", "note"})->Write(orders, 10);
  // The floors of FROM's counters: customer counted up to 100 (rows were
  // deleted), orders only to 2, below its copied id.
  engine_->RaiseCountersAbove({{"customer", 100}, {"orders", 2}});
  engine_->CommitWrite();
  // An empty note means that the commit left nothing to report.
  EXPECT_EQ(engine_->CommitNote(), "");
  EXPECT_EQ(Rows("SELECT id FROM customer ORDER BY id"), (Lines{"0", "40"}));
  // The application's next rows.
  InTo("INSERT INTO customer (name) VALUES ('next'); INSERT INTO orders (customer) VALUES (40)");
  // The next id is one above the larger of the floor and the highest copied id: customer has 100
  // over 40 and gives 101, orders has 3 over 2 and gives 4.
  EXPECT_EQ(Value("SELECT max(id) FROM customer"), "101");
  EXPECT_EQ(Value("SELECT max(id) FROM orders"), "4");
}

TEST_F(MariaEngineTest, AnAfterCopyScriptRunsInsideTheWriteAndCannotCommitIt) {
  InTo(kShop);
  const std::string good = folder_ / "after.sql";
  test_support::WriteFile(good, "UPDATE customer SET name = 'renamed';\n"
                                "/*!40101 SET @x = 1 */;\n");
  const std::string committing = folder_ / "ddl.sql";
  // CREATE TABLE makes MariaDB commit the open transaction, which would make the conversion final
  // too early, so it has to be stopped before it reaches the server.
  test_support::WriteFile(committing,
                          "UPDATE customer SET name = 'early';\nCREATE TABLE t (x int);\n");
  engine_->BeginWrite();
  engine_->RunScriptInWrite(good);
  const std::string failure = FailureOf([&] { engine_->RunScriptInWrite(committing); });
  EXPECT_NE(failure.find("line 2: 'CREATE TABLE' cannot run inside the conversion's transaction"),
            std::string::npos)
      << failure;
  EXPECT_TRUE(engine_->InWrite());
  engine_->AbandonWrite();
  // Abandoning takes back the good script's update as well, not just the refused script's.
  EXPECT_EQ(Value("SELECT name FROM customer"), "old");
  EXPECT_EQ(Value("SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                  "DATABASE() AND TABLE_NAME = 't'"),
            "0");
}

// ---------------------------------------------------------------- installing

constexpr char kInstall[] = R"sql(
CREATE TABLE customer (id int AUTO_INCREMENT PRIMARY KEY, name text NOT NULL) ENGINE=InnoDB;
CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY, customer int NOT NULL,
                     FOREIGN KEY (customer) REFERENCES customer (id)) ENGINE=InnoDB;
CREATE VIEW names AS SELECT name FROM customer;
DELIMITER //
CREATE TRIGGER customer_bi BEFORE INSERT ON customer FOR EACH ROW
BEGIN
  SET NEW.name = TRIM(NEW.name);
END//
CREATE FUNCTION shout(s text) RETURNS text DETERMINISTIC RETURN UPPER(s)//
CREATE PROCEDURE clear_orders() BEGIN DELETE FROM orders; END//
DELIMITER ;
/*!40101 SET NAMES latin1 */;
)sql";

// Ordered by kind, then by name, and compared as a list, so the order counts.
const Objects kInstalled = {{"function", "shout"},      {"procedure", "clear_orders"},
                            {"table", "customer"},      {"table", "orders"},
                            {"trigger", "customer_bi"}, {"view", "names"}};

TEST_F(MariaEngineTest, AnInstallThatIsTakenBackLeavesTheDatabaseAsItWas) {
  // Something of the operator's own stays.
  InTo("CREATE FUNCTION keep_me() RETURNS int DETERMINISTIC RETURN 1");
  // Taken with keep_me in place, so that its loss would show just as a leftover would.
  const Lines before = Dump();
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  // DELIMITER is a command of the command-line client and not SQL, so the engine has to interpret
  // it to find where the trigger and the routines end.
  engine_->Install(script);
  // keep_me is not listed: only what the script added may be dropped later.
  EXPECT_EQ(engine_->Installed(), kInstalled);
  // The script's session settings are gone.
  EXPECT_EQ(connection_->Execute("SELECT @@character_set_client").Text(0, 0), "utf8mb4");
  // The view and the engine's own mark table do not count as tables to fill.
  EXPECT_EQ(engine_->ReadSchema(),
            (SchemaMap{{"customer", {"id", "name"}}, {"orders", {"customer", "id"}}}));
  // A write that fails, then the run ends without a conversion.
  engine_->BeginWrite();
  engine_->EmptyTable("customer", {});
  // Called with the write still open, so it has to end that too; a DROP alone would commit what
  // the write had done.
  engine_->UndoInstall();
  EXPECT_FALSE(engine_->InWrite());
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(engine_->FindUnfinishedInstall(), std::nullopt);
}

TEST_F(MariaEngineTest, AnEngineThatGoesWithoutACommitTakesItsInstallBack) {
  const Lines before = Dump();
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  {
    // A second engine on the same connection. Nobody abandons its write or undoes its install, so
    // its destructor at the end of the block has to do both.
    MariaEngine own(*connection_);
    own.Install(script);
    own.BeginWrite();
    own.EmptyTable("customer", {});
  }
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaEngineTest, AFailedInstallIsTakenBackToo) {
  const Lines before = Dump();
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, "CREATE TABLE a (x int);\nCREATE TABLE b (y nosuchtype);\n");
  EXPECT_NE(FailureOf([&] { engine_->Install(script); }).find("line 2"), std::string::npos);
  // Install itself removes nothing when it fails; it records what got in before, and the caller
  // takes that back with UndoInstall.
  EXPECT_EQ(engine_->Installed(), (Objects{{"table", "a"}}));
  engine_->UndoInstall();
  EXPECT_EQ(Dump(), before);
}

TEST_F(MariaEngineTest, ACommittedConversionKeepsItsInstall) {
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  engine_->Install(script);
  // The blanks around Ada are removed by the installed trigger customer_bi, which shows that it
  // fires for copied rows.
  MakeFrom("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO customer VALUES (5, '  Ada  ');");
  auto from = test_support::OpenDatabase(from_file());
  engine_->BeginWrite();
  Database_Statement scan(*from, "SELECT id, name FROM customer");
  engine_->WriteRows("customer", {"id", "name"})->Write(scan, 10);
  engine_->CommitWrite();
  EXPECT_EQ(engine_->CommitNote(), "");
  // Nothing is left to take back, and nothing marks an unfinished install.
  engine_->UndoInstall();
  EXPECT_EQ(engine_->FindUnfinishedInstall(), std::nullopt);
  EXPECT_EQ(Rows("SELECT id, name FROM customer"), (Lines{"5|Ada"}));
  // The conversion keeps the installed routines too, not just the tables.
  EXPECT_EQ(Value("SELECT shout('x')"), "X");
}

TEST_F(MariaEngineTest, ARunThatDiedAfterItsInstallIsRecognisedAndCleanedByTheNext) {
  InTo("CREATE PROCEDURE keep_me() BEGIN END");
  const Lines before = Dump();
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  {
    // The first run installs, starts its write and loses its connection:
    // it cannot take anything back.
    Database_MariaConnection dying(uri_);
    // Declared after its connection and so destroyed before it, when that connection has already
    // been killed: the destructor has to end without cleaning up and without throwing.
    MariaEngine first(dying);
    first.Install(script);
    first.BeginWrite();
    // Goes through another connection and is committed at once, so the rollback of the lost
    // session does not remove this row.
    InTo("INSERT INTO customer (name) VALUES ('written by the install')");
    // The doomed connection is asked for its own id first; the kill then comes from another
    // session, and the server rolls the open write back.
    test_support::Maria().Execute(
        "mysql", "KILL CONNECTION " + std::string(dying.Execute("SELECT CONNECTION_ID()")
                                                      .Text(0, 0)));
  }
  // engine_ took no part in that run and learns of it from what the database holds.
  const std::optional<MariaEngine::UnfinishedInstall> found = engine_->FindUnfinishedInstall();
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->converted);
  // keep_me is no leftover, as it stood there before the install.
  EXPECT_EQ(found->leftovers, kInstalled);
  // Its tables are none of the application's.
  EXPECT_EQ(engine_->ReadSchema().count(MariaEngine::kInstallTable), 0u);
  // Dropping the installed tables also removes the row that was committed into customer.
  engine_->DropUnfinishedInstall();
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(engine_->FindUnfinishedInstall(), std::nullopt);
}

TEST_F(MariaEngineTest, AMarkThatCannotBeDroppedAfterTheCommitSaysTheConversionIsDone) {
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  engine_->Install(script);
  MakeFrom("CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO customer VALUES (5, 'Ada');");
  auto from = test_support::OpenDatabase(from_file());
  // Another session reads the mark and holds it: the DROP after the commit
  // waits for it, a second, and gives up.
  Database_MariaConnection reader(uri_);
  // An open transaction keeps a metadata lock on a table it has read, and DROP TABLE has to wait
  // for that lock.
  reader.Begin();
  reader.Execute(std::string("SELECT count(*) FROM ") + MariaEngine::kInstallTable);
  // Set on the engine's own session; with the server's default the DROP would wait far longer than
  // a test can.
  connection_->Execute("SET SESSION lock_wait_timeout = 1");
  engine_->BeginWrite();
  Database_Statement scan(*from, "SELECT id, name FROM customer");
  engine_->WriteRows("customer", {"id", "name"})->Write(scan, 10);
  // Does not throw: the rows are committed by now, so an exception would wrongly tell the caller
  // that the conversion failed. CommitNote carries the news instead.
  engine_->CommitWrite();
  // Frees the mark, or the next engine's DROP below would have to wait as well.
  reader.Rollback();
  EXPECT_NE(engine_->CommitNote().find("The conversion is committed, but"), std::string::npos)
      << engine_->CommitNote();
  EXPECT_EQ(Rows("SELECT id, name FROM customer"), (Lines{"5|Ada"}));
  // The next run finds the mark of a finished conversion: nothing of it is
  // dropped.
  Database_MariaConnection next_connection(uri_);
  MariaEngine next(next_connection);
  const std::optional<MariaEngine::UnfinishedInstall> found = next.FindUnfinishedInstall();
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->converted);
  // With converted set, this removes the mark and leaves the installed tables with their rows.
  next.DropUnfinishedInstall();
  EXPECT_EQ(Rows("SELECT id, name FROM customer"), (Lines{"5|Ada"}));
  EXPECT_EQ(next.FindUnfinishedInstall(), std::nullopt);
}

TEST_F(MariaEngineTest, ARunThatDiedAfterItsCommitLeavesOnlyItsMark) {
  const std::string script = folder_ / "install.sql";
  test_support::WriteFile(script, kInstall);
  engine_->Install(script);
  engine_->BeginWrite();
  // The commit's own mark, committed; the run died before it dropped it.
  connection_->Execute(std::string("INSERT INTO ") + MariaEngine::kInstallTable +
                       " VALUES ('converted', '', '')");
  // Committed past the engine: CommitWrite does not run, so nothing drops the mark.
  connection_->Commit();
  Database_MariaConnection next_connection(uri_);
  MariaEngine next(next_connection);
  const std::optional<MariaEngine::UnfinishedInstall> found = next.FindUnfinishedInstall();
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->converted);
  // After a finished conversion the installed objects belong to the application and are not
  // offered as leftovers.
  EXPECT_TRUE(found->leftovers.empty());
  next.DropUnfinishedInstall();
  EXPECT_EQ(next.FindUnfinishedInstall(), std::nullopt);
  // The two are customer and orders, which outlive the dropped mark.
  EXPECT_EQ(next.ReadSchema().size(), 2u);
}

}  // namespace
