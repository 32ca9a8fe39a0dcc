// Database_PgConnection against a real server: the throwaway cluster of this
// test binary (tests/support/postgres_cluster.h).

#include "database/pg_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "database/exception.h"
#include "database/pg_transaction.h"
#include "tests/support/postgres_cluster.h"
#include "tests/temp_folder.h"

namespace {

using test_support::Cluster;
using test_support::PostgresCluster;

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PgConnectionTest : public ::testing::Test {
 protected:
  PgConnectionTest() : database_(Cluster().CreateDatabase()) {}

  std::string AppUri(const std::string& password = PostgresCluster::kAppPassword) const {
    return Cluster().UriFor(PostgresCluster::kAppUser, password, database_);
  }
  std::string Value(const std::string& sql) const { return Cluster().Value(database_, sql); }

  std::string database_;
};

// What the Database_Exception that `action` throws says.
struct Failure {
  std::string class_name_;
  std::string message_;
  int code_ = 0;
  const char* class_name() const { return class_name_.c_str(); }
  const std::string& message() const { return message_; }
  int code() const { return code_; }
};

template <typename Action>
Failure FailureOf(Action&& action) {
  try {
    action();
  } catch (const Database_Exception& error) {
    return {error.class_name(), error.message(), error.code()};
  }
  ADD_FAILURE() << "no Database_Exception was thrown";
  return {};
}

TEST(PgUriTest, WithoutPasswordLeavesOutEveryPasswordAndNothingElse) {
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://app:secret@db.example:5432/appdb", "postgresql://app@db.example:5432/appdb"},
      {"postgres://app@db.example/appdb", "postgres://app@db.example/appdb"},
      {"POSTGRESQL://app:secret@host", "POSTGRESQL://app@host"},
      {"postgresql://app:pa?ss@host/appdb", "postgresql://app@host/appdb"},
      {"postgresql://app:p%40ss@host/appdb", "postgresql://app@host/appdb"},
      {"postgresql://app:@host", "postgresql://app@host"},
      {"postgresql://host/appdb?password=secret&sslmode=require",
       "postgresql://host/appdb?sslmode=require"},
      {"postgresql://host/appdb?sslmode=require&password=secret",
       "postgresql://host/appdb?sslmode=require"},
      {"postgresql://host/appdb?password=secret", "postgresql://host/appdb"},
      {"postgresql:///appdb?host=/tmp&pass%77ord=secret", "postgresql:///appdb?host=/tmp"},
      {"postgresql://u:p@h/d?sslpassword=key&application_name=x",
       "postgresql://u@h/d?application_name=x"},
      {"postgresql://[::1]:5432/appdb", "postgresql://[::1]:5432/appdb"},
      {"postgresql://", "postgresql://"},
      {"/var/lib/app/app.db", "/var/lib/app/app.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Database_PgConnection::WithoutPassword(c.uri), c.shown) << c.uri;
  }
}

TEST(PgUriTest, WithoutPasswordLeavesThePasswordOutOfEveryKindOfName) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      // Malformed URIs, which libpq refuses and quotes.
      {"postgresql://user:secret@[bad/db", "postgresql://user@[bad/db"},
      {"postgresql://u:se%zzret@host/db", "postgresql://u@host/db"},
      {"postgresql://u:se%2@host/db?password=x%z", "postgresql://u@host/db"},
      {"postgresql://u:se/cr/et@host/db?sslmode=require", "postgresql://u@host/db?sslmode=require"},
      {"postgresql://host/db?application_name=a@b", "postgresql://host/db?application_name=a@b"},
      // Key=value strings, quoted values and blanks around '=' included.
      {"host=/tmp/sock dbname=app user=app password=x", "host=/tmp/sock dbname=app user=app"},
      {"password=x host=/tmp/sock", "host=/tmp/sock"},
      {"host=h password = 'se cr\\'et' dbname=d", "host=h dbname=d"},
      {"host=h sslpassword=k dbname='my db'", "host=h dbname='my db'"},
      {"host=h password='unterminated", "host=h"},
      {"host=h password=two words dbname=d", "host=h dbname=d"},
      {"dbname=app", "dbname=app"},
      // Any other scheme's user part.
      {"mariadb://u:secret@host/db", "mariadb://u@host/db"},
      {"mysql+pymysql://u:secret@host/db?password=p2", "mysql+pymysql://u@host/db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Database_PgConnection::WithoutPassword(c.name), c.shown) << c.name;
  }
}

