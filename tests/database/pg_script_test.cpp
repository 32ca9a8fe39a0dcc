// Cutting PostgreSQL scripts (SplitPgScript) and running them all or nothing
// (ExecutePgScript) against the throwaway cluster.

#include "database/pg_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/exception.h"
#include "database/pg_connection.h"
#include "database/pg_splitter.h"
#include "tests/support/postgres_cluster.h"
#include "tests/temp_folder.h"

namespace {

using test_support::Cluster;
using test_support::PostgresCluster;

// Text of nothing but blanks gives npos for both positions, and substr would throw on that start,
// so that case returns an empty string first.
std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  const auto end = text.find_last_not_of(" \t\r\n");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Each statement as "<line>: <text without the blanks around it>", a
// meta-command as "<line>: meta <text>".
std::vector<std::string> Cut(const std::string& script) {
  // The pieces become plain strings so that one vector comparison checks number, order, starting
  // line, kind and text together. The line comes from the splitter as it is; only the text loses
  // the blanks around it.
  std::vector<std::string> cut;
  for (const Database_PgScriptStatement& statement : SplitPgScript(script)) {
    cut.push_back(std::to_string(statement.line) + ": " + (statement.meta_command ? "meta " : "") +
                  Trimmed(statement.text));
  }
  return cut;
}

// Many cases end in "SELECT 2" after the construct under test. A semicolon wrongly taken as an end
// adds a piece, and a literal or comment wrongly held open swallows the last statement, so both
// mistakes change the list. The scripts are only cut here, not sent to a server, so they may name
// tables that do not exist.
TEST(PgSplitterTest, CutsOnlyAtTheSemicolonsThatEndStatements) {
  const struct {
    const char* name;
    // Backslashes are doubled for C++: 'a\\' reaches the splitter as 'a\', a standard string that
    // ends at the quote after its backslash. With the E prefix the same backslash would escape
    // that quote. In some'x\' the e belongs to a longer word, so the standard rule holds.
    std::string script;
    std::vector<std::string> statements;
  } cases[] = {
      {"dollar quotes",
       "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; SELECT 2",
       {"1: CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql", "1: SELECT 2"}},
      {"tagged dollar quotes hold other tags",
       "DO $fn$ BEGIN PERFORM $$;$$; END $fn$; SELECT 2",
       {"1: DO $fn$ BEGIN PERFORM $$;$$; END $fn$", "1: SELECT 2"}},
      {"a parameter is no dollar quote",
       "PREPARE p AS SELECT $1; SELECT 2",
       {"1: PREPARE p AS SELECT $1", "1: SELECT 2"}},
      {"a dollar inside an identifier is no quote",
       "SELECT a$b$ FROM t; SELECT 2",
       {"1: SELECT a$b$ FROM t", "1: SELECT 2"}},
      {"a standard string takes backslashes as bytes",
       "SELECT 'a\\'; SELECT 2",
       {"1: SELECT 'a\\'", "1: SELECT 2"}},
      {"a doubled quote stays inside",
       "SELECT 'it''s; here'; SELECT 2",
       {"1: SELECT 'it''s; here'", "1: SELECT 2"}},
      {"an escape string escapes its quote",
       "SELECT E'it\\'s; here'; SELECT 2",
       {"1: SELECT E'it\\'s; here'", "1: SELECT 2"}},
      {"an escaped backslash ends nothing",
       "SELECT e'\\\\'; SELECT 2",
       {"1: SELECT e'\\\\'", "1: SELECT 2"}},
      {"a word ending in e is no escape prefix",
       "SELECT some'x\\'; SELECT 2",
       {"1: SELECT some'x\\'", "1: SELECT 2"}},
      {"quoted identifiers",
       "CREATE TABLE \"a;\"\"b\" (v int); SELECT 2",
       {"1: CREATE TABLE \"a;\"\"b\" (v int)", "1: SELECT 2"}},
      {"nested block comments",
       "/* a /* ; */ ; */ SELECT 1; SELECT 2",
       {"1: /* a /* ; */ ; */ SELECT 1", "1: SELECT 2"}},
      {"line comments",
       "SELECT 1 -- ; not here\n; SELECT 2",
       {"1: SELECT 1 -- ; not here", "2: SELECT 2"}},
      {"parentheses of a rule's actions",
       "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES "
       "(2)); SELECT 2",
       {"1: CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b "
        "VALUES (2))",
        "1: SELECT 2"}},
      {"an SQL function body",
       "CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n SELECT 1;\n "
       "SELECT CASE WHEN true THEN 1 END;\nEND;\nSELECT 2",
       {"1: CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n SELECT 1;\n "
        "SELECT CASE WHEN true THEN 1 END;\nEND",
        "6: SELECT 2"}},
      {"the script's own BEGIN is a statement",
       "BEGIN; SELECT 1; END;",
       {"1: BEGIN", "1: SELECT 1", "1: END"}},
      {"lines of the first token, past comments and multi-line literals",
       "\n-- head\n/* a\nb */ SELECT 'x\ny';\n\n  SELECT $$\n$$;\nSELECT 3",
       {"4: -- head\n/* a\nb */ SELECT 'x\ny'", "7: SELECT $$\n$$", "9: SELECT 3"}},
      {"pieces of blanks and comments are dropped",
       "SELECT 1;\n -- the end\n;  ;\n/* */",
       {"1: SELECT 1"}},
      {"an unterminated dollar quote runs to the end", "SELECT $x$ ; ; ", {"1: SELECT $x$ ; ;"}},
      {"meta-commands, at a line's start or after a statement",
       "SELECT 1;\n\\connect other\nSELECT 2; \\i x.sql\nSELECT E'\\\\q'",
       {"1: SELECT 1", "2: meta \\connect other", "3: SELECT 2", "3: meta \\i x.sql",
        "4: SELECT E'\\\\q'"}},
  };
  for (const auto& c : cases) {
    // The case name is added to the message because all cases share this one check; EXPECT lets
    // the remaining cases run after a mismatch.
    EXPECT_EQ(Cut(c.script), c.statements) << c.name;
  }
}

TEST(PgSplitterTest, LeadingWordsIgnoreCommentsAndLetterCase) {
  // Comments stand before, between and after the words, and the letter case is mixed. The unquoted
  // words come out in upper case, the parentheses add nothing, and the quoted identifier is left
  // out rather than folded to QUOTED.
  const std::vector<Database_PgScriptStatement> statements =
      SplitPgScript("/* c */ create -- x\n Index\nconcurrently \"Quoted\" on t (v);");
  // ASSERT rather than EXPECT, because the next check reads statements[0], which must exist.
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].leading_words,
            (std::vector<std::string>{"CREATE", "INDEX", "CONCURRENTLY", "ON", "T", "V"}));
}

