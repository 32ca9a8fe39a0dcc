// ExecuteFile: cutting a script into statements and running it all or nothing.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/sql_splitter.h"
#include "tests/database/database_fixture.h"

namespace {

// Runs scripts from real files against a SQLite database and compares the exact error text, the
// tables left behind and the transaction state. Tests write a script through Run, which hands it
// to ExecuteFile, and build the expected failure prefix with At. StepTest goes through
// ExecuteFileInTransaction instead, where the caller must hold the transaction and decides whether
// the work stays. Another group installs the same scripts with the sqlite3 shell and compares the
// two database files. The last tests feed the splitter directly, so that cuts and line numbers can
// be checked without a database.
class ScriptTest : public DatabaseFixture {
 protected:
  ScriptTest() { Open(database_); }

  // Each call overwrites the same install.sql. At spells out that name, so the two must change
  // together.
  void Run(const std::string& script) { database_.ExecuteFile(WriteFile("install.sql", script)); }

  // The prefix of every failure of the script that Run writes.
  std::string At(int line) const {
    return "SQL script '" + Path("install.sql") + "'" +
           (line > 0 ? ", line " + std::to_string(line) : "") + ": ";
  }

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
  // Two inserted notes fire the trigger twice, and each firing adds its own text and then 'end'.
  // With the last INSERT, which has no semicolon, that makes five entries. A cut at a semicolon
  // inside the trigger body would have broken the CREATE TRIGGER.
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(entry, '|') FROM log"),
            "added;a;b|end|added;it's|end|no final semicolon");
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, AFailureInTheFifthStatementLeavesNoTraceOfTheFirstFour) {
  // Runs before the script and outside its transaction, so the table and its row must outlive the
  // script's rollback.
  database_.RawQuery("CREATE TABLE existing(x); INSERT INTO existing VALUES ('before')");
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] {
              Run("CREATE TABLE a(x);\n"
                  "CREATE TABLE b(x);\n"
                  "INSERT INTO existing VALUES ('script');\n"
                  "DELETE FROM existing WHERE x = 'before';\n"
                  "INSERT INTO nowhere VALUES (1);\n"
                  "CREATE TABLE c(x);\n");
            }),
            At(5) + "no such table: nowhere");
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
  // Row 1 went in before the trigger was created and left no event. Only the row added after the
  // install fires it, which also shows that the trigger arrived whole despite the semicolon in its
  // body.
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(at) FROM event"), "2");
}

TEST_F(ScriptTest, EveryFormOfTheScriptsOwnTransactionControlIsAbsorbed) {
  // The pairs vary letter case, the optional words, a comment before and after the keywords, and a
  // transaction name, bare and quoted. SQLite refuses a BEGIN inside a transaction, so a form that
  // went unrecognized would make the script fail at its first statement.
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
    // The same pair without the failing statement installs its table. The throw above therefore
    // came from the missing table and not from the form of BEGIN or COMMIT.
    Run(std::string(form[0]) + ";\nCREATE TABLE " + table + "(x);\n" + form[1] + ";\n");
    EXPECT_EQ(TableNames(database_), Names{table});
    database_.RawQuery("DROP TABLE " + table);
  }
}

TEST_F(ScriptTest, AScriptThatRollsBackItselfFailsWithoutCommittingAnything) {
  // Unlike BEGIN and COMMIT, a ROLLBACK is not absorbed. It undoes table a, and the script must
  // stop there: if it went on, CREATE TABLE b would run outside any transaction and stay.
  EXPECT_EQ(MessageOf<Database_QueryFailed>(
                [&] { Run("CREATE TABLE a(x);\nROLLBACK;\nCREATE TABLE b(x);\n"); }),
            At(2) + "the statement ended the script's transaction early");
  EXPECT_TRUE(TableNames(database_).empty());
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, NamesThatOnlyLookLikeTransactionControlRun) {
  // One name is the keyword itself in quotes, the other starts with the letters of END.
  // Recognition has to look at the statement's first whole token, not at text found somewhere in
  // it.
  Run("CREATE TABLE \"begin\"(x);\nCREATE TABLE ending(x);\nINSERT INTO \"begin\" VALUES (1)");
  EXPECT_EQ(TableNames(database_), (Names{"begin", "ending"}));
}

TEST_F(ScriptTest, BlankScriptsRunNothing) {
  // Nothing between semicolons but blanks is no statement, so these scripts succeed without an
  // error for empty SQL.
  for (const char* script : {"", ";;;", " \t\r\n ;\n ; \n"}) {
    SCOPED_TRACE(script);
    Run(script);
    EXPECT_TRUE(TableNames(database_).empty());
    EXPECT_FALSE(database_.InTransaction());
  }
}

