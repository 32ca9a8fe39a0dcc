// PostgresEngine::ReviewValues against a real server: the storage classes a
// column never takes found by the same read as the values it would change
// or refuse, and the server's checks leaving no trace, whether the
// connection was idle or inside a transaction that must stay usable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/statement.h"
#include "sqlite_engine/sqlite_engine.h"
#include "tests/postgres_engine/pg_engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

Lines Described(const PostgresEngine::ReviewedValues& reviewed) {
  Lines lines;
  for (const PostgresEngine::UnfitValues& values : reviewed.unfit) {
    lines.push_back(values.from_table + "." + values.from_column + " -> " + values.to_table + "." +
                    values.to_column + " (" + values.to_type + "): " + values.storage_class + " " +
                    std::to_string(values.rows));
  }
  for (const PostgresEngine::ChangedValues& values : reviewed.changed) {
    lines.push_back(values.from_table + "." + values.from_column + " -> " + values.to_table + "." +
                    values.to_column + " (" + values.to_type + "): " +
                    (values.refused ? "refused " : "warned ") + std::to_string(values.rows) + " " +
                    values.what + " | " + values.first + " | " + values.outcome);
  }
  return lines;
}

TEST_F(PgEngineTest, OneReadFindsUnfitStorageClassesAndChangedValues) {
  InTo("CREATE TABLE t (n integer, b bytea, x text, d date); CREATE TABLE u (v numeric(4,1))");
  MakeFrom(R"sql(
    CREATE TABLE old_t (n, b, x, d);
    INSERT INTO old_t VALUES (x'01', 5, x'02', 'soon'), (3, x'aa', 'ok', '2024-02-29'),
                             (x'03', 2.5, NULL, NULL), (4000000000, 6, 'fine', 'later');
    CREATE TABLE u (v);
    INSERT INTO u VALUES (1), (2.25), ('2.35');
  )sql");
  auto from_db = test_support::OpenDatabase(from_file());
  SqliteEngine from(*from_db);
  const PostgresEngine::ReviewedValues reviewed = engine_->ReviewValues(
      from,
      {{"old_t", "t", {{"n", "n"}, {"b", "b"}, {"x", "x"}, {"d", "d"}}}, {"u", "u", {{"v", "v"}}}});
  EXPECT_EQ(Described(reviewed),
            (Lines{"old_t.n -> t.n (integer): BLOB 2", "old_t.b -> t.b (bytea): INTEGER 2",
                   "old_t.b -> t.b (bytea): REAL 1", "old_t.x -> t.x (text): BLOB 1",
                   "old_t.n -> t.n (integer): refused 1 is outside the range of the column's "
                   "type | 4000000000 | ",
                   "old_t.d -> t.d (date): refused 2 are refused by the column's type | 'soon' | "
                   "invalid input syntax for type date: \"soon\" (SQLSTATE 22007)",
                   "u.v -> u.v (numeric(4,1)): warned 2 have more fractional digits than the "
                   "column keeps | 2.25 | 2.3"}));
}

// A domain whose CHECK writes a row for each value it sees: after the
// review, no row, and the connection's transaction as it was.
TEST_F(PgEngineTest, TheServersChecksAreTakenBackAndLeaveTheTransactionUsable) {
  InTo(R"sql(
    CREATE TABLE seen (v integer);
    CREATE FUNCTION note(v integer) RETURNS boolean LANGUAGE plpgsql AS
      $$ BEGIN INSERT INTO seen VALUES (v); RETURN v > 0; END $$;
    CREATE DOMAIN noted AS integer CHECK (note(VALUE));
    CREATE TABLE t (v noted);
  )sql");
  MakeFrom("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (-3), (2);");
  auto from_db = test_support::OpenDatabase(from_file());
  SqliteEngine from(*from_db);
  const std::vector<PostgresEngine::ColumnPairs> copies = {{"t", "t", {{"v", "v"}}}};
  const Lines expected = {
      "t.v -> t.v (noted): refused 1 is refused by the column's type | -3 | value for domain "
      "noted violates check constraint \"noted_check\" (SQLSTATE 23514)"};

  EXPECT_EQ(Described(engine_->ReviewValues(from, copies)), expected);
  EXPECT_EQ(connection_->Transaction(), Database_PgConnection::TransactionState::kIdle);
  EXPECT_EQ(Value("SELECT count(*) FROM seen"), "0");

  // Inside a transaction of the caller's (a dry run's, an install's).
  connection_->Begin();
  connection_->Run("INSERT INTO seen VALUES (42)");
  EXPECT_EQ(Described(engine_->ReviewValues(from, copies)), expected);
  EXPECT_EQ(connection_->Transaction(), Database_PgConnection::TransactionState::kOpen);
  EXPECT_EQ(connection_->Execute("SELECT string_agg(v::text, ',') FROM seen").Text(0, 0), "42");
  connection_->Commit();
  EXPECT_EQ(Rows("SELECT v FROM seen"), Lines{"42"});
}

}  // namespace
