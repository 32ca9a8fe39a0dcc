// Database_Statement: preparing, binding, stepping and reading without
// conversion, and carrying values between two database files unchanged.

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"

namespace {

using StorageClass = Database_Statement::StorageClass;

// Holds one test value together with the storage class it must keep, as input and as expectation
// for Database_Statement. EveryStorageClass builds the list, Bind writes a value into a parameter
// and ExpectColumnIs compares a column with it; the copying test sends the list through two
// database files this way. The type decides which of integer, real and bytes counts, and the
// others stay zero or empty. The remaining tests cover preparing, stepping, resetting, moving and
// closing.
struct StoredValue {
  const char* name;
  StorageClass type;
  int64_t integer;
  double real;
  std::string bytes;
};

StoredValue Integer(const char* name, int64_t value) {
  return {name, Database_Statement::Integer, value, 0.0, ""};
}
StoredValue Real(const char* name, double value) {
  return {name, Database_Statement::Real, 0, value, ""};
}
StoredValue Bytes(const char* name, StorageClass type, std::string bytes) {
  return {name, type, 0, 0.0, std::move(bytes)};
}

std::vector<StoredValue> EveryStorageClass() {
  const double infinity = std::numeric_limits<double>::infinity();
  // Values that a detour through text or another type would damage: the int64 maximum has no exact
  // double, 0.1 + 0.2 needs 17 significant digits, and the zero bytes would end a C string. Null,
  // empty text and empty blob look alike once read as bytes, so they differ by storage class
  // alone.
  return {
      Bytes("null", Database_Statement::Null, ""),
      Integer("int64 min", std::numeric_limits<int64_t>::min()),
      Integer("int64 max", std::numeric_limits<int64_t>::max()),
      Integer("zero", 0),
      Real("0.1 + 0.2", 0.1 + 0.2),
      Real("1/3", 1.0 / 3.0),
      Real("negative zero", -0.0),
      Real("infinity", infinity),
      Real("minus infinity", -infinity),
      Real("smallest subnormal", std::numeric_limits<double>::denorm_min()),
      Bytes("empty text", Database_Statement::Text, ""),
      Bytes("text with zero bytes", Database_Statement::Text, std::string("a\0b\0", 4)),
      Bytes("invalid UTF-8", Database_Statement::Text, "\xff\xfe\xc3\x28 \xed\xa0\x80"),
      Bytes("empty blob", Database_Statement::Blob, ""),
      Bytes("blob with zero bytes", Database_Statement::Blob, std::string("\0\x01\0\xff", 4)),
  };
}

// Picks the bind call by storage class, so SQLite receives the value in that class and has nothing
// to convert.
void Bind(Database_Statement& statement, int index, const StoredValue& value) {
  switch (value.type) {
    case Database_Statement::Null:
      statement.BindNull(index);
      break;
    case Database_Statement::Integer:
      statement.BindInt64(index, value.integer);
      break;
    case Database_Statement::Real:
      statement.BindDouble(index, value.real);
      break;
    case Database_Statement::Text:
      statement.BindText(index, value.bytes);
      break;
    case Database_Statement::Blob:
      statement.BindBlob(index, value.bytes);
      break;
  }
}

void ExpectColumnIs(const Database_Statement& statement, int column, const StoredValue& value) {
  // Checked first, and fatal to this function on a mismatch, because SQLite converts on reading
  // and a value of the wrong class could still compare equal.
  ASSERT_EQ(statement.ColumnType(column), value.type);
  switch (value.type) {
    case Database_Statement::Null:
      EXPECT_TRUE(statement.ColumnBlob(column).empty());
      break;
    case Database_Statement::Integer:
      EXPECT_EQ(statement.ColumnInt64(column), value.integer);
      break;
    case Database_Statement::Real:
      // Compares bits, since == treats -0.0 and 0.0 as equal and would miss a lost sign.
      EXPECT_EQ(std::bit_cast<uint64_t>(statement.ColumnDouble(column)),
                std::bit_cast<uint64_t>(value.real));
      break;
    case Database_Statement::Text:
      EXPECT_EQ(statement.ColumnText(column), value.bytes);
      break;
    case Database_Statement::Blob:
      EXPECT_EQ(statement.ColumnBlob(column), value.bytes);
      break;
  }
}

class StatementTest : public DatabaseFixture {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with its own connection.
  StatementTest() { Open(database_); }