TEST_F(ScriptTest, LongLinesAreReadWhole) {
  // The stored length would fall short of 100000 if a line were capped or lost bytes where one
  // read ends and the next begins.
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
            "Cannot read SQL script '" + folder_.path() + "': it is a folder");
  // A FIFO without a writer is refused at once, not waited on.
  const std::string fifo = Path("fifo.sql");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFile(fifo); }),
            "Cannot read SQL script '" + fifo + "': it is not a regular file");
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFileInTransaction(fifo); }),
            "Cannot read SQL script '" + fifo + "': it is not a regular file");
  // The refusals happen before the database is touched, so the caller's transaction is still open
  // after all four.
  EXPECT_TRUE(database_.InTransaction());
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(ScriptTest, AScriptHoldingAZeroByteIsRefusedWhole) {
  // The zero byte comes long after the first statements, past the first block
  // that is read: nothing may have run by the time it is found.
  const std::string padding = "-- " + std::string(200000, '.') + "\n";
  // The lengths are given because a string built from a plain literal ends at its first zero byte.
  // 27 is 18 characters of CREATE TABLE with its semicolon, a line break, DELETE, the zero byte
  // and the last semicolon.
  for (const std::string& script : {std::string("CREATE TABLE a(x);\nDELETE\0;", 27),
                                    "PRAGMA journal_mode = WAL;\nCREATE TABLE a(x);\n" + padding +
                                        std::string("DELETE\0;", 8)}) {
    const std::string path = WriteFile("zero.sql", script);
    EXPECT_EQ(MessageOf<std::runtime_error>([&] { database_.ExecuteFile(path); }),
              "SQL script '" + path + "' contains a zero byte");
    EXPECT_TRUE(TableNames(database_).empty());
    EXPECT_EQ(Scalar(database_, "PRAGMA journal_mode"), "delete");
  }
}

TEST_F(ScriptTest, AFailureNamesTheScriptAndTheLineOfTheStatementsFirstToken) {
  struct Case {
    const char* name;
    const char* script;
    // Counted from 1 at the statement's first token, past blanks and comments; 0 when the failure
    // has no statement to point at.
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"comments and blanks before the statement",
       "CREATE TABLE a(x);\n\n  -- note;\n/* block\n comment */ INSERT INTO nowhere VALUES (1);", 5,
       "no such table: nowhere"},
      {"CRLF lines, a statement over three lines",
       "CREATE TABLE a(x);\r\n\r\nSELECT *\r\nFROM\r\nnowhere;", 3, "no such table: nowhere"},
      {"skipped '#' lines count",
       "# header\n#;\nCREATE TABLE a(x);\nINSERT INTO nowhere VALUES (1);", 4,
       "no such table: nowhere"},
      {"before the first write", "SELECT 1;\n  SELECT * FROM nowhere;\nCREATE TABLE a(x);", 2,
       "no such table: nowhere"},
      {"an ATTACH run before the transaction",
       "CREATE TABLE a(x);\nINSERT INTO a VALUES (1);\nATTACH 'no/such/folder/x.db' AS x;", 3,
       "unable to open database: no/such/folder/x.db"},
      {"a statement that waits for the commit", "CREATE TABLE a(x);\nDETACH missing;\n", 2,
       "no such database: missing"},
      {"the commit, at the script's own COMMIT",
       "PRAGMA foreign_keys = ON;\nBEGIN;\nCREATE TABLE p(id INTEGER PRIMARY KEY);\n"
       "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);\n"
       "INSERT INTO c VALUES (7);\nCOMMIT;\n",
       6, "FOREIGN KEY constraint failed"},
      {"the commit of a script without COMMIT",
       "PRAGMA foreign_keys = ON;\nCREATE TABLE p(id INTEGER PRIMARY KEY);\n"
       "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);\n"
       "INSERT INTO c VALUES (7);\n",
       0, "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run(c.script); }), At(c.line) + c.message);
    EXPECT_FALSE(database_.InTransaction());
    // Only a statement waiting for the commit fails after the tables stay.
    for (const std::string& table : TableNames(database_)) {
      // Clears what a case left, so that the cases do not depend on their order.
      database_.RawQuery("DROP TABLE " + table);
    }
  }
}

