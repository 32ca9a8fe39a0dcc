// Database_MariaConnection against a real server: the throwaway MariaDB of
// this test binary (tests/support/mariadb_server.h).

#include "database/maria_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "database/exception.h"
#include "tests/support/mariadb_server.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

namespace {

using test_support::Maria;
using test_support::MariaServer;

// Sets (or, with nothing, unsets) an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// What the Database_Exception that `action` throws says.
struct Failure {
  std::string message;
  int code = -1;
  bool open_failed = false;
};

template <typename Action>
Failure FailureOf(Action action) {
  try {
    action();
  } catch (const Database_OpenFailed& error) {
    return {error.message(), error.code(), true};
  } catch (const Database_Exception& error) {
    return {error.message(), error.code(), false};
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

class MariaConnectionTest : public ::testing::Test {
 protected:
  MariaConnectionTest() : database_(Maria().CreateDatabase()) {}

  std::string AppUri(const std::string& password = MariaServer::kAppPassword) const {
    return Maria().UriFor(MariaServer::kAppUser, password, database_);
  }
  std::string Value(const std::string& sql) const { return Maria().Value(database_, sql); }

  // No password reaches a connection but the one a test gives it.
  ScopedEnvironment no_environment_password_{"MYSQL_PWD", std::nullopt};
  std::string database_;
};

// ---------------------------------------------------------------- the URI

TEST(MariaUriTest, TheSchemesAreMariadbAndMysqlInAnyLetterCase) {
  EXPECT_TRUE(Database_MariaConnection::IsUri("mariadb://u@h/d"));
  EXPECT_TRUE(Database_MariaConnection::IsUri("MySQL://u@h/d"));
  EXPECT_FALSE(Database_MariaConnection::IsUri("postgresql://u@h/d"));
  EXPECT_FALSE(Database_MariaConnection::IsUri("mariadb:/u@h/d"));
  EXPECT_FALSE(Database_MariaConnection::IsUri("./mariadb://x"));
}

TEST(MariaUriTest, WithoutPasswordKeepsEverythingButThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"mariadb://app:secret@localhost/appdb", "mariadb://app@localhost/appdb"},
      {"mysql://app@db.example:3307/appdb?socket=/run/x.sock",
       "mysql://app@db.example:3307/appdb?socket=/run/x.sock"},
      // A password with a '/' or an '@' written as it is.
      {"mariadb://app:se/cr@et@host/appdb", "mariadb://app@host/appdb"},
      {"mariadb://app:@host/db", "mariadb://app@host/db"},
      {"mariadb://host/db?password=secret&socket=/s", "mariadb://host/db?socket=/s"},
      {"mariadb://host/db?pass%77ord=secret", "mariadb://host/db"},
      {"mariadb://:secret@host", "mariadb://@host"},
      {"MARIADB://u:secret@h", "MARIADB://u@h"},
      {"not a uri:secret@x", "not a uri:secret@x"},
      // Whatever the scheme, mistyped ones too.
      {"maria://app:secret@host/db", "maria://app@host/db"},
      {"postgresql://app:secret@host/db?sslmode=require", "postgresql://app@host/db?sslmode=require"},
      {"1ab://app:secret@host", "1ab://app:secret@host"},
  };
  for (const auto& [uri, shown] : cases) {
    EXPECT_EQ(Database_MariaConnection::WithoutPassword(uri), shown) << uri;
  }
}

TEST(MariaUriTest, ParseDecodesEveryPart) {
  const Database_MariaAddress address = Database_MariaConnection::Parse(
      "mariadb://my%20app:p%40ss:w@[::1]:3307/app%2Ddb?socket=/run/a%20b.sock&ssl=1");
  EXPECT_EQ(address.user, "my app");
  EXPECT_EQ(address.password, "p@ss:w");
  EXPECT_EQ(address.host, "::1");
  EXPECT_EQ(address.port, 3307u);
  EXPECT_EQ(address.database, "app-db");
  const std::vector<std::pair<std::string, std::string>> parameters = {
      {"socket", "/run/a b.sock"}, {"ssl", "1"}};
  EXPECT_EQ(address.parameters, parameters);

  const Database_MariaAddress bare = Database_MariaConnection::Parse("mysql://localhost/db");
  EXPECT_FALSE(bare.user.has_value());
  EXPECT_FALSE(bare.password.has_value());
  EXPECT_EQ(bare.host, "localhost");
  EXPECT_EQ(bare.port, 0u);
  EXPECT_EQ(Database_MariaConnection::Parse("mariadb://u@h:1/d").port, 1u);
}

TEST(MariaUriTest, AMalformedUriIsRefusedWithoutItsPassword) {
  const char* cases[] = {
      "mariadb://u:topsecret@h:0/d",        "mariadb://u:topsecret@h:65536/d",
      "mariadb://u:topsecret@h:x/d",        "mariadb://u:topsecret@h:/d",
      "mariadb://u:topsecret@h/d/e",        "mariadb://u:topsecret@h/d?sslmode=on",
      "mariadb://u:topsecret@h/d%zz",       "mariadb://u:topsecret@[::1/d",
      "mariadb://u:topsecret@h/d?connect-timeout=soon", "mysql:/u:topsecret@h/d",
  };
  for (const char* uri : cases) {
    const Failure failure = FailureOf([&] { Database_MariaConnection::Parse(uri); });
    EXPECT_TRUE(failure.open_failed) << uri;
    EXPECT_EQ(failure.message.find("topsecret"), std::string::npos) << failure.message;
    EXPECT_TRUE(failure.message.find("is no usable URI") != std::string::npos ||
                failure.message.find("starts with mariadb://") != std::string::npos)
        << failure.message;
  }
}

// ---------------------------------------------------------------- connecting

TEST_F(MariaConnectionTest, ThePasswordComesFromTheUriThenMysqlPwdThenTheOptionFiles) {
  EXPECT_EQ(Database_MariaConnection(AppUri()).Execute("SELECT CURRENT_USER()").Text(0, 0),
            std::string(MariaServer::kAppUser) + "@localhost");
  const std::string without_password = AppUri("");
  EXPECT_TRUE(FailureOf([&] { Database_MariaConnection{without_password}; }).open_failed);
  {
    ScopedEnvironment password("MYSQL_PWD", std::string(MariaServer::kAppPassword));
    EXPECT_NO_THROW(Database_MariaConnection{without_password});
    // The URI's password wins over MYSQL_PWD's.
    EXPECT_TRUE(FailureOf([&] { Database_MariaConnection{AppUri("wrong")}; }).open_failed);
  }
  test_support::TempFolder home;
  test_support::WriteFile(home / ".my.cnf", std::string("[client]\nuser=") + MariaServer::kAppUser +
                                                "\npassword=" + MariaServer::kAppPassword + "\n");
  ScopedEnvironment in_home("HOME", home.path());
  // No user in the URI: the option file gives both.
  Database_MariaConnection from_file("mariadb://localhost/" + database_ + "?socket=" +
                                     Maria().socket());
  EXPECT_EQ(from_file.Execute("SELECT CURRENT_USER()").Text(0, 0),
            std::string(MariaServer::kAppUser) + "@localhost");
}

TEST_F(MariaConnectionTest, NoFailureShowsThePassword) {
  // A password that the server's texts then quote: a database named after
  // it, a table named after it.
  const std::string secret = MariaServer::kAppPassword;
  const Failure wrong = FailureOf([&] { Database_MariaConnection{AppUri("Wrong-" + secret)}; });
  EXPECT_TRUE(wrong.open_failed);
  EXPECT_EQ(wrong.code, Database_ResultCode::CantOpen);
  EXPECT_NE(wrong.message.find("Access denied"), std::string::npos) << wrong.message;

  const std::string quoting_uri =
      Maria().UriFor(MariaServer::kAppUser, secret, "db_" + secret);
  const Failure missing = FailureOf([&] { Database_MariaConnection{quoting_uri}; });
  EXPECT_TRUE(missing.open_failed);
  EXPECT_EQ(missing.code, Database_ResultCode::CantOpen);
  EXPECT_EQ(missing.message.find(secret), std::string::npos) << missing.message;
  EXPECT_NE(missing.message.find("db_********"), std::string::npos) << missing.message;

  Database_MariaConnection connection(AppUri());
  const Failure query = FailureOf([&] { connection.Execute("SELECT * FROM `" + secret + "`"); });
  EXPECT_EQ(query.message.find(secret), std::string::npos) << query.message;
  EXPECT_NE(query.message.find("********"), std::string::npos) << query.message;
  EXPECT_EQ(connection.ShownUri().find(secret), std::string::npos);
}

TEST_F(MariaConnectionTest, AServerThatIsNotThereIsACantOpenFailure) {
  test_support::TempFolder nowhere;
  const Failure absent = FailureOf([&] {
    Database_MariaConnection{"mariadb://u:pw-absent@localhost/db?socket=" + (nowhere / "sock")};
  });
  EXPECT_TRUE(absent.open_failed);
  EXPECT_EQ(absent.code, Database_ResultCode::CantOpen);
  EXPECT_NE(absent.message.find("sock"), std::string::npos) << absent.message;
  EXPECT_EQ(absent.message.find("pw-absent"), std::string::npos) << absent.message;
}

TEST_F(MariaConnectionTest, TheSessionIsStrictExactAndWithoutTimeouts) {
  Database_MariaConnection connection(AppUri());
  const Database_MariaResult settings = connection.Execute(
      "SELECT @@sql_mode, @@time_zone, @@character_set_client, @@character_set_results, "
      "@@wait_timeout, @@net_read_timeout, @@innodb_lock_wait_timeout, @@max_statement_time, "
      "@@autocommit, @@local_infile");
  const std::string mode(settings.Text(0, 0));
  for (const char* flag : {"STRICT_ALL_TABLES", "NO_ZERO_DATE", "NO_ZERO_IN_DATE",
                           "ERROR_FOR_DIVISION_BY_ZERO", "NO_ENGINE_SUBSTITUTION",
                           "NO_AUTO_VALUE_ON_ZERO"}) {
    EXPECT_NE(mode.find(flag), std::string::npos) << flag << " in " << mode;
  }
  EXPECT_EQ(settings.Text(0, 1), "+00:00");
  EXPECT_EQ(settings.Text(0, 2), "utf8mb4");
  EXPECT_EQ(settings.Text(0, 3), "utf8mb4");
  EXPECT_EQ(settings.Text(0, 4), "31536000");
  EXPECT_EQ(settings.Text(0, 5), "31536000");
  EXPECT_EQ(settings.Text(0, 6), "100000000");
  EXPECT_EQ(settings.Text(0, 7), "0.000000");
  EXPECT_EQ(settings.Text(0, 8), "1");

  // Strict for every table, not only transactional ones.
  connection.Run(
      "CREATE TABLE plain (s varchar(3), n tinyint, d date) ENGINE=MyISAM; "
      "CREATE TABLE safe (s varchar(3), n tinyint, d date) ENGINE=InnoDB");
  for (const char* table : {"plain", "safe"}) {
    const std::string into = std::string("INSERT INTO ") + table;
    EXPECT_EQ(FailureOf([&] { connection.Execute(into + " (s) VALUES ('four')"); }).code,
              Database_ResultCode::Mismatch);
    EXPECT_EQ(FailureOf([&] { connection.Execute(into + " (n) VALUES (128)"); }).code,
              Database_ResultCode::Mismatch);
    EXPECT_EQ(FailureOf([&] { connection.Execute(into + " (d) VALUES ('0000-00-00')"); }).code,
              Database_ResultCode::Mismatch);
    EXPECT_EQ(FailureOf([&] { connection.Execute(into + " (d) VALUES ('2024-02-30')"); }).code,
              Database_ResultCode::Mismatch);
    EXPECT_EQ(FailureOf([&] { connection.Execute(into + " (n) VALUES (1 / 0)"); }).code,
              Database_ResultCode::Mismatch);
  }
  EXPECT_EQ(Value("SELECT count(*) FROM plain"), "0");
  // A table of an engine the server lacks is refused, not made with another.
  EXPECT_NE(FailureOf([&] { connection.Run("CREATE TABLE t (x int) ENGINE=NoSuchEngine"); }).code,
            -1);
  EXPECT_EQ(Value("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                  "DATABASE() AND table_name = 't'"),
            "0");
  // A 0 into an AUTO_INCREMENT column is the id 0, not the next one.
  connection.Run("CREATE TABLE counted (id int AUTO_INCREMENT PRIMARY KEY)");
  connection.Execute("INSERT INTO counted VALUES (5), (0)");
  EXPECT_EQ(Value("SELECT group_concat(id ORDER BY id) FROM counted"), "0,5");
  // UTC: a TIMESTAMP reads back as written.
  connection.Run("CREATE TABLE at (t timestamp NULL)");
  connection.Execute("INSERT INTO at VALUES ('2024-02-29 10:00:00')");
  EXPECT_EQ(Value("SELECT UNIX_TIMESTAMP(t) FROM at"), "1709200800");
}

TEST_F(MariaConnectionTest, PrepareMakesTheSessionStrictAgainAfterAScript) {
  Database_MariaConnection connection(AppUri());
  connection.Run("SET SESSION sql_mode = '', time_zone = '+02:00'; SET NAMES latin1");
  connection.Prepare();
  const Database_MariaResult settings =
      connection.Execute("SELECT @@sql_mode LIKE '%STRICT_ALL_TABLES%', @@time_zone, "
                         "@@character_set_client");
  EXPECT_EQ(settings.Text(0, 0), "1");
  EXPECT_EQ(settings.Text(0, 1), "+00:00");
  EXPECT_EQ(settings.Text(0, 2), "utf8mb4");
}

TEST_F(MariaConnectionTest, NoStatementReadsAFileOfThisMachine) {
  test_support::TempFolder folder;
  test_support::WriteFile(folder / "rows.txt", "1\n2\n");
  Database_MariaConnection connection(AppUri());
  connection.Run("CREATE TABLE t (x int)");
  EXPECT_THROW(connection.Run("LOAD DATA LOCAL INFILE '" + (folder / "rows.txt") +
                              "' INTO TABLE t"),
               Database_QueryFailed);
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "0");
}

// ---------------------------------------------------------------- statements

TEST_F(MariaConnectionTest, ParametersAreLiteralsWhateverTheyHold) {
  Database_MariaConnection connection(AppUri());
  const std::string hostile = "a'b\"c\\d`e?f\n\x01 ' OR 1=1 -- ";
  const std::string four_bytes = "\xF0\x9F\x98\x80 \xC3\xA9";
  const Database_MariaResult result =
      connection.Execute("SELECT ?, '?', `?` FROM (SELECT 1 AS `?`) t WHERE ? IS NULL AND ? = ?",
                         {hostile, std::nullopt, four_bytes, four_bytes});
  ASSERT_EQ(result.Rows(), 1);
  EXPECT_EQ(result.Text(0, 0), hostile);
  EXPECT_EQ(result.Text(0, 1), "?");
  EXPECT_EQ(result.Text(0, 2), "1");
  EXPECT_EQ(connection.Execute("SELECT ?", {std::nullopt}).IsNull(0, 0), true);
  EXPECT_EQ(connection.Execute("SELECT HEX(?)", {four_bytes}).Text(0, 0), "F09F988020C3A9");

  EXPECT_EQ(FailureOf([&] { connection.Execute("SELECT ?, ?", {"one"}); }).code,
            Database_ResultCode::Misuse);
  EXPECT_EQ(FailureOf([&] { connection.Execute("SELECT ?", {"one", "two"}); }).code,
            Database_ResultCode::Misuse);
  EXPECT_EQ(FailureOf([&] { connection.Execute("SELECT ?, ?", {"one", "two", "three"}); }).code,
            Database_ResultCode::Misuse);
}

TEST_F(MariaConnectionTest, QuotedNamesAndBytesStayWhatTheyAre) {
  Database_MariaConnection connection(AppUri());
  const std::string name = "it`s a \"name\"; DROP TABLE x";
  connection.Run("CREATE TABLE " + Database_MariaConnection::QuoteIdentifier(name) + " (b blob)");
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    bytes += static_cast<char>(byte);
  }
  connection.Execute("INSERT INTO " + Database_MariaConnection::QuoteIdentifier(name) +
                     " VALUES (" + Database_MariaConnection::QuoteBytes(bytes) + "), (" +
                     Database_MariaConnection::QuoteBytes("") + ")");
  const Database_MariaResult back = connection.Execute(
      "SELECT b FROM " + Database_MariaConnection::QuoteIdentifier(name) + " ORDER BY length(b)");
  ASSERT_EQ(back.Rows(), 2);
  EXPECT_EQ(back.Text(0, 0), "");
  EXPECT_FALSE(back.IsNull(0, 0));
  EXPECT_EQ(back.Text(1, 0), bytes);
  EXPECT_EQ(connection.QuoteLiteral(bytes.substr(1, 127)).size() > 127, true);
  EXPECT_EQ(connection.Execute("SELECT " + connection.QuoteLiteral(bytes.substr(1, 127)))
                .Text(0, 0),
            bytes.substr(1, 127));
}

