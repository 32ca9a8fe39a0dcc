// ExecuteFile: cutting a script into statements and running it all or nothing.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"

namespace {

class ScriptTest : public DatabaseFixture {
 protected:
  ScriptTest() { Open(database_); }

  void Run(const std::string& script) { database_.ExecuteFile(WriteFile("install.sql", script)); }

  Database database_;
};

using Names = std::vector<std::string>;

TEST_F(ScriptTest, SemicolonsInsideLiteralsNamesCommentsAndTriggersDoNotCut) {
  Run("-- schema; version 2\r\n"
      "CREATE TABLE \"odd;name\" (id INTEGER PRIMARY KEY, note TEXT);\r\n"
      "CREATE TABLE log (entry TEXT); /* block; comment */\n"
      "CREATE TRIGGER keep_log AFTER INSERT ON \"odd;name\"\n"
      "BEGIN\n"
      "  INSERT INTO log VALUES ('added;' || new.note);\n"
      "  INSERT INTO log VALUES ('end');\n"
      "END;\n"
      "INSERT INTO \"odd;name\" (note) VALUES ('a;b'), ('it''s');\n"
      ";;\n"
      "/* a piece of comment only */;\n"
      "INSERT INTO log VALUES ('no final semicolon')\n"
      "-- a trailing comment");
  EXPECT_EQ(TableNames(database_), (Names{"log", "odd;name"}));
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(note, '|') FROM \"odd;name\""), "a;b|it's");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(entry, '|') FROM log"),
            "added;a;b|end|added;it's|end|no final semicolon");
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, AFailureInTheFifthStatementLeavesNoTraceOfTheFirstFour) {
  database_.RawQuery("CREATE TABLE existing(x); INSERT INTO existing VALUES ('before')");
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] {
              Run("CREATE TABLE a(x);\n"
                  "CREATE TABLE b(x);\n"
                  "INSERT INTO existing VALUES ('script');\n"
                  "DELETE FROM existing WHERE x = 'before';\n"
                  "INSERT INTO nowhere VALUES (1);\n"
                  "CREATE TABLE c(x);\n");
            }),
            "no such table: nowhere");
  EXPECT_EQ(TableNames(database_), Names{"existing"});
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(x) FROM existing"), "before");
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, ADumpWithItsOwnTransactionInstalls) {
  Run("PRAGMA foreign_keys=OFF;\n"
      "BEGIN TRANSACTION;\n"
      "CREATE TABLE account(id INTEGER PRIMARY KEY, name TEXT);\n"
      "INSERT INTO account VALUES(1,'first');\n"
      "CREATE TABLE event(at INTEGER);\n"
      "CREATE TRIGGER stamp AFTER INSERT ON account BEGIN INSERT INTO event VALUES(new.id); END;\n"
      "COMMIT;\n");
  EXPECT_EQ(TableNames(database_), (Names{"account", "event"}));
  database_.RawQuery("INSERT INTO account VALUES (2, 'second')");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(at) FROM event"), "2");
}

TEST_F(ScriptTest, EveryFormOfTheScriptsOwnTransactionControlIsAbsorbed) {
  const char* forms[][2] = {
      {"BEGIN", "COMMIT"},
      {"begin deferred", "end"},
      {"  /* c */ Begin Immediate Transaction -- why\n", "Commit Transaction"},
      {"BEGIN EXCLUSIVE TRANSACTION load", "END TRANSACTION \"load\""},
  };
  int round = 0;
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0]);
    const std::string table = "t" + std::to_string(++round);
    // The failing statement after the script's own COMMIT proves that the
    // COMMIT did not end the one transaction: the table must not survive.
    EXPECT_THROW(Run(std::string(form[0]) + ";\nCREATE TABLE " + table + "(x);\n" + form[1] +
                     ";\nSELECT * FROM missing;\n"),
                 Database_QueryFailed);
    EXPECT_TRUE(TableNames(database_).empty());
    Run(std::string(form[0]) + ";\nCREATE TABLE " + table + "(x);\n" + form[1] + ";\n");
    EXPECT_EQ(TableNames(database_), Names{table});
    database_.RawQuery("DROP TABLE " + table);
  }
}