TEST(PgUriTest, ServerNamesAreUrisKeywordStringsAndOtherSchemes) {
  EXPECT_TRUE(Database_PgConnection::IsUri("postgresql://h/d"));
  EXPECT_TRUE(Database_PgConnection::IsUri("postgres://h/d"));
  EXPECT_TRUE(Database_PgConnection::IsUri("PostgreSQL://h/d"));
  EXPECT_FALSE(Database_PgConnection::IsUri("postgresql:/h/d"));
  EXPECT_FALSE(Database_PgConnection::IsUri("app.db"));
  EXPECT_FALSE(Database_PgConnection::IsUri("postgresql.db"));
  EXPECT_FALSE(Database_PgConnection::IsUri("file:postgres://x"));
  // libpq's key=value strings: an '=' before any '/', and libpq's keywords.
  EXPECT_TRUE(Database_PgConnection::IsUri("host=h dbname=d"));
  EXPECT_TRUE(Database_PgConnection::IsUri("host=/tmp/sock dbname=app user=app password=x"));
  EXPECT_TRUE(Database_PgConnection::IsUri("  dbname = app"));
  EXPECT_TRUE(Database_PgConnection::IsUri("host=h password='unterminated"));
  EXPECT_FALSE(Database_PgConnection::IsUri("old=new.sdb"));
  EXPECT_FALSE(Database_PgConnection::IsUri("backups/host=h.sdb"));
  EXPECT_FALSE(Database_PgConnection::IsUri("/data/dbname=x.sdb"));
  // A URI of another scheme names no file either.
  EXPECT_TRUE(Database_PgConnection::IsUri("mariadb://u:secret@host/db"));
}

TEST_F(PgConnectionTest, ConnectsWithThePasswordOfTheUriAndNeverShowsIt) {
  Database_PgConnection connection(AppUri());
  EXPECT_EQ(connection.Execute("SELECT current_user").Text(0, 0), PostgresCluster::kAppUser);
  EXPECT_EQ(connection.ShownUri().find(PostgresCluster::kAppPassword), std::string::npos);
  EXPECT_NE(connection.ShownUri().find(PostgresCluster::kAppUser), std::string::npos);
}

TEST_F(PgConnectionTest, AWrongPasswordFailsToOpenWithoutShowingIt) {
  const Failure error =
      FailureOf([&] { Database_PgConnection connection(AppUri("wrong-Secret-99")); });
  EXPECT_STREQ(error.class_name(), "Database_OpenFailed");
  EXPECT_EQ(error.code(), Database_ResultCode::CantOpen);
  EXPECT_NE(error.message().find("password authentication failed"), std::string::npos)
      << error.message();
  EXPECT_EQ(error.message().find("wrong-Secret-99"), std::string::npos) << error.message();
}