TEST_F(MariaConnectionTest, EachFailureHasTheCodeThatMeansTheSame) {
  Database_MariaConnection connection(AppUri());
  connection.Run(R"sql(
    CREATE TABLE parent (id int PRIMARY KEY) ENGINE=InnoDB;
    CREATE TABLE child (id int PRIMARY KEY, parent int, n tinyint UNSIGNED, s varchar(2),
                        d datetime, c int CHECK (c > 0), r int NOT NULL,
                        FOREIGN KEY (parent) REFERENCES parent (id)) ENGINE=InnoDB;
    CREATE TABLE guarded (x int);
    CREATE TRIGGER refuse BEFORE INSERT ON guarded FOR EACH ROW
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no rows here';
    INSERT INTO parent VALUES (1);
    INSERT INTO child (id, r, parent) VALUES (1, 0, 1);
  )sql");
  const std::pair<const char*, int> cases[] = {
      {"INSERT INTO child (id, r) VALUES (1, 0)", Database_ResultCode::Constraint},
      {"INSERT INTO child (id, r) VALUES (2, NULL)", Database_ResultCode::Constraint},
      {"INSERT INTO child (id) VALUES (2)", Database_ResultCode::Constraint},
      {"INSERT INTO child (id, r, c) VALUES (2, 0, -1)", Database_ResultCode::Constraint},
      {"INSERT INTO child (id, r, parent) VALUES (2, 0, 7)", Database_ResultCode::Constraint},
      {"DELETE FROM parent", Database_ResultCode::Constraint},
      {"INSERT INTO guarded VALUES (1)", Database_ResultCode::Constraint},
      {"INSERT INTO child (id, r, n) VALUES (2, 0, -1)", Database_ResultCode::Mismatch},
      {"INSERT INTO child (id, r, n) VALUES (2, 0, 'x')", Database_ResultCode::Mismatch},
      {"INSERT INTO child (id, r, s) VALUES (2, 0, 'abc')", Database_ResultCode::Mismatch},
      {"INSERT INTO child (id, r, d) VALUES (2, 0, '2024-13-01')", Database_ResultCode::Mismatch},
      {"INSERT INTO child (id, r, d) VALUES (2, 0, '2024-01-01 10:00:00+02:00')",
       Database_ResultCode::Mismatch},
      {"SELECT * FROM missing", Database_ResultCode::Error},
      {"SELEC 1", Database_ResultCode::Error},
      {"SELECT * FROM mysql.user", Database_ResultCode::Permission},
  };
  for (const auto& [sql, code] : cases) {
    const Failure failure = FailureOf([&] { connection.Execute(sql); });
    EXPECT_EQ(failure.code, code) << sql << ": " << failure.message;
    EXPECT_NE(failure.message.find("(error "), std::string::npos) << failure.message;
  }
  EXPECT_NE(FailureOf([&] { connection.Execute("INSERT INTO guarded VALUES (1)"); })
                .message.find("no rows here"),
            std::string::npos);
  // The connection goes on after each.
  EXPECT_EQ(connection.Execute("SELECT count(*) FROM child").Text(0, 0), "1");
}