  Database database_;
};

TEST_F(StatementTest, EveryStorageClassCrossesToAnotherFileUnchanged) {
  const std::vector<StoredValue> values = EveryStorageClass();
  // Column v has no declared type, so SQLite applies no affinity to it and stores each value in
  // the class in which it was bound.
  database_.RawQuery("CREATE TABLE source(id INTEGER PRIMARY KEY, v)");
  {
    Database_Statement insert(database_, "INSERT INTO source VALUES (?, ?)");
    for (std::size_t i = 0; i < values.size(); ++i) {
      insert.BindInt64(1, static_cast<int64_t>(i));
      Bind(insert, 2, values[i]);
      // An INSERT yields no row, so Step returns false on success; a failure would throw.
      EXPECT_FALSE(insert.Step());
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.Reset();
    }
  }

  Database target;
  Open(target, "target.db");
  target.RawQuery("CREATE TABLE copy(id INTEGER PRIMARY KEY, v)");
  {
    Database_Statement select(database_, "SELECT id, v FROM source ORDER BY id");
    Database_Statement insert(target, "INSERT INTO copy VALUES (?, ?)");
    Database_Transaction transaction(target);
    while (select.Step()) {
      // Parameters count from 1 and columns from 0, so column 0, the id, goes to parameter 1.
      insert.BindColumn(1, select, 0);
      insert.BindColumn(2, select, 1);
      EXPECT_FALSE(insert.Step());
      insert.Reset();
    }
    // The inserts into the copy become permanent here; without this the transaction's destructor
    // would undo them.
    transaction.Commit();
  }
  database_.Close();  // what follows reads the copy alone

  Database_Statement read(target, "SELECT v FROM copy ORDER BY id");
  for (const StoredValue& value : values) {
    SCOPED_TRACE(value.name);
    ASSERT_TRUE(read.Step());
    ExpectColumnIs(read, 0, value);
  }
  // One row per value and none left over, so the copy gained no extra rows.
  EXPECT_FALSE(read.Step());
}

TEST_F(StatementTest, PreparingAcceptsExactlyOneStatement) {
  EXPECT_EQ(Database_Statement(database_, "SELECT 1;").ColumnCount(), 1);
  // Empty statements and comments after the first statement do not count as a second one, and the
  // column count is that of the first.
  EXPECT_EQ(Database_Statement(database_, " SELECT 1, 2 ; -- done\n ; /* */").ColumnCount(), 2);

  struct Case {
    std::string sql;
    std::string message;
  };
  // A comment alone is no statement. The explicit length of 14 keeps the zero byte and the text
  // behind it: 8 characters, the zero and 5 more. Without the refusal, what follows the zero would
  // be dropped unnoticed.
  const Case cases[] = {
      {"", "SQL text holds no statement"},
      {" -- only a comment\n", "SQL text holds no statement"},
      {"SELECT 1; SELECT 2", "SQL text holds more than one statement"},
      {std::string("SELECT 1\0 junk", 14), "SQL text holds a zero byte"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM nowhere", "no such table: nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Database_Statement(database_, c.sql); }),
              c.message);
  }
}

TEST_F(StatementTest, PreparingNeedsAnOpenSQLiteConnection) {
  Database never_connected;
  // A Database that was never connected has no engine yet, so it fails with another message than
  // one that was opened and then closed.
  EXPECT_EQ(
      MessageOf<Database_QueryFailed>([&] { Database_Statement(never_connected, "SELECT 1"); }),
      "Unknown database engine");
  database_.Close();
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Database_Statement(database_, "SELECT 1"); }),
            "Database is not connected");
}

TEST_F(StatementTest, AFailedStepThrowsAndResetMakesTheStatementUsableAgain) {
  database_.RawQuery("CREATE TABLE u(k UNIQUE); INSERT INTO u VALUES (1)");
  Database_Statement insert(database_, "INSERT INTO u VALUES (?)");
  // The same key as the row already in the table, so the step breaks the UNIQUE constraint.
  insert.BindInt64(1, 1);
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { insert.Step(); }),
            "UNIQUE constraint failed: u.k");
  insert.Reset();  // must not report the step's failure a second time
  insert.BindInt64(1, 2);
  EXPECT_FALSE(insert.Step());
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(k) FROM u"), "1,2");
}

TEST_F(StatementTest, ResetKeepsTheBindings) {
  database_.RawQuery("CREATE TABLE t(x)");
  // ?1 appears twice but is one parameter, so a single bind fills both places and 'ab' gives
  // "abab".
  Database_Statement insert(database_, "INSERT INTO t VALUES (?1 || ?1)");
  EXPECT_EQ(insert.ParameterCount(), 1);
  insert.BindText(1, "ab");
  EXPECT_FALSE(insert.Step());
  insert.Reset();
  // Runs again without a new bind; had Reset cleared the parameter, NULL would have been inserted
  // and the second "abab" would be missing.
  EXPECT_FALSE(insert.Step());
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(x) FROM t"), "abab,abab");
}