// GoogleTest builds a new fixture object for each test, so every test creates its own database and
// opens its own connection to it as the application user. Tables left by one test are therefore
// not seen by another.
class PgScriptTest : public ::testing::Test {
 protected:
  PgScriptTest()
      : database_(Cluster().CreateDatabase()),
        connection_(Cluster().UriFor(PostgresCluster::kAppUser, PostgresCluster::kAppPassword,
                                     database_)) {}

  // Each call writes to the same path, so a second script in a test replaces the first. Expected
  // messages can rely on the fixed name install.sql.
  std::string Script(const std::string& text) {
    const std::string path = folder_ / "install.sql";
    // Binary mode keeps line ends and a zero byte as given. The stream is a temporary: it is
    // flushed and closed at the end of this statement, before the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Asks through the cluster helper and not through connection_, so a table created in a
  // transaction still open on connection_ does not show up. The tests use this to tell committed
  // work from pending work. The names come sorted, not in order of creation.
  std::vector<std::string> Tables() const {
    return Cluster().Rows(database_,
                          "SELECT tablename FROM pg_tables WHERE schemaname = 'public' "
                          "ORDER BY tablename");
  }
  // Runs a script that is expected to fail and returns the message for the caller to compare. If
  // it succeeds, a test failure is recorded and the empty string returned makes the callers'
  // searches fail too. Only Database_Exception is caught here; other exception types have to be
  // caught by the test itself.
  std::string FailureOf(const std::string& text) {
    const std::string path = Script(text);
    try {
      ExecutePgScript(connection_, path);
    } catch (const Database_Exception& error) {
      return error.message();
    }
    ADD_FAILURE() << "the script ran";
    return "";
  }

  test_support::TempFolder folder_;
  // Must stay declared before connection_: members are initialised in declaration order, and the
  // connection's URI is built from this name.
  std::string database_;
  Database_PgConnection connection_;
};

TEST_F(PgScriptTest, RunsTheApplicationsScript) {
  // The raw string passes backslashes on unchanged. Semicolons sit where a naive cut would break
  // the script: in the function body, in the ';' literal inside it and in the quoted table name.
  ExecutePgScript(connection_, Script(R"(-- the application's schema
CREATE TABLE account (id bigserial PRIMARY KEY, name text NOT NULL);
CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
  NEW.name := NEW.name || ';';
  RETURN NEW;
END;
$body$;
CREATE TRIGGER stamp BEFORE INSERT ON account FOR EACH ROW EXECUTE FUNCTION stamp();
INSERT INTO account (name) VALUES (E'it\'s'), ('a\');
CREATE TABLE "odd;name" (v int);
)"));
  EXPECT_EQ(Tables(), (std::vector<std::string>{"account", "odd;name"}));
  // The trigger appends a semicolon to each name, so E'it\'s' is stored as it's; and 'a\' as a\;
  // which shows that the function body arrived whole and both kinds of string kept their own
  // backslash rule.
  EXPECT_EQ(Cluster().Rows(database_, "SELECT name FROM account ORDER BY id"),
            (std::vector<std::string>{"it's;", "a\\;"}));
}

TEST_F(PgScriptTest, AFailingStatementLeavesNoTableAndNamesItsLine) {
  const std::string message = FailureOf(
      "CREATE TABLE a (v int);\nCREATE TABLE b (v int);\n\n  INSERT INTO a VALUES ('x');\n");
  EXPECT_EQ(message, "SQL script '" + folder_ / "install.sql" +
                         "', line 4: invalid input syntax for type integer: \"x\" "
                         "(SQLSTATE 22P02)");
  // Both CREATE TABLE statements had succeeded before the INSERT failed, so an empty list means
  // they were rolled back with it.
  EXPECT_TRUE(Tables().empty());
}

TEST_F(PgScriptTest, RefusesMetaCommandsAndInlineCopyBeforeRunningAnything) {
  EXPECT_EQ(FailureOf("CREATE TABLE a (v int);\n\\set ON_ERROR_STOP on\n"),
            "SQL script '" + folder_ / "install.sql" +
                "', line 2: the psql meta-command '\\set ON_ERROR_STOP on' cannot run here: the "
                "script must be plain SQL");
  EXPECT_NE(FailureOf("CREATE TABLE a (v int);\nCOPY a (v) FROM stdin;\n1\n\\.\n")
                .find("line 2: COPY ... FROM STDIN cannot run here"),
            std::string::npos);
  EXPECT_TRUE(Tables().empty());
}

// A schema dump wraps its statements in \restrict and \unrestrict, which
// keep psql from running meta-commands in between; here they are skipped,
// and any other meta-command is still refused.
TEST_F(PgScriptTest, ASchemaDumpsRestrictionLinesAreSkipped) {
  ExecutePgScript(connection_, Script("--\n\\restrict Ab12\n\nCREATE TABLE a (v int);\n"
                                      "\\unrestrict Ab12\n"));
  EXPECT_EQ(Tables(), (std::vector<std::string>{"a"}));
  EXPECT_NE(FailureOf("\\restrict Ab12\nCREATE TABLE b (v int);\n\\connect other\n")
                .find("line 3: the psql meta-command '\\connect other' cannot run here"),
            std::string::npos);
  // The whole command word has to match: \restricted merely begins with \restrict and is refused
  // like other meta-commands.
  EXPECT_NE(FailureOf("\\restricted\n").find("line 1: the psql meta-command"), std::string::npos);
  EXPECT_EQ(Tables(), (std::vector<std::string>{"a"}));
}

TEST_F(PgScriptTest, TheScriptsOwnTransactionIsAbsorbed) {
  EXPECT_NE(FailureOf("BEGIN;\nCREATE TABLE a (v int);\nCOMMIT;\nCREATE TABLE b (v int);\n"
                      "SELECT 1/0;\n")
                .find("line 5: division by zero"),
            std::string::npos);
  EXPECT_TRUE(Tables().empty());
  // Unlike BEGIN and COMMIT, a ROLLBACK in the script is an error, reported at its own line: going
  // on would leave b without the a that the script created before it.
  EXPECT_EQ(FailureOf("CREATE TABLE a (v int);\nROLLBACK;\nCREATE TABLE b (v int);\n"),
            "SQL script '" + folder_ / "install.sql" +
                "', line 2: the statement ended the script's transaction early");
  EXPECT_TRUE(Tables().empty());
}

TEST_F(PgScriptTest, StatementsRefusedInATransactionRunOutsideIt) {
  // Databases are shared by the whole cluster, so the extra name is derived from this test's own
  // database name to keep it from clashing with others.
  const std::string other = database_ + "_extra";
  // PostgreSQL refuses CREATE DATABASE, CREATE INDEX CONCURRENTLY and VACUUM inside a transaction
  // block. Here they stand before, between and after ordinary statements, and the index needs the
  // table from the line above it, so that table must be committed before the index is built.
  ExecutePgScript(connection_, Script("CREATE DATABASE " + other +
                                      ";\nCREATE TABLE t (v int);\n"
                                      "CREATE INDEX CONCURRENTLY t_v ON t (v);\n"
                                      "INSERT INTO t VALUES (1);\nVACUUM t;\n"));
  EXPECT_EQ(Tables(), (std::vector<std::string>{"t"}));
  EXPECT_EQ(Cluster().Value(database_, "SELECT count(*) FROM pg_indexes WHERE indexname = 't_v'"),
            "1");
  EXPECT_EQ(Cluster().Value("postgres",
                            "SELECT count(*) FROM pg_database WHERE datname = '" + other + "'"),
            "1");
  // A failure in the transaction: the waiting statement never runs.
  EXPECT_NE(FailureOf("CREATE TABLE u (v int);\nCREATE INDEX CONCURRENTLY u_v ON u (v);\n"
                      "SELECT 1/0;\n")
                .find("line 3: division by zero"),
            std::string::npos);
  // Only t from the first script is left; u was rolled back, although its index statement came
  // before the failing line.
  EXPECT_EQ(Tables(), (std::vector<std::string>{"t"}));
}

TEST_F(PgScriptTest, InsideTheCallersTransactionTheScriptIsASavepoint) {
  connection_.Begin();
  EXPECT_NE(FailureOf("CREATE TABLE a (v int);\nSELECT 1/0;\n").find("line 2: division by zero"),
            std::string::npos);
  // The failure undoes the script's work back to the savepoint and leaves the caller's transaction
  // usable. Without that, PostgreSQL would reject the statements that follow until a rollback.
  EXPECT_EQ(connection_.Transaction(), Database_PgConnection::TransactionState::kOpen);
  ExecutePgScript(connection_, Script("BEGIN;\nCREATE TABLE b (v int);\nCOMMIT;\n"));
  // Asked on connection_ itself, since only this session can see b before a commit. The count of 1
  // is b alone: a went with the failed script.
  EXPECT_EQ(connection_.Execute("SELECT count(*) FROM pg_tables WHERE tablename IN ('a', 'b')")
                .Text(0, 0),
            "1");
  // The script's own COMMIT must not commit the caller's transaction, so b is still invisible from
  // outside.
  EXPECT_TRUE(Tables().empty());
  // VACUUM cannot be put off until after a commit here, because the commit belongs to the caller,
  // so the script fails instead.
  EXPECT_NE(FailureOf("CREATE TABLE c (v int);\nVACUUM c;\n")
                .find("VACUUM cannot run inside a transaction block"),
            std::string::npos);
  connection_.Rollback();
  EXPECT_TRUE(Tables().empty());
}

TEST_F(PgScriptTest, AnUnreadableScriptOrOneWithAZeroByteRunsNothing) {
  EXPECT_THROW(ExecutePgScript(connection_, folder_ / "missing.sql"), std::runtime_error);
  try {
    // The length is given because a plain C string would end at the zero byte: 23 characters of
    // SQL, the zero and the x make 25. The statement before the zero is complete, so the last
    // check of this test would notice if it had been run.
    ExecutePgScript(connection_, Script(std::string("CREATE TABLE a (v int);\0x", 25)));
    ADD_FAILURE() << "the script ran";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "SQL script '" + folder_ / "install.sql" + "' contains a zero byte");
  }
  // A FIFO without a writer is refused at once, not waited on.
  const std::string fifo = folder_ / "fifo.sql";
  // Opening a FIFO for reading normally blocks until a writer opens it, so a wait here would hang
  // the test. ASSERT stops the test if the FIFO cannot be made, since the check below would then
  // meet a missing file instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    ExecutePgScript(connection_, fifo);
    ADD_FAILURE() << "the FIFO was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot read SQL script '" + fifo + "': it is not a regular file");
  }
  EXPECT_TRUE(Tables().empty());
}