TEST_F(ScriptTest, HashLinesAreSkippedOnlyBetweenStatements) {
  // The '#' line inside the block comment is not between statements. Skipping it would also drop
  // the end of the comment and the CREATE TABLE c behind it, so table c shows that it was kept.
  // The last '#' has no line break after it and must still be skipped.
  Run("# a comment line of SQLite's shell; not SQL\n"
      "CREATE TABLE a(x);\n"
      "  -- blanks and comments may come first\n"
      "#CREATE TABLE skipped(x);\n"
      "CREATE TABLE b(x); /* a comment that\n"
      "# continues here */ CREATE TABLE c(x);\n"
      "#");
  EXPECT_EQ(TableNames(database_), (Names{"a", "b", "c"}));
  database_.RawQuery("DROP TABLE a; DROP TABLE b; DROP TABLE c");

  // Inside a statement, or after one on its line, '#' is SQL.
  for (const char* script : {"CREATE TABLE a(\n# x\ny);", "CREATE TABLE a(x); # note\n"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run(script); }),
              At(1) + "unrecognized token: \"#\"");
    EXPECT_TRUE(TableNames(database_).empty());
  }
}

TEST_F(ScriptTest, AnOpenTransactionMakesTheScriptFailBeforeItRuns) {
  Database_Transaction outer(database_);
  // The transaction that ExecuteFile opens is what fails here, not a statement of the script,
  // hence At(0).
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run("CREATE TABLE a(x);"); }),
            At(0) + "cannot start a transaction within a transaction");
  // The caller's transaction survives the failed script and can still be committed. As it commits
  // and leaves no table, the script's CREATE cannot have run in it.
  outer.Commit();
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(ScriptTest, AClosedDatabaseRunsNothing) {
  database_.Close();
  // The message has no script prefix: the missing connection is reported as such, not as a failure
  // of the script.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run("CREATE TABLE a(x);"); }),
            "Database is not connected");
}

// ---------------------------------------------------------------- inside an open transaction

// A data step run as part of a caller's transaction: the caller's rollback
// takes it back, and what cannot be a step of a transaction is refused
// before it runs.
class StepTest : public ScriptTest {
 protected:
  // The base constructor has opened the database by now. The rows a and b stand outside any
  // transaction, so "a|b" is the state that a rolled back step must return to.
  StepTest() { database_.RawQuery("CREATE TABLE t(id TEXT); INSERT INTO t VALUES ('a'), ('b')"); }

  void RunStep(const std::string& script) {
    // Writes the same file as Run, so At fits the failures of both.
    database_.ExecuteFileInTransaction(WriteFile("install.sql", script));
  }
};

TEST_F(StepTest, RunsInsideTheCallersTransactionAndGoesWithItsRollback) {
  {
    Database_Transaction caller(database_);
    // The script's own BEGIN and COMMIT are absorbed here too: passed on, the BEGIN would fail and
    // the COMMIT would end the caller's transaction. The UPDATE comes before the INSERT, so a and
    // b get the prefix and c does not.
    RunStep("BEGIN;\nUPDATE t SET id = 'x.' || id;\nINSERT INTO t VALUES ('c');\nCOMMIT;\n");
    EXPECT_TRUE(database_.InTransaction());
    EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "x.a|x.b|c");
  }
  // The first caller left its block without Commit, so the step went with the rollback even though
  // the script held a COMMIT.
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "a|b");
  {
    Database_Transaction caller(database_);
    RunStep("UPDATE t SET id = upper(id);");
    caller.Commit();
  }
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "A|B");
}

TEST_F(StepTest, RefusesWhatCannotBeAStepOfATransactionBeforeItRuns) {
  const struct {
    const char* script;
    int line;
    // The first four statements are refused because they cannot do their work inside a
    // transaction. SQLite would not even report one of them: it ignores a change of foreign_keys
    // while a transaction is open, so without the refusal the script would seem to have switched
    // it on.
    const char* reason;
  } cases[] = {
      {"UPDATE t SET id = 'z';\n\nVACUUM;", 3,
       "the statement cannot run inside the open transaction"},
      {"UPDATE t SET id = 'z';\nATTACH 'other.db' AS o;", 2,
       "the statement cannot run inside the open transaction"},
      {"UPDATE t SET id = 'z';\nPRAGMA journal_mode = WAL;", 2,
       "the statement cannot run inside the open transaction"},
      {"UPDATE t SET id = 'z';\nPRAGMA foreign_keys = ON;", 2,
       "the statement cannot run inside the open transaction"},
      {"UPDATE t SET id = 'z';\n  -- a comment\n  ROLLBACK;", 3,
       "the statement ended the transaction early"},
      {"UPDATE t SET id = 'z';\nUPDATE missing SET x = 1;", 2, "no such table: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    {
      Database_Transaction caller(database_);
      EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { RunStep(c.script); }), At(c.line) + c.reason);
    }
    // Checked outside the block, once the caller's transaction is gone. Each script starts with an
    // UPDATE to 'z', so "a|b" shows that the step's earlier work did not stay.
    EXPECT_FALSE(database_.InTransaction());
    EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "a|b");
    EXPECT_FALSE(std::filesystem::exists(Path("other.db")));
  }
}