// Whatever libpq quotes of a name it cannot use (the whole name, a token of
// it), no password reaches the message, as written or decoded.
TEST_F(PgConnectionTest, NoFailureToOpenShowsAPasswordHoweverTheNameIsMalformed) {
  const std::string at = "host=" + Cluster().folder() + " port=" + std::to_string(Cluster().port());
  const std::string query = "?host=" + Cluster().folder() + "&port=" + std::to_string(Cluster().port());
  const struct {
    std::string name;
    std::vector<std::string> secrets;
    std::string reason;
  } cases[] = {
      {"postgresql://varnok_app:Bracket-Secret@[bad/db", {"Bracket-Secret"}, "IPv6"},
      {"postgresql://varnok_app:se%zzret-Pct@/" + database_ + query, {"se%zzret-Pct", "zzret-Pct"},
       "percent"},
      {"postgresql://varnok_app:Dec%41ded-Pw@/" + database_ + query + "&port=x",
       {"Dec%41ded-Pw", "DecAded-Pw"}, "port"},
      {"postgresql:///" + database_ + query + "&password=Qp-%zzSecret", {"Qp-%zzSecret", "zzSecret"},
       "percent"},
      {at + " dbname=" + database_ + " user=varnok_app password=Kv-Wrong-Secret",
       {"Kv-Wrong-Secret"}, "password authentication failed"},
      {at + " password='Kv Quoted Secret' nosuchkey=1", {"Kv Quoted Secret"}, "nosuchkey"},
      {at + " password='Kv-Unterminated-Secret", {"Kv-Unterminated-Secret"}, "unterminated"},
      // A blank in a password not quoted: libpq quotes the rest of it.
      {at + " password=Kv Spaced-Secret", {"Spaced-Secret"}, "missing \"=\""},
      {"mariadb://u:Maria-Secret@host/db", {"Maria-Secret"}, "'mariadb' URI"},
      // A '/' in the password, not percent-encoded: libpq reads a port.
      {"postgresql://varnok_app:Slash-Pw/rest@host/db", {"Slash-Pw", "rest@"}, "port"},
  };
  // The name as libpq quotes it is the name as shown.
  EXPECT_NE(FailureOf([&] { Database_PgConnection connection(cases[0].name); })
                .message()
                .find("\"postgresql://varnok_app@[bad/db\""),
            std::string::npos);
  for (const auto& c : cases) {
    ASSERT_TRUE(Database_PgConnection::IsUri(c.name)) << c.name;
    const Failure error = FailureOf([&] { Database_PgConnection connection(c.name); });
    EXPECT_STREQ(error.class_name(), "Database_OpenFailed") << c.name;
    EXPECT_NE(error.message().find(c.reason), std::string::npos) << error.message();
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(error.message().find(secret), std::string::npos) << error.message();
    }
    EXPECT_EQ(Database_PgConnection::WithoutPassword(c.name).find(c.secrets.front()),
              std::string::npos)
        << c.name;
  }
}

TEST_F(PgConnectionTest, AKeywordStringConnectsAndIsShownWithoutItsPassword) {
  const std::string name = "host=" + Cluster().folder() + " port=" +
                           std::to_string(Cluster().port()) + " dbname=" + database_ +
                           " user=varnok_app password='" + PostgresCluster::kAppPassword + "'";
  Database_PgConnection connection(name);
  EXPECT_EQ(connection.Execute("SELECT current_user, current_database()").Text(0, 1), database_);
  EXPECT_EQ(connection.ShownUri(), "host=" + Cluster().folder() + " port=" +
                                       std::to_string(Cluster().port()) + " dbname=" + database_ +
                                       " user=varnok_app");
}

