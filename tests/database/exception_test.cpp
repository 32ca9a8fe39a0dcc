// The layer's exceptions: what() carries SQLite's text, code() and
// extended_code() SQLite's result codes, each provoked on real files.

#include <exception>
#include <functional>
#include <string>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/database/fault_vfs.h"

namespace {

using ExceptionTest = DatabaseFixture;

struct Failure {
  std::string what;
  int code = -1;
  int extended_code = -1;
  std::string class_name;
};

// What `action` throws, read as a caller that knows only std::exception and
// the result codes would read it.
Failure FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    Failure failure;
    failure.what = e.what();
    if (const auto* database_failure = dynamic_cast<const Database_Exception*>(&e)) {
      failure.code = database_failure->code();
      failure.extended_code = database_failure->extended_code();
      failure.class_name = database_failure->class_name();
    }
    return failure;
  }
  return {"<nothing thrown>", -1, -1, ""};
}

TEST_F(ExceptionTest, SQLiteFailuresCarryTextAndResultCodes) {
  Database holder;
  Open(holder, "busy.db");
  holder.RawQuery("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  WriteFile("garbage.db", std::string(4096, 'g'));

  struct Case {
    const char* name;
    std::function<void(Database&)> action;
    std::string what;
    int code;
    int extended_code;
    const char* class_name;
  };
  const Case cases[] = {
      {"busy",
       [&](Database& db) {
         Open(db, "busy.db");
         db.RawQuery("PRAGMA busy_timeout = 0");  // fail at once, no waiting
         db.RawQuery("INSERT INTO t VALUES (2)");
       },
       "database is locked", Database_ResultCode::Busy, Database_ResultCode::Busy,
       "Database_QueryFailed"},
      {"full",
       [&](Database& db) {
         Open(db, "full.db");
         db.RawQuery("CREATE TABLE t(x); PRAGMA max_page_count = 2");
         db.RawQuery("INSERT INTO t VALUES (zeroblob(100000))");
       },
       "database or disk is full", Database_ResultCode::Full, Database_ResultCode::Full,
       "Database_QueryFailed"},
      {"read-only",
       [&](Database& db) {
         Open(db, "read-only.db");
         db.RawQuery("CREATE TABLE t(x); PRAGMA query_only = 1");
         db.RawQuery("INSERT INTO t VALUES (1)");
       },
       "attempt to write a readonly database", Database_ResultCode::ReadOnly,
       Database_ResultCode::ReadOnly, "Database_QueryFailed"},
      {"constraint",
       [&](Database& db) {
         Open(db, "constraint.db");
         db.RawQuery("CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)");
         db.RawQuery("INSERT INTO t VALUES (1)");
       },
       "UNIQUE constraint failed: t.x", Database_ResultCode::Constraint,
       Database_ResultCode::Constraint | (8 << 8) /* SQLITE_CONSTRAINT_UNIQUE */,
       "Database_QueryFailed"},
      {"not a database",
       [&](Database& db) {
         Open(db, "garbage.db");
         db.RawQuery("SELECT * FROM sqlite_master");
       },
       "file is not a database", Database_ResultCode::NotADatabase,
       Database_ResultCode::NotADatabase, "Database_QueryFailed"},
      {"cannot open", [&](Database& db) { Open(db, "no/such/folder/x.db"); },
       "unable to open database file", Database_ResultCode::CantOpen, Database_ResultCode::CantOpen,
       "Database_OpenFailed"},
      {"statement",
       [&](Database& db) {
         Open(db, "statement.db");
         Database_Statement(db, "SELECT * FROM missing");
       },
       "no such table: missing", Database_ResultCode::Error, Database_ResultCode::Error,
       "Database_QueryFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database database;
    const Failure failure = FailureOf([&] { c.action(database); });
    EXPECT_EQ(failure.what, c.what);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.extended_code, c.extended_code);
    EXPECT_EQ(failure.class_name, c.class_name);
  }
}

TEST_F(ExceptionTest, AnIoErrorCarriesItsExtendedCode) {
  FaultVfs faults;
  Database database;
  Open(database);
  database.RawQuery("CREATE TABLE t(x)");
  faults.FailWrites(SQLITE_IOERR_WRITE);
  const Failure failure = FailureOf([&] { database.RawQuery("INSERT INTO t VALUES (1)"); });
  faults.FailWrites(SQLITE_OK);
  EXPECT_EQ(failure.what, "disk I/O error");
  EXPECT_EQ(failure.code, Database_ResultCode::IoError);
  EXPECT_EQ(failure.extended_code, SQLITE_IOERR_WRITE);
  database.Close();
}

TEST_F(ExceptionTest, FaultsTheLayerFindsItselfHaveNoResultCode) {
  Database never_connected;
  Database closed;
  Open(closed);
  closed.Close();
  for (const auto& [action, what] :
       {std::pair<std::function<void()>, std::string>{[&] { never_connected.RawQuery("SELECT 1"); },
                                                      "Unknown database engine"},
        {[&] { closed.RawQuery("SELECT 1"); }, "Database is not connected"},
        {[&] { never_connected.Query("SELECT 1"); }, "Invalid database engine."}}) {
    SCOPED_TRACE(what);
    const Failure failure = FailureOf(action);
    EXPECT_EQ(failure.what, what);
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(failure.extended_code, 0);
  }
}

TEST(ExceptionCodeTest, ThePrimaryCodeIsTheLowByteOfTheExtendedOne) {
  const Database_QueryFailed failure("disk I/O error", SQLITE_IOERR_FSYNC);
  EXPECT_EQ(failure.code(), Database_ResultCode::IoError);
  EXPECT_EQ(failure.extended_code(), SQLITE_IOERR_FSYNC);
  EXPECT_STREQ(failure.what(), "disk I/O error");
  EXPECT_EQ(failure.message(), "disk I/O error");
  EXPECT_EQ(Database_OpenFailed("plain").code(), 0);
}

}  // namespace