TEST_F(StepTest, NeedsAnOpenTransactionAndAReadableScript) {
  // Without a caller's transaction nothing could take the step back, so it is refused before its
  // first statement and names no line.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { RunStep("UPDATE t SET id = 'z';"); }),
            At(0) + "no transaction is open");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "a|b");
  Database_Transaction caller(database_);
  EXPECT_EQ(MessageOf<std::runtime_error>(
                [&] { RunStep(std::string("UPDATE t SET id = 'z';\n\0;", 25)); }),
            "SQL script '" + Path("install.sql") + "' contains a zero byte");
  // The caller's transaction is still open here, so nothing has been rolled back yet. Reading
  // "a|b" means that the UPDATE ahead of the zero byte did not run at all.
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "a|b");
}

// ---------------------------------------------------------------- protected files

TEST_F(ScriptTest, AScriptCannotReachAProtectedFileNorChooseHowToOpenOne) {
  test_support::MakeDatabase(Path("old.db"), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  std::filesystem::create_directory(Path("sub"));
  // A hard link is a second name of the same file and a symlink only points to it. Neither name
  // looks like old.db, so comparing names alone would miss both.
  std::filesystem::create_hard_link(Path("old.db"), Path("old-link.db"));
  std::filesystem::create_symlink(Path("old.db"), Path("sym.db"));
  // install.sql is rewritten by every Run and test.db is not among the protected files, so both
  // are left out of the comparison.
  auto protected_files = [this] {
    FolderState state = StateOf(folder_.path());
    state.erase("install.sql");
    state.erase("test.db");
    return state;
  };
  const FolderState before = protected_files();
  const std::string cwd = std::filesystem::current_path().string();
  // The current folder belongs to the whole process and must be put back at the end. Checks
  // between here and there use EXPECT, which goes on after a failure; an ASSERT would return early
  // and leave later tests in this folder.
  std::filesystem::current_path(folder_.path());  // where SQLite resolves the names
  // The name is relative, so the folder must have been changed first for it to mean the file made
  // above.
  const Database_ProtectedFile protection("old.db");
  // Two refusals are told apart: this one for the database itself under whatever name, the next
  // for files beside it such as old.db-journal or old.db-wal.
  const std::string kProtected = ": it is a protected database, only read in this run";
  const std::string kCompanion = ": it belongs to a protected database, only read in this run";
  struct Case {
    std::string script;
    int line;
    std::string refusal;
  };
  // ATTACH and VACUUM INTO treat expressions differently. 'old' || '.db' is refused in ATTACH
  // because only a literal may name the file. VACUUM INTO is judged by the value: 'old-link' ||
  // '.db-journal' is reported as old-link.db-journal, a companion of the database through its hard
  // link. A URI is refused for being one, even when it names an unprotected file such as copy.db.
  const Case cases[] = {
      {"CREATE TABLE a(x);\nINSERT INTO a VALUES (1);\nATTACH 'old.db' AS old;\n"
       "INSERT INTO old.t VALUES (2);",
       3, "attach 'old.db'" + kProtected},
      {"ATTACH DATABASE './sub/../old.db' AS old;", 1, "attach './sub/../old.db'" + kProtected},
      {"ATTACH '" + Path("old-link.db") + "' AS old;", 1,
       "attach '" + Path("old-link.db") + "'" + kProtected},
      {"ATTACH 'sym.db' AS old;", 1, "attach 'sym.db'" + kProtected},
      {"ATTACH 'old.db-journal' AS old;", 1, "attach 'old.db-journal'" + kCompanion},
      {"-- a URI could say mode=rw\nATTACH 'file:old.db?vfs=unix&mode=rw' AS old;", 2,
       "attach 'file:old.db?vfs=unix&mode=rw': a URI may choose another file layer or mode"},
      {"ATTACH 'old' || '.db' AS old;", 1,
       "attach a file named by an expression: only a string literal may name it"},
      {"ATTACH x'6F6C642E6462' AS old;", 1,
       "attach a file named by an expression: only a string literal may name it"},
      {"CREATE TABLE a(x);\nVACUUM INTO 'old.db-wal';", 2, "vacuum into 'old.db-wal'" + kCompanion},
      {"VACUUM INTO 'old-link' || '.db-journal';", 1,
       "vacuum into 'old-link.db-journal'" + kCompanion},
      {"VACUUM INTO 'file:copy.db?vfs=unix';", 1,
       "vacuum into 'file:copy.db?vfs=unix': a URI may choose another file layer or mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    int code = 0;
    std::string message;
    try {
      // If nothing is thrown, the message stays empty and the code 0, and both checks below fail.
      Run(c.script);
    } catch (const Database_QueryFailed& e) {
      code = e.code();
      message = e.message();
    }
    EXPECT_EQ(message, At(c.line) + "the script may not " + c.refusal);
    EXPECT_EQ(code, SQLITE_AUTH);
    database_.RawQuery("DROP TABLE IF EXISTS a");  // a VACUUM fails after the commit
  }
  // An unprotected scratch database is the script's to attach and write.
  Run("ATTACH 'scratch.db' AS scratch;\nCREATE TABLE scratch.w(x);\nINSERT INTO scratch.w VALUES "
      "(1);"
      "\nDETACH scratch;");
  // The authorizer went with the script: the connection attaches as it likes.
  database_.RawQuery("ATTACH 'file:scratch.db?mode=ro' AS again");
  // The 1 was written by the script through its own ATTACH, so an unprotected file could be
  // attached, written and committed.
  EXPECT_EQ(Scalar(database_, "SELECT x FROM again.w"), "1");
  std::filesystem::current_path(cwd);
  FolderState after = protected_files();
  // The scratch database is the only new file expected. With it removed, the folder must match the
  // state taken before the first case.
  after.erase("scratch.db");
  EXPECT_EQ(Changes(before, after), "");
}

// ---------------------------------------------------------------- refused functions

// A script may not call what the tool does not run, wherever the call
// stands: the statement is refused as it prepares, and nothing of the
// script stays. Run as an install and as a step of the caller's transaction.
TEST_F(StepTest, AScriptCallsNoFunctionThatTheToolDoesNotRun) {
  // The trigger is created directly, not by a script, so creating it is not refused. Only an
  // INSERT into t fires it; the cases that merely update t are refused for the call in their own
  // text.
  database_.RawQuery(
      "CREATE TABLE log (x); CREATE TRIGGER logs AFTER INSERT ON t "
      "BEGIN INSERT INTO log VALUES (hex(fts3_tokenizer('simple'))); END");
  const std::string kLoad = "the script may not call load_extension(), which the tool does not run";
  const std::string kTokenizer =
      "the script may not call fts3_tokenizer(), which the tool does not run";
  // Function names in SQL ignore case, so LOAD_EXTENSION and Fts3_Tokenizer must be caught as
  // well, and the message gives the name in lower case. A call deep in a subquery counts like one
  // at the top.
  const struct {
    std::string script;
    int line;
    std::string reason;
  } cases[] = {
      {"UPDATE t SET id = 'z';\nSELECT load_extension('" + Path("lib.so") + "');", 2, kLoad},
      {"UPDATE t SET id = 'z';\nSELECT LOAD_EXTENSION('x', 'entry');", 2, kLoad},
      {"UPDATE t SET id = 'z';\n\nSELECT fts3_tokenizer('simple', x'4141414141414141');\n"
       "CREATE VIRTUAL TABLE f USING fts3 (body);\nINSERT INTO f VALUES ('boom');",
       3, kTokenizer},
      {"UPDATE t SET id = (SELECT hex(Fts3_Tokenizer('simple')));", 1, kTokenizer},
      // In the trigger that the script's statement fires.
      {"UPDATE t SET id = 'z';\nINSERT INTO t VALUES ('c');", 2, kTokenizer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    {
      Database_Transaction caller(database_);
      EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { RunStep(c.script); }), At(c.line) + c.reason);
    }
    // The same script again as an install. The caller's transaction has to be gone by now, or this
    // would fail because a transaction is already open.
    EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run(c.script); }), At(c.line) + c.reason);
    EXPECT_FALSE(database_.InTransaction());
    EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"), "a|b");
    // The virtual table comes after the refused statement in its script, so finding no f shows
    // that the script stopped there.
    EXPECT_EQ(Scalar(database_, "SELECT count(*) FROM sqlite_master WHERE name = 'f'"), "0");
  }
  // A name that only reads like one, and any other function, run.
  Run("UPDATE t SET id = 'load_extension(' || upper(id) || ')';");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(id, '|') FROM t"),
            "load_extension(A)|load_extension(B)");
}