TEST_F(PgConnectionTest, FindsThePasswordWhereLibpqLooksForIt) {
  const std::string without = AppUri("");
  {
    ScopedEnvironment password("PGPASSWORD", PostgresCluster::kAppPassword);
    Database_PgConnection connection(without);
    EXPECT_EQ(connection.Execute("SELECT 1").Text(0, 0), "1");
  }
  test_support::TempFolder folder;
  {
    const std::string passfile = folder / "pgpass";
    test_support::TempFolder unused;
    FILE* out = fopen(passfile.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "*:*:*:%s:%s\n", PostgresCluster::kAppUser, PostgresCluster::kAppPassword);
    fclose(out);
    chmod(passfile.c_str(), 0600);
    ScopedEnvironment file("PGPASSFILE", passfile);
    Database_PgConnection connection(without);
    EXPECT_EQ(connection.Execute("SELECT 2").Text(0, 0), "2");
  }
  {
    const std::string services = folder / "services.conf";
    FILE* out = fopen(services.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "[appdb]\nhost=%s\nport=%d\nuser=%s\npassword=%s\ndbname=%s\n",
            Cluster().folder().c_str(), Cluster().port(), PostgresCluster::kAppUser,
            PostgresCluster::kAppPassword, database_.c_str());
    fclose(out);
    ScopedEnvironment file("PGSERVICEFILE", services);
    Database_PgConnection connection("postgresql://?service=appdb");
    EXPECT_EQ(connection.Execute("SELECT current_database()").Text(0, 0), database_);
  }
}

TEST_F(PgConnectionTest, AMissingDatabaseOrServerFailsToOpenWithLibpqsText) {
  const Failure missing = FailureOf(
      [&] { Database_PgConnection connection(Cluster().SuperuserUri("no_such_database")); });
  EXPECT_STREQ(missing.class_name(), "Database_OpenFailed");
  EXPECT_NE(missing.message().find("\"no_such_database\" does not exist"), std::string::npos)
      << missing.message();
  test_support::TempFolder empty;
  const Failure unreachable = FailureOf([&] {
    Database_PgConnection connection("postgresql://u:hidden-Pw-1@/d?host=" + empty.path() +
                                     "&port=5999");
  });
  EXPECT_STREQ(unreachable.class_name(), "Database_OpenFailed");
  EXPECT_NE(unreachable.message().find(empty.path()), std::string::npos) << unreachable.message();
  EXPECT_EQ(unreachable.message().find("hidden-Pw-1"), std::string::npos);
  EXPECT_EQ(unreachable.message().back() == '\n', false);
  // libpq's explanation on its own indented line comes along, on one line.
  EXPECT_NE(unreachable.message().find("No such file or directory Is the server running"),
            std::string::npos)
      << unreachable.message();
  EXPECT_EQ(unreachable.message().find_first_of("\n\t"), std::string::npos)
      << unreachable.message();
}

TEST_F(PgConnectionTest, ServerErrorsCarryTheirTextDetailSqlstateAndMeaning) {
  Database_PgConnection connection(AppUri());
  connection.Run("CREATE TABLE t (id integer PRIMARY KEY, n integer CHECK (n > 0))");
  connection.Run("INSERT INTO t VALUES (1, 1)");
  const struct {
    const char* sql;
    int code;
    const char* text;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 1)", Database_ResultCode::Constraint,
       "duplicate key value violates unique constraint \"t_pkey\"; Key (id)=(1) already exists "
       "(SQLSTATE 23505)"},
      {"INSERT INTO t VALUES (2, -1)", Database_ResultCode::Constraint, "(SQLSTATE 23514)"},
      {"SELECT 'x'::integer", Database_ResultCode::Mismatch,
       "invalid input syntax for type integer: \"x\" (SQLSTATE 22P02)"},
      {"SELEC 1", Database_ResultCode::Error, "(SQLSTATE 42601)"},
      {"DO $$BEGIN RAISE EXCEPTION 'refused by a trigger'; END$$", Database_ResultCode::Constraint,
       "refused by a trigger (SQLSTATE P0001)"},
  };
  for (const auto& c : cases) {
    const Failure error = FailureOf([&] { connection.Execute(c.sql); });
    EXPECT_STREQ(error.class_name(), "Database_QueryFailed") << c.sql;
    EXPECT_EQ(error.code(), c.code) << c.sql;
    EXPECT_NE(error.message().find(c.text), std::string::npos) << c.sql << ": " << error.message();
  }
  // Each failure left the connection ready for the next statement.
  EXPECT_EQ(connection.Execute("SELECT count(*) FROM t").Text(0, 0), "1");
}