TEST_F(ScriptTest, AScriptThatRollsBackItselfFailsWithoutCommittingAnything) {
  EXPECT_EQ(MessageOf<Database_QueryFailed>(
                [&] { Run("CREATE TABLE a(x);\nROLLBACK;\nCREATE TABLE b(x);\n"); }),
            "SQL script ended its transaction early");
  EXPECT_TRUE(TableNames(database_).empty());
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, NamesThatOnlyLookLikeTransactionControlRun) {
  Run("CREATE TABLE \"begin\"(x);\nCREATE TABLE ending(x);\nINSERT INTO \"begin\" VALUES (1)");
  EXPECT_EQ(TableNames(database_), (Names{"begin", "ending"}));
}

TEST_F(ScriptTest, BlankScriptsRunNothing) {
  for (const char* script : {"", ";;;", " \t\r\n ;\n ; \n"}) {
    SCOPED_TRACE(script);
    Run(script);
    EXPECT_TRUE(TableNames(database_).empty());
    EXPECT_FALSE(database_.InTransaction());
  }
}

TEST_F(ScriptTest, LongLinesAreReadWhole) {
  const std::string long_text(100000, 'x');
  Run("CREATE TABLE t(v);\nINSERT INTO t VALUES ('" + long_text + "');");
  EXPECT_EQ(Scalar(database_, "SELECT length(v) FROM t"), "100000");
}

TEST_F(ScriptTest, AnUnreadableScriptThrowsAndRunsNothing) {
  // An open transaction would make the script's BEGIN fail with a database
  // error instead, had reading not come first.
  Database_Transaction outer(database_);
  const std::string missing = Path("missing.sql");
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFile(missing); }),
            "Cannot read SQL script '" + missing + "': No such file or directory");
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFile(folder_.path()); }),
            "Cannot read SQL script '" + folder_.path() + "': Is a directory");
  EXPECT_TRUE(database_.InTransaction());
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(ScriptTest, AScriptHoldingAZeroByteIsRefusedWhole) {
  const std::string path = WriteFile("zero.sql", std::string("CREATE TABLE a(x);\nDELETE\0;", 27));
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFile(path); }),
            "SQL script '" + path + "' contains a zero byte");
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(ScriptTest, AnOpenTransactionMakesTheScriptFailBeforeItRuns) {
  Database_Transaction outer(database_);
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run("CREATE TABLE a(x);"); }),
            "cannot start a transaction within a transaction");
  outer.Commit();
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(ScriptTest, AClosedDatabaseRunsNothing) {
  database_.Close();
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run("CREATE TABLE a(x);"); }),
            "Database is not connected");
}

TEST(SplitStatementsTest, CutsOnlyWhereAStatementIsComplete) {
  const std::vector<std::string> statements = SplitStatements(
      "CREATE TABLE t(x);\n"
      "INSERT INTO t VALUES ('a;b'); -- c;d\n"
      "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END;\n"
      " ;; \n"
      "SELECT 3");
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0], "CREATE TABLE t(x)");
  EXPECT_EQ(statements[1], "\nINSERT INTO t VALUES ('a;b')");
  EXPECT_EQ(statements[2],
            " -- c;d\nCREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END");
  EXPECT_EQ(statements[3], " \nSELECT 3");

  EXPECT_EQ(SplitStatements("/*/ ; */ SELECT 1; [a;b]; `c;d`; \"e;f\"; 'it''s;'; -- x;\n;"),
            (std::vector<std::string>{"/*/ ; */ SELECT 1", " [a;b]", " `c;d`", " \"e;f\"",
                                      " 'it''s;'", " -- x;\n"}));
  EXPECT_EQ(SplitStatements("SELECT 'unclosed; SELECT 2;"),
            (std::vector<std::string>{"SELECT 'unclosed; SELECT 2;"}));
}

}  // namespace