// ---------------------------------------------------------------- against the sqlite3 shell

// What a script leaves in a database file, as a fresh connection reads it:
// the schema and the settings that the file itself records.
std::vector<std::string> Installed(const std::string& path) {
  // A fresh connection sees only what the file records; settings that lived in the installing
  // connection do not show up here.
  Database database;
  database.Connect(Database::SQLite, path, 0, "", "", "");
  std::vector<std::string> lines;
  // Sorted by type and name, so that two files compare equal even if their schema rows are stored
  // in another order.
  for (Database_Row& row : database.RawQuery(
           "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
    lines.push_back(row["type"].GetString() + " | " + row["name"].GetString() + " | " +
                    row["tbl_name"].GetString() + " | " + row["sql"].GetString());
  }
  for (const char* setting : {"page_size", "auto_vacuum", "journal_mode", "user_version",
                              "application_id", "default_cache_size", "encoding"}) {
    Database_Result rows = database.RawQuery(std::string("PRAGMA ") + setting);
    lines.push_back(std::string(setting) + " = " +
                    (rows.empty() ? "<none>" : rows[0].begin()->second.GetString()));
  }
  return lines;
}

bool ShellOnPath() {
  return std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
}

// Runs `sqlite3 database < script`; returns what it wrote to its error stream,
// or a note when it exited with a failure.
std::string RunShell(const std::string& database, const std::string& script) {
  // The order of the redirections matters: the error stream is first pointed at the pipe, then the
  // output is thrown away. The other way round both would be thrown away and errors would go
  // unseen.
  const std::string command = "sqlite3 '" + database + "' < '" + script + "' 2>&1 >/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) {
    return "<cannot start the shell>";
  }
  std::string errors;
  char buffer[512];
  // A line longer than the buffer arrives in several pieces, which the appending joins again.
  // Reading to the end before closing lets the shell finish writing.
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    errors += buffer;
  }
  // release() takes the pipe from the pointer, so that it is closed once and its status can be
  // read. The status is the raw wait status: an exit code of 1 shows as 256.
  const int status = pclose(pipe.release());
  return status == 0 ? errors : errors + "<exit status " + std::to_string(status) + ">";
}