TEST_F(MariaConnectionTest, RunReportsTheFirstFailureAndStaysUsable) {
  Database_MariaConnection connection(AppUri());
  const Failure failure = FailureOf([&] {
    connection.Run("CREATE TABLE a (x int); INSERT INTO a VALUES (1); INSERT INTO nope VALUES "
                   "(1); INSERT INTO a VALUES (2)");
  });
  EXPECT_NE(failure.message.find("nope"), std::string::npos) << failure.message;
  EXPECT_EQ(connection.Execute("SELECT group_concat(x) FROM a").Text(0, 0), "1");
  const Database_MariaResult changed = connection.Execute("UPDATE a SET x = x + 1");
  EXPECT_EQ(changed.Affected(), 1);
  EXPECT_EQ(changed.Rows(), 0);
}

TEST_F(MariaConnectionTest, ASentStatementIsFinishedBeforeAnythingElseRuns) {
  Database_MariaConnection connection(AppUri());
  connection.Run("CREATE TABLE t (x int PRIMARY KEY)");
  connection.FinishSent();
  connection.Send("INSERT INTO t VALUES (1), (2)");
  EXPECT_TRUE(connection.HasSent());
  EXPECT_EQ(FailureOf([&] { connection.Execute("SELECT 1"); }).code, Database_ResultCode::Misuse);
  EXPECT_EQ(FailureOf([&] { connection.Send("SELECT 1"); }).code, Database_ResultCode::Misuse);
  connection.FinishSent();
  EXPECT_FALSE(connection.HasSent());
  connection.Send("INSERT INTO t VALUES (3), (1)");
  const Failure refused = FailureOf([&] { connection.FinishSent(); });
  EXPECT_EQ(refused.code, Database_ResultCode::Constraint) << refused.message;
  EXPECT_NE(refused.message.find("Duplicate entry '1'"), std::string::npos) << refused.message;
  EXPECT_EQ(connection.Execute("SELECT group_concat(x ORDER BY x) FROM t").Text(0, 0), "1,2");
}

