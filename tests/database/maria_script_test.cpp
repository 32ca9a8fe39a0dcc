// The mysql client's script syntax: how a script is cut (SplitMariaScript),
// and how it runs on the throwaway server (ExecuteMariaScript).

#include "database/maria_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "database/exception.h"
#include "database/maria_connection.h"
#include "database/maria_splitter.h"
#include "tests/support/mariadb_server.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

namespace {

using test_support::Maria;
using test_support::MariaServer;

struct Cut {
  std::string text;
  int line;
  bool client_command;
  bool operator==(const Cut&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cut& cut) {
  return out << "{" << cut.text << " @" << cut.line << (cut.client_command ? " client" : "") << "}";
}

std::vector<Cut> CutsOf(const std::string& script) {
  std::vector<Cut> cuts;
  for (const Database_MariaScriptStatement& statement : SplitMariaScript(script)) {
    cuts.push_back({statement.text, statement.line, statement.client_command});
  }
  return cuts;
}

TEST(MariaSplitterTest, DelimitersStayPutInsideLiteralsAndComments) {
  const struct {
    const char* script;
    std::vector<Cut> cuts;
  } cases[] = {
      {"SELECT 1; SELECT 2", {{"SELECT 1", 1, false}, {" SELECT 2", 1, false}}},
      {"SELECT 'a;b', \"c;d\", `e;f`;", {{"SELECT 'a;b', \"c;d\", `e;f`", 1, false}}},
      {"SELECT 'it\\';s', 'x'';y';", {{"SELECT 'it\\';s', 'x'';y'", 1, false}}},
      {"SELECT `a``;b`;", {{"SELECT `a``;b`", 1, false}}},
      {"# one; two\nSELECT 1 -- three; four\n;",
       {{"# one; two\nSELECT 1 -- three; four\n", 2, false}}},
      // Two dashes without a blank are two minus signs.
      {"SELECT 1--1;", {{"SELECT 1--1", 1, false}}},
      {"/* a; b */ SELECT 1;", {{"/* a; b */ SELECT 1", 1, false}}},
      {"/*!40101 SET NAMES utf8mb4; */;\n/*M!100000 SET @x = 1 */;",
       {{"/*!40101 SET NAMES utf8mb4; */", 1, false}, {"\n/*M!100000 SET @x = 1 */", 2, false}}},
      {"/* only a comment */ ;; \n# and another\n", {}},
      {"SELECT 'a\nb';\nSELECT 2;", {{"SELECT 'a\nb'", 1, false}, {"\nSELECT 2", 3, false}}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(CutsOf(each.script), each.cuts) << each.script;
  }
}

TEST(MariaSplitterTest, ADelimiterLineChangesWhereStatementsEnd) {
  const std::string script =
      "CREATE TABLE t (x int);\n"
      "delimiter //\n"
      "CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW\n"
      "BEGIN\n  SET NEW.x = NEW.x + 1;\nEND//\n"
      "DELIMITER $$\n"
      "CREATE PROCEDURE p() BEGIN SELECT 1; END $$\n"
      "DELIMITER ;\n"
      "INSERT INTO t VALUES (1);\n";
  const std::vector<Cut> expected = {
      {"CREATE TABLE t (x int)", 1, false},
      {"\nCREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW\nBEGIN\n  SET NEW.x = NEW.x + 1;\nEND",
       3, false},
      {"\nCREATE PROCEDURE p() BEGIN SELECT 1; END ", 8, false},
      {"\nINSERT INTO t VALUES (1)", 10, false},
  };
  EXPECT_EQ(CutsOf(script), expected);
  const std::vector<Database_MariaScriptStatement> statements = SplitMariaScript(script);
  EXPECT_EQ(statements[1].leading_words,
            (std::vector<std::string>{"CREATE", "TRIGGER", "T_BI", "BEFORE", "INSERT", "ON"}));
}

TEST(MariaSplitterTest, ClientCommandsAreMarkedWithTheirLines) {
  const std::string script =
      "SELECT 1;\n"
      "source other.sql\n"
      "SELECT 'source';\n"
      "\\. more.sql\n"
      "SELECT 2 \\G\n"
      "DELIMITER\n"
      "sourced_table_name;\n";
  const std::vector<Cut> expected = {
      {"SELECT 1", 1, false},
      {"source other.sql", 2, true},
      {"\nSELECT 'source'", 3, false},
      {"\\. more.sql", 4, true},
      {"\\G", 5, true},
      {"DELIMITER", 6, true},
      {"\nsourced_table_name", 7, false},
  };
  EXPECT_EQ(CutsOf(script), expected);
}

class MariaScriptTest : public ::testing::Test {
 protected:
  MariaScriptTest()
      : database_(Maria().CreateDatabase()),
        connection_(Maria().UriFor(MariaServer::kAppUser, MariaServer::kAppPassword, database_)) {}

  std::string Script(const std::string& text) const {
    const std::string path = folder_ / "install.sql";
    test_support::WriteFile(path, text);
    return path;
  }
  std::vector<std::string> Rows(const std::string& sql) const {
    return Maria().Rows(database_, sql);
  }
  std::string Tables() const {
    return Maria().Value(database_,
                         "SELECT count(*) FROM information_schema.tables "
                         "WHERE table_schema = DATABASE()");
  }

  test_support::TempFolder folder_;
  std::string database_;
  Database_MariaConnection connection_;
};

TEST_F(MariaScriptTest, RunsAScriptAsApplicationsShipThem) {
  const std::string path = Script(R"sql(
-- The application's schema.
/*!40101 SET @saved_cs_client = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE account (
  id int unsigned NOT NULL AUTO_INCREMENT,  # its key
  name varchar(64) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB /*!50100 DEFAULT CHARSET=utf8mb4 */;
/*!40101 SET character_set_client = @saved_cs_client */;
CREATE TABLE audit (what varchar(80));
DELIMITER ;;
CREATE TRIGGER account_ai AFTER INSERT ON account FOR EACH ROW
BEGIN
  INSERT INTO audit VALUES (CONCAT('added; ', NEW.name));
END ;;
CREATE PROCEDURE add_account(IN who varchar(64))
BEGIN
  INSERT INTO account (name) VALUES (who);
END ;;
DELIMITER ;
CALL add_account('first');
CREATE VIEW names AS SELECT name FROM account;
)sql");
  ExecuteMariaScript(connection_, path);
  EXPECT_EQ(Rows("SELECT what FROM audit"), (std::vector<std::string>{"added; first"}));
  EXPECT_EQ(Rows("SELECT name FROM names"), (std::vector<std::string>{"first"}));
  EXPECT_EQ(Rows("SELECT routine_name FROM information_schema.routines "
                 "WHERE routine_schema = DATABASE()"),
            (std::vector<std::string>{"add_account"}));
}

TEST_F(MariaScriptTest, AFailingStatementIsNamedWithTheScriptAndLine) {
  const std::string path = Script(
      "CREATE TABLE a (x int);\n"
      "\n"
      "INSERT INTO a\n"
      "  VALUES ('not a number');\n"
      "CREATE TABLE b (x int);\n");
  try {
    ExecuteMariaScript(connection_, path);
    FAIL() << "nothing was thrown";
  } catch (const Database_QueryFailed& error) {
    EXPECT_EQ(std::string(error.what()).rfind("SQL script '" + path + "', line 3: ", 0), 0u)
        << error.what();
    EXPECT_EQ(error.code(), Database_ResultCode::Mismatch);
  }
  // What ran before stays: the server committed it.
  EXPECT_EQ(Tables(), "1");
}

TEST_F(MariaScriptTest, WhatCannotRunIsRefusedBeforeAnythingRuns) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"CREATE TABLE a (x int);\nsource more.sql\n",
       "', line 2: the mysql client's command 'source more.sql' cannot run here: the script "
       "must be plain SQL"},
      {"CREATE TABLE a (x int);\n\n\\! rm -rf /\n",
       "', line 3: the mysql client's command '\\! rm -rf /' cannot run here"},
      {"CREATE TABLE a (x int);\nUSE `mysql`;\n",
       "', line 2: USE 'mysql' would leave the database the script is run in"},
  };
  for (const auto& each : cases) {
    const std::string path = Script(each.script);
    try {
      ExecuteMariaScript(connection_, path);
      ADD_FAILURE() << "nothing was thrown for " << each.script;
    } catch (const Database_QueryFailed& error) {
      EXPECT_NE(std::string(error.what()).find("SQL script '" + path + each.message),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(Tables(), "0") << each.script;
  }
  // A USE of its own database runs.
  ExecuteMariaScript(connection_, Script("USE " + database_ + ";\nCREATE TABLE a (x int);"));
  EXPECT_EQ(Tables(), "1");
}

TEST_F(MariaScriptTest, AnUnreadableScriptOrOneWithAZeroByteIsRefused) {
  EXPECT_THROW(ExecuteMariaScript(connection_, folder_ / "missing.sql"), std::runtime_error);
  EXPECT_THROW(ExecuteMariaScript(connection_, Script(std::string("SELECT 1;\0", 10))),
               std::runtime_error);
  // A FIFO without a writer is refused at once, not waited on.
  const std::string fifo = folder_ / "fifo.sql";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    ExecuteMariaScript(connection_, fifo);
    ADD_FAILURE() << "the FIFO was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot read SQL script '" + fifo + "': it is not a regular file");
  }
}

}  // namespace