TEST_F(ScriptTest, InstallsWhatTheShellInstallsWithTheSameFileSettings) {
  if (!ShellOnPath()) {
    GTEST_SKIP() << "the sqlite3 shell is not on PATH (scripts/setup.sh installs it)";
  }
  struct Case {
    const char* name;
    const char* script;
  };
  // The order inside the scripts is what they test. SQLite applies a page_size or auto_vacuum set
  // before the first table to the new file, but one set later waits for a VACUUM. In the third
  // case 2048 follows the VACUUM, so it must not reach the file; running that VACUUM later than
  // the script asks would let it in.
  const Case cases[] = {
      {"VACUUM at the start",
       "PRAGMA page_size = 8192;\nVACUUM;\nPRAGMA auto_vacuum = FULL;\n"
       "CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT);\nPRAGMA user_version = 16;\n"
       "PRAGMA application_id = 1234;\n"},
      {"VACUUM after tables",
       "CREATE TABLE a(x);\nINSERT INTO a VALUES (1);\nPRAGMA page_size = 8192;\n"
       "PRAGMA auto_vacuum = INCREMENTAL;\nVACUUM;\nCREATE INDEX a_x ON a(x);\n"
       "PRAGMA user_version = 3;\n"},
      {"settings after a VACUUM keep their place",
       "CREATE TABLE a(x);\nVACUUM;\nPRAGMA auto_vacuum = FULL;\nPRAGMA page_size = 2048;\n"
       "CREATE TABLE b(x);\nPRAGMA application_id = 7;\n"},
      {"synchronous at the start",
       "PRAGMA synchronous = NORMAL;\nPRAGMA page_size = 1024;\nPRAGMA auto_vacuum = FULL;\n"
       "CREATE TABLE a(x);\nPRAGMA application_id = 42;\n"},
      {"synchronous after tables",
       "CREATE TABLE a(x);\nPRAGMA synchronous = OFF;\nCREATE TABLE b(y);\n"
       "PRAGMA page_size = 16384;\nPRAGMA user_version = 2;\n"},
      {"journal_mode=WAL at the start",
       "PRAGMA journal_mode = WAL;\nPRAGMA page_size = 8192;\nCREATE TABLE a(x);\n"
       "PRAGMA user_version = 7;\nPRAGMA application_id = 99;\n"},
      {"journal_mode=WAL after tables",
       "PRAGMA auto_vacuum = FULL;\nCREATE TABLE a(x);\nPRAGMA journal_mode = WAL;\n"
       "CREATE VIEW v AS SELECT * FROM a;\nPRAGMA page_size = 16384;\nVACUUM;\n"
       "PRAGMA user_version = 9;\n"},
      {"page size before WAL",
       "PRAGMA page_size = 2048;\nPRAGMA journal_mode = WAL;\n"
       "CREATE TABLE a(x);\n"},
      {"comments, case and schema names",
       "/* setup */ pragma Main.Journal_Mode=wal; -- why\n"
       "create table a(x);\n  VaCuUm  ;\nPRAGMA main.user_version = 5;\n"},
      {"connection settings, encoding, cache size, attached scratch",
       "PRAGMA encoding = 'UTF-16le';\nPRAGMA foreign_keys = ON;\nPRAGMA temp_store = MEMORY;\n"
       "PRAGMA default_cache_size = 500;\nATTACH DATABASE ':memory:' AS scratch;\n"
       "CREATE TABLE scratch.work(x);\nCREATE TABLE p(id INTEGER PRIMARY KEY);\n"
       "CREATE TABLE c(p REFERENCES p(id) ON DELETE CASCADE);\n"
       "INSERT INTO p VALUES (1);\nINSERT INTO c VALUES (1);\nDELETE FROM p;\n"
       "PRAGMA temp_store = FILE;\nDETACH DATABASE scratch;\nPRAGMA foreign_keys = OFF;\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A number of its own keeps each case's script and two databases apart, so every install
    // starts from a new file.
    const std::string tag = std::to_string(++round);
    const std::string script = WriteFile("script" + tag + ".sql", c.script);
    const std::string by_shell = Path("shell" + tag + ".db");
    // The shell's file is the reference for the comparison. If the shell reports anything, the
    // comparison would mean nothing, so the test stops here.
    ASSERT_EQ(RunShell(by_shell, script), "") << "the shell must install the script cleanly";

    Database database;
    Open(database, "ours" + tag + ".db");
    database.ExecuteFile(script);
    EXPECT_FALSE(database.InTransaction());
    EXPECT_EQ(Scalar(database, "PRAGMA foreign_keys"), "0");  // the script's own setting
    // The connection is closed before the file is read back, as the shell's was when it exited.
    database.Close();
    EXPECT_EQ(Installed(Path("ours" + tag + ".db")), Installed(by_shell));
  }
}

TEST_F(ScriptTest, AScriptWithAFailingStatementStillLeavesNoTables) {
  const std::string failing =
      "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nCREATE TABLE a(x);\n"
      "VACUUM;\nINSERT INTO missing VALUES (1);\nCREATE TABLE b(x);\n";
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Run(failing); }),
            At(5) + "no such table: missing");
  EXPECT_TRUE(TableNames(database_).empty());
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(ScriptTest, ForeignKeysSetBeforeTheFirstWriteHoldForTheScript) {
  Run("PRAGMA foreign_keys = ON;\nCREATE TABLE p(id INTEGER PRIMARY KEY);\n"
      "CREATE TABLE c(p REFERENCES p(id) ON DELETE CASCADE);\n"
      "INSERT INTO p VALUES (1), (2);\nINSERT INTO c VALUES (1), (2);\nDELETE FROM p WHERE id = "
      "1;\n");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(p) FROM c"), "2");
  // The script leaves the setting on, but it belongs to the connection and is back to 0 once the
  // script is done. The second script below checks the same after a failure.
  EXPECT_EQ(Scalar(database_, "PRAGMA foreign_keys"), "0");
  EXPECT_EQ(MessageOf<Database_QueryFailed>(
                [&] { Run("PRAGMA foreign_keys = ON;\nINSERT INTO c VALUES (99);\n"); }),
            At(2) + "FOREIGN KEY constraint failed");
  EXPECT_EQ(Scalar(database_, "SELECT group_concat(p) FROM c"), "2");
  EXPECT_EQ(Scalar(database_, "PRAGMA foreign_keys"), "0");
}