TEST_F(MariaConnectionTest, TransactionsAndSavepointsTakeBackWhatTheyHold) {
  Database_MariaConnection connection(AppUri());
  connection.Run("CREATE TABLE t (x int) ENGINE=InnoDB");
  EXPECT_FALSE(connection.InTransaction());
  connection.Begin();
  EXPECT_TRUE(connection.InTransaction());
  connection.Execute("INSERT INTO t VALUES (1)");
  connection.Savepoint("it's");
  connection.Execute("INSERT INTO t VALUES (2)");
  connection.RollBackToSavepoint("it's");
  connection.ReleaseSavepoint("it's");
  connection.Commit();
  EXPECT_FALSE(connection.InTransaction());
  EXPECT_EQ(Value("SELECT group_concat(x) FROM t"), "1");
  connection.Begin();
  connection.Execute("DELETE FROM t");
  connection.Rollback();
  EXPECT_EQ(Value("SELECT group_concat(x) FROM t"), "1");
}

TEST_F(MariaConnectionTest, InterruptStopsAStatementThatWaitsForALock) {
  Database_MariaConnection holder(AppUri());
  Database_MariaConnection waiter(AppUri());
  holder.Run("CREATE TABLE t (x int PRIMARY KEY) ENGINE=InnoDB; INSERT INTO t VALUES (1)");
  holder.Begin();
  holder.Execute("UPDATE t SET x = 2");
  const std::string waiter_id = waiter.Execute("SELECT CONNECTION_ID()").Text(0, 0).data();
  std::atomic<bool> done{false};
  Failure failure;
  std::thread waiting([&] {
    failure = FailureOf([&] { waiter.Execute("UPDATE t SET x = 3"); });
    done = true;
  });
  // Interrupted once the server shows the statement waiting.
  while (Maria().Value("mysql", "SELECT count(*) FROM information_schema.processlist WHERE id = " +
                                    waiter_id + " AND info LIKE 'UPDATE t%'") != "1") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.Interrupt();
  waiting.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(failure.code, Database_ResultCode::Interrupt) << failure.message;
  holder.Rollback();
  EXPECT_EQ(waiter.Execute("SELECT x FROM t").Text(0, 0), "1");
}