TEST_F(StatementTest, BindingOutsideTheParametersFails) {
  Database_Statement select(database_, "SELECT ?, ?");
  // Two parameters, numbered 1 and 2, so 3 is just past the end and 0, tried below, just before
  // the start.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { select.BindInt64(3, 1); }),
            "column index out of range");
  EXPECT_THROW(select.BindNull(0), Database_QueryFailed);
}

TEST_F(StatementTest, ColumnsAreReadOnlyFromTheCurrentRow) {
  Database_Statement select(database_, "SELECT 5 AS five, 'x' AS ex");
  EXPECT_EQ(select.ColumnCount(), 2);
  // Names belong to the prepared statement and can be read before the first Step, unlike values.
  EXPECT_EQ(select.ColumnName(1), "ex");
  EXPECT_THROW(select.ColumnName(2), Database_QueryFailed);

  EXPECT_THROW(select.ColumnInt64(0), Database_QueryFailed);  // no row yet
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt64(0), 5);
  EXPECT_EQ(select.ColumnText(1), "x");
  EXPECT_THROW(select.ColumnType(2), Database_QueryFailed);
  EXPECT_THROW(select.ColumnText(-1), Database_QueryFailed);

  Database_Statement source(database_, "SELECT 1");
  Database_Statement target(database_, "SELECT ?");
  EXPECT_THROW(target.BindColumn(1, source, 0), Database_QueryFailed);  // source has no row

  // The query has one row, so this step finds the end, and the values read before are no longer
  // available.
  EXPECT_FALSE(select.Step());
  EXPECT_THROW(select.ColumnInt64(0), Database_QueryFailed);  // done
}

TEST_F(StatementTest, StatementWorkIsUndoneWithItsTransaction) {
  database_.RawQuery("CREATE TABLE t(x)");
  // Prepared before the transaction starts: what counts is when the statement is stepped, not when
  // it was prepared.
  Database_Statement insert(database_, "INSERT INTO t VALUES (1)");
  {
    Database_Transaction transaction(database_);
    EXPECT_FALSE(insert.Step());
    insert.Reset();
  }
  EXPECT_EQ(Scalar(database_, "SELECT count(*) FROM t"), "0");
}

TEST_F(StatementTest, ClosingUnderALiveStatementIsSafe) {
  // The optional lets the test destroy the statement at a chosen point, after Close.
  std::optional<Database_Statement> select;
  select.emplace(database_, "SELECT 1");
  database_.Close();
  EXPECT_FALSE(database_.IsConnected());
  select.reset();  // the connection is released here
  // The same Database object must be able to open again once the statement that outlived its
  // connection is gone.
  Open(database_);
  EXPECT_EQ(Scalar(database_, "SELECT 2"), "2");
}

TEST_F(StatementTest, MovingHandsOverTheStatementAndLeavesTheSourceEmpty) {
  Database_Statement select(database_, "SELECT ? + 1");
  // Bound before the move, so the 42 read below shows that the bindings travel with the statement.
  select.BindInt64(1, 41);
  Database_Statement moved(std::move(select));
  ASSERT_TRUE(moved.Step());
  EXPECT_EQ(moved.ColumnInt64(0), 42);

  // Reading the source after the move is intended: it answers the counts with 0 and accepts Reset,
  // while the calls in the loop need a statement and throw.
  EXPECT_EQ(select.ColumnCount(), 0);
  EXPECT_EQ(select.ParameterCount(), 0);
  select.Reset();
  // Each lambda has a type of its own; std::function gives them a common one, so they can share a
  // list.
  for (const auto& use : {std::function<void()>([&] { select.Step(); }),
                          std::function<void()>([&] { select.BindInt64(1, 1); }),
                          std::function<void()>([&] { select.ColumnInt64(0); }),
                          std::function<void()>([&] { moved.BindColumn(1, select, 0); })}) {
    EXPECT_THROW(use(), Database_QueryFailed);
  }
}

TEST_F(StatementTest, MoveAssignmentFinalisesTheStatementItReplaces) {
  database_.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  Database_Statement reader(database_, "SELECT x FROM t");
  ASSERT_TRUE(reader.Step());
  // A statement in the middle of reading t keeps it from being dropped.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database_.RawQuery("DROP TABLE t"); }),
            "database table is locked");
  // The old statement has to be finalised during the assignment, which ends its read of t. If it
  // lived on, the DROP below would fail with the same lock error.
  reader = Database_Statement(database_, "SELECT 1");
  database_.RawQuery("DROP TABLE t");
  EXPECT_TRUE(TableNames(database_).empty());
  // The statement that was moved in has to be usable, not merely the old one gone.
  ASSERT_TRUE(reader.Step());
  EXPECT_EQ(reader.ColumnInt64(0), 1);
}

}  // namespace