TEST(SplitStatementsTest, SkipsHashLinesWhereNoStatementIsInProgress) {
  // A skipped line goes together with its line break, so #one, #two and #three leave no trace.
  // #four stays because SELECT is still open, and #five because it follows a semicolon on the same
  // line and so starts a statement. The final '#' leaves only a blank, which makes no statement.
  EXPECT_EQ(
      SplitStatements("#one;\nSELECT 1;\n#two\r\n -- c\n#three\nSELECT\n#four\n2;#five\n"
                      "/*\n#six */;\n#"),
      (std::vector<std::string>{"SELECT 1", "\n -- c\nSELECT\n#four\n2", "#five\n/*\n#six */"}));
  // The semicolons stand inside skipped lines and cut nothing; what is left is blank.
  EXPECT_EQ(SplitStatements("#;\n#\n\n# x;"), std::vector<std::string>{});
  // A vertical tab is a blank to SQLite only after another blank; one that
  // starts a token is SQL (an unrecognized token), and a statement is open.
  EXPECT_EQ(SplitStatements(" \v\n#x\n;\v\n#y\n"), (std::vector<std::string>{" \v\n", "\v\n#y\n"}));
}

// The splitter keeps its state between slices: fed a script in slices of any
// size, it cuts as when fed the script whole, lines included.
TEST(SplitStatementsTest, CutsTheSameWhateverSlicesTheBytesArriveIn) {
  const std::string script =
      "-- a;\n/* b; */ SELECT 'c;''d';\n#e;\n  [f;g]; `h;i`;\r\n\"j;\"\"k\";\n"
      "CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END;\n-\n#not skipped\n;/*/;*/ -;\n# x";
  database_detail::StatementSplitter whole;
  whole.Feed(script);
  whole.Finish();
  std::vector<database_detail::ScriptStatement> expected;
  for (database_detail::ScriptStatement statement; whole.Take(statement);) {
    expected.push_back(statement);
  }
  // Counted before any element is read by index below.
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(expected[1].text, "\n  [f;g]");
  // A lone minus sign already opens a statement, so the '#' line after it is kept.
  EXPECT_EQ(expected[5].text, "\n-\n#not skipped\n");
  std::vector<int> lines;
  for (const auto& statement : expected) {
    lines.push_back(statement.line);
  }
  EXPECT_EQ(lines, (std::vector<int>{2, 4, 4, 5, 6, 7, 9}));
  // Slices of one byte part every pair that belongs together, such as the doubled quotes, the
  // comment marks and CR LF; the longer ones move the breaks to other places.
  for (std::size_t slice = 1; slice <= 7; ++slice) {
    SCOPED_TRACE(slice);
    database_detail::StatementSplitter sliced;
    std::vector<database_detail::ScriptStatement> got;
    for (std::size_t at = 0; at < script.size(); at += slice) {
      // substr shortens the last slice when fewer bytes remain.
      sliced.Feed(std::string_view(script).substr(at, slice));
      // Drained after every slice, because one slice may complete several statements or none.
      for (database_detail::ScriptStatement statement; sliced.Take(statement);) {
        got.push_back(statement);
      }
    }
    // Finish says that no more bytes will come. Text still held without a closing semicolon can
    // only be judged then, so the splitter is drained once more.
    sliced.Finish();
    for (database_detail::ScriptStatement statement; sliced.Take(statement);) {
      got.push_back(statement);
    }
    // Must hold before the loop below, which indexes both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, expected[i].text);
      EXPECT_EQ(got[i].line, expected[i].line);
    }
  }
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
  // A comment after a semicolon belongs to the next statement, so -- c;d leads the trigger. The
  // semicolons after SELECT 1 and SELECT 2 are inside its body; only the one after END cuts.
  EXPECT_EQ(statements[2],
            " -- c;d\nCREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END");
  // The empty pieces on the line of bare semicolons are dropped, and the blanks after the last of
  // them stay in front of SELECT 3.
  EXPECT_EQ(statements[3], " \nSELECT 3");

  EXPECT_EQ(SplitStatements("/*/ ; */ SELECT 1; [a;b]; `c;d`; \"e;f\"; 'it''s;'; -- x;\n;"),
            (std::vector<std::string>{"/*/ ; */ SELECT 1", " [a;b]", " `c;d`", " \"e;f\"",
                                      " 'it''s;'", " -- x;\n"}));
  // An open quote swallows the rest, so the semicolons cut nothing and the end of the input yields
  // one piece, left for SQLite to judge.
  EXPECT_EQ(SplitStatements("SELECT 'unclosed; SELECT 2;"),
            (std::vector<std::string>{"SELECT 'unclosed; SELECT 2;"}));
}

}  // namespace