TEST_F(MariaConnectionTest, ALostConnectionStaysLostAndItsTransactionWithIt) {
  Database_MariaConnection connection(AppUri());
  connection.Run("CREATE TABLE t (x int) ENGINE=InnoDB");
  connection.Begin();
  connection.Execute("INSERT INTO t VALUES (1)");
  Maria().Execute("mysql", "KILL CONNECTION " +
                               std::string(connection.Execute("SELECT CONNECTION_ID()").Text(0, 0)));
  EXPECT_EQ(FailureOf([&] { connection.Execute("INSERT INTO t VALUES (2)"); }).code,
            Database_ResultCode::CantOpen);
  // Not a new session that goes on without the transaction.
  EXPECT_EQ(FailureOf([&] { connection.Execute("INSERT INTO t VALUES (3)"); }).code,
            Database_ResultCode::CantOpen);
  EXPECT_FALSE(connection.InTransaction());
  EXPECT_EQ(Value("SELECT count(*) FROM t"), "0");
}

TEST_F(MariaConnectionTest, ALockWaitThatTimesOutIsBusy) {
  Database_MariaConnection holder(AppUri());
  Database_MariaConnection waiter(AppUri());
  holder.Run("CREATE TABLE t (x int PRIMARY KEY) ENGINE=InnoDB; INSERT INTO t VALUES (1)");
  holder.Begin();
  holder.Execute("UPDATE t SET x = 2");
  waiter.Run("SET SESSION innodb_lock_wait_timeout = 1");
  EXPECT_EQ(FailureOf([&] { waiter.Execute("UPDATE t SET x = 3"); }).code,
            Database_ResultCode::Busy);
  holder.Rollback();
}

}  // namespace