TEST_F(PgConnectionTest, ParametersAreValuesNeverSql) {
  Database_PgConnection connection(AppUri());
  const std::string hostile = "O'Brien'); DROP TABLE x; --\\ $1";
  const Database_PgResult result =
      connection.Execute("SELECT $1::text, $2::text IS NULL, $3::int + 1", {hostile, {}, "41"});
  EXPECT_EQ(result.Text(0, 0), hostile);
  EXPECT_EQ(result.Text(0, 1), "t");
  EXPECT_EQ(result.Int64(0, 2), 42);
  EXPECT_TRUE(connection.Execute("SELECT NULL").IsNull(0, 0));
  EXPECT_THROW(result.Text(1, 0), Database_QueryFailed);
  EXPECT_THROW(result.Int64(0, 0), Database_QueryFailed);
}

TEST_F(PgConnectionTest, QuotedIdentifiersNameExactlyWhatTheySay) {
  Database_PgConnection connection(AppUri());
  for (const std::string name : {"a\"b c", "Mixed Case", "select", "x'y;--"}) {
    connection.Run("CREATE TABLE " + connection.QuoteIdentifier(name) + " (v integer)");
    EXPECT_EQ(
        connection.Execute("SELECT count(*) FROM pg_class WHERE relname = $1", {name}).Text(0, 0),
        "1")
        << name;
  }
}

TEST_F(PgConnectionTest, TransactionsAndSavepointsKeepOrTakeBack) {
  Database_PgConnection connection(AppUri());
  connection.Run("CREATE TABLE t (v integer UNIQUE)");
  {
    Database_PgTransaction transaction(connection);
    connection.Run("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "0");
  {
    Database_PgTransaction transaction(connection);
    connection.Run("INSERT INTO t VALUES (1)");
    connection.Savepoint("batch");
    connection.Run("INSERT INTO t VALUES (2)");
    EXPECT_THROW(connection.Run("INSERT INTO t VALUES (1)"), Database_QueryFailed);
    EXPECT_EQ(connection.Transaction(), Database_PgConnection::TransactionState::kFailed);
    connection.RollBackToSavepoint("batch");
    connection.ReleaseSavepoint("batch");
    EXPECT_EQ(connection.Transaction(), Database_PgConnection::TransactionState::kOpen);
    transaction.Commit();
    EXPECT_FALSE(transaction.active());
  }
  EXPECT_EQ(Value("SELECT string_agg(v::text, ',') FROM t"), "1");
  // A spoilt transaction does not pass for committed.
  Database_PgTransaction spoilt(connection);
  connection.Run("INSERT INTO t VALUES (5)");
  EXPECT_THROW(connection.Run("INSERT INTO t VALUES (1)"), Database_QueryFailed);
  EXPECT_THROW(spoilt.Commit(), Database_QueryFailed);
  EXPECT_EQ(Value("SELECT count(*) FROM t WHERE v = 5"), "0");
  EXPECT_EQ(connection.Transaction(), Database_PgConnection::TransactionState::kIdle);
}

TEST_F(PgConnectionTest, CopyStreamsAnySlicesAndReportsARefusedRow) {
  Database_PgConnection connection(AppUri());
  connection.Run("CREATE TABLE t (id integer, name text)");
  const std::string data = "1\tone\n2\t\\N\n3\ttab\\there\n";
  connection.StartCopy("COPY t (id, name) FROM STDIN");
  for (char c : data) {
    connection.PutCopyData(std::string_view(&c, 1));
  }
  connection.EndCopy();
  EXPECT_EQ(Cluster().Rows(database_, "SELECT id, name FROM t ORDER BY id"),
            (std::vector<std::string>{"1|one", "2|NULL", "3|tab\there"}));

  connection.StartCopy("COPY t (id, name) FROM STDIN");
  connection.PutCopyData("4\tfour\nfive\tfive\n");
  const Failure refused = FailureOf([&] { connection.EndCopy(); });
  EXPECT_EQ(refused.code(), Database_ResultCode::Mismatch);
  EXPECT_NE(refused.message().find("invalid input syntax for type integer: \"five\""),
            std::string::npos)
      << refused.message();

  connection.StartCopy("COPY t (id, name) FROM STDIN");
  connection.PutCopyData("6\tsix\n");
  connection.AbandonCopy("stopped");
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "3");
  EXPECT_EQ(connection.Execute("SELECT 1").Text(0, 0), "1");

  // A savepoint in the same round trip as its COPY; a COPY that fails to
  // start throws its own failure and leaves the savepoint to go back to.
  connection.Begin();
  connection.StartCopy("SAVEPOINT s; COPY t (id, name) FROM STDIN");
  connection.PutCopyData("7\tseven\n");
  connection.EndCopy();
  EXPECT_NE(FailureOf([&] { connection.StartCopy("SAVEPOINT s2; COPY missing FROM STDIN"); })
                .message()
                .find("relation \"missing\" does not exist"),
            std::string::npos);
  connection.RollBackToSavepoint("s2");
  connection.Commit();
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "4");
}