// For an install whose conversion commits with it: the script's transaction
// stays open unless a statement of it must wait for a commit.
TEST_F(PgScriptTest, LeftOpenTheScriptCommitsOrRollsBackWithWhatFollows) {
  const std::string leading_database = database_ + "_leading";
  // True tells the caller that the script's transaction is still open and that it must commit or
  // roll back. CREATE DATABASE comes first and can run before that transaction begins, so it does
  // not prevent this, and the script's own COMMIT does not end it.
  EXPECT_TRUE(ExecutePgScriptLeavingItOpen(
      connection_, Script("CREATE DATABASE " + leading_database +
                          ";\nBEGIN;\nCREATE TABLE a (v int);\nCOMMIT;\n")));
  EXPECT_EQ(connection_.Transaction(), Database_PgConnection::TransactionState::kOpen);
  EXPECT_TRUE(Tables().empty()) << "another session sees the script's table before the commit";
  // Succeeds only because this session is still inside the transaction that created a; the
  // rollback then removes the table and the row together.
  connection_.Execute("INSERT INTO a VALUES (1)");
  connection_.Rollback();
  EXPECT_TRUE(Tables().empty());
  // What ran before the transaction began stays.
  EXPECT_EQ(Cluster().Value("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" +
                                            leading_database + "'"),
            "1");

  // The same connection serves again after the rollback. This time the caller commits, and the
  // script's table and the caller's row become visible together.
  EXPECT_TRUE(ExecutePgScriptLeavingItOpen(connection_, Script("CREATE TABLE b (v int);\n")));
  connection_.Execute("INSERT INTO b VALUES (1)");
  connection_.Commit();
  EXPECT_EQ(Cluster().Rows(database_, "SELECT v FROM b"), (std::vector<std::string>{"1"}));

  // A statement that would run after the commit: the script commits on its own.
  EXPECT_FALSE(ExecutePgScriptLeavingItOpen(
      connection_, Script("CREATE TABLE c (v int);\nCREATE INDEX CONCURRENTLY c_v ON c (v);\n")));
  // False comes with no transaction left open, so the caller has nothing to commit, and c is
  // already visible to other sessions.
  EXPECT_EQ(connection_.Transaction(), Database_PgConnection::TransactionState::kIdle);
  EXPECT_EQ(Tables(), (std::vector<std::string>{"b", "c"}));

  // Inside the caller's transaction it is a savepoint, as always.
  connection_.Begin();
  // False although a transaction is open: it is the one the caller began, not one the script left
  // behind. The caller's rollback takes d with it, which leaves b and c from the earlier steps.
  EXPECT_FALSE(ExecutePgScriptLeavingItOpen(connection_, Script("CREATE TABLE d (v int);\n")));
  connection_.Rollback();
  EXPECT_EQ(Tables(), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