// A statement that waits for another session's lock is reported with the
// session's server process, about once a second, and its end once; an
// interrupt still ends the wait.
TEST_F(PgConnectionTest, AWaitForAnotherSessionsLockIsReportedAndCanBeInterrupted) {
  Database_PgConnection holder(AppUri());
  holder.Run("CREATE TABLE t (v integer)");
  holder.Begin();
  holder.Execute("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  const std::string holder_process(holder.Execute("SELECT pg_backend_pid()").Text(0, 0));

  Database_PgConnection waiter(AppUri());
  std::vector<Database_PgLockWait> reports;
  waiter.WatchLockWaits([&](const Database_PgLockWait& wait) {
    reports.push_back(wait);
    if (reports.size() == 2) {
      holder.Rollback();  // the lock goes: the statement goes on
    }
  });
  EXPECT_EQ(waiter.Execute("SELECT count(*) FROM t").Text(0, 0), "0");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].holders, holder_process);
  EXPECT_EQ(reports[1].holders, holder_process);
  EXPECT_LT(reports[0].waited, reports[1].waited);
  EXPECT_EQ(reports[2].holders, "");

  holder.Begin();
  holder.Execute("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  reports.clear();
  waiter.WatchLockWaits([&](const Database_PgLockWait& wait) {
    reports.push_back(wait);
    waiter.Interrupt();
  });
  EXPECT_EQ(FailureOf([&] { waiter.Execute("SELECT count(*) FROM t"); }).code(),
            Database_ResultCode::Interrupt);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].holders, "");
  holder.Rollback();
}

TEST_F(PgConnectionTest, RunTakesSeveralStatementsAndRefusesCopyData) {
  Database_PgConnection connection(AppUri());
  connection.Run("CREATE TABLE t (v integer); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "2");
  EXPECT_THROW(connection.Run("COPY t FROM STDIN"), Database_QueryFailed);
  connection.Run("COPY t TO STDOUT");
  EXPECT_EQ(connection.Execute("SELECT count(*) FROM t").Text(0, 0), "2");
  EXPECT_THROW(connection.Execute("COPY t FROM STDIN"), Database_QueryFailed);
  EXPECT_EQ(connection.Execute("SELECT 3").Text(0, 0), "3");
}

TEST_F(PgConnectionTest, InterruptCancelsTheRunningStatement) {
  Database_PgConnection connection(AppUri());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  const Failure error = FailureOf([&] { connection.Execute("SELECT pg_sleep(30)"); });
  canceller.join();
  EXPECT_EQ(error.code(), Database_ResultCode::Interrupt) << error.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(connection.Execute("SELECT 1").Text(0, 0), "1");
}

}  // namespace
