// How the copy ends when something stands in its way: a row that TO refuses
// is named so that the operator can find it in FROM; a lock of another
// program is waited for; a file-size limit and a signal that the operator
// had told the tool to ignore do not kill it; and Ctrl-C at the very end of a
// successful run does not turn it into a failure.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

constexpr char kDatabaseError[] = "Something went wrong! (Database error)";

// ---------------------------------------------------------------- a refused row

// The banner names the row by what finds it again in FROM: its rowid (which
// is not its place in the table), or the key of a WITHOUT ROWID table as SQL
// literals. TO holds exactly what it held before the run.
TEST(Failures, ARefusedRowIsNamedByItsKey) {
  struct Case {
    const char* name;
    std::string from_sql;
    std::string to_sql;
    std::vector<std::string> options;
    std::string detail;
  };
  const Case cases[] = {
      {"a renamed table with an INTEGER PRIMARY KEY",
       "CREATE TABLE old_big (id INTEGER PRIMARY KEY, v TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)"
       "  INSERT INTO old_big SELECT 3 * i, 'row ' || i FROM n;",
       "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'row 2100'));"
       "INSERT INTO big VALUES (1, 'of its own');",
       {"--rename-table", "old_big=big"},
       RefusedRow("Table 'old_big' (copying into 'big'): 1 row refused by the CHECK constraint "
                  "'v <> 'row 2100''",
                  "rowid 6300")},
      {"a table with a rowid only, and a named constraint",
       "CREATE TABLE notes (v TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
       "  INSERT INTO notes (rowid, v) SELECT 2 * i, 'note ' || (2 * i) FROM n;",
       "CREATE TABLE notes (v TEXT, CONSTRAINT not_2200 CHECK (v <> 'note 2200'));",
       {},
       RefusedRow("Table 'notes': 1 row refused by the CHECK constraint 'not_2200'",
                  "rowid 2200")},
      {"WITHOUT ROWID, one key column",
       "CREATE TABLE codes (code TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID;"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
       "  INSERT INTO codes SELECT printf('c%05d', i), i FROM n;",
       "CREATE TABLE codes (code TEXT PRIMARY KEY, n INTEGER CHECK (n <> 1200)) WITHOUT ROWID;",
       {},
       RefusedRow("Table 'codes': 1 row refused by the CHECK constraint 'n <> 1200'",
                  "key (code): ('c01200')")},
      {"WITHOUT ROWID, a key of two columns and a quote",
       "CREATE TABLE pairs (a TEXT, b INTEGER, v TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
       "  INSERT INTO pairs SELECT 'o''k', i, 'v' || i FROM n;",
       "CREATE TABLE pairs (a TEXT, b INTEGER CHECK (b <> 1200), v TEXT, PRIMARY KEY (a, b)) "
       "WITHOUT ROWID;",
       {},
       RefusedRow("Table 'pairs': 1 row refused by the CHECK constraint 'b <> 1200'",
                  "key (a, b): ('o''k', 1200)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--yes", "old.sdb", "new.sdb"});
    std::string to_before;
    const auto prepare = [&](const TempFolder& folder) {
      Databases(c.from_sql, c.to_sql)(folder);
      to_before = ReadFile(folder / "new.sdb");
    };
    const BothRuns runs = ConvertForRealAndDry(prepare, Launch{.arguments = arguments});
    const Conversion& real = runs.real;
    EXPECT_EQ(real.status, 1);
    const Lines banner = Failure(kDatabaseError, c.detail);
    ASSERT_GE(real.transcript.size(), banner.size());
    EXPECT_EQ(Lines(real.transcript.end() - static_cast<std::ptrdiff_t>(banner.size()),
                    real.transcript.end()),
              banner);
    EXPECT_TRUE(ReadFile(real.file("new.sdb")) == to_before) << "TO changed";
  }
}

// ---------------------------------------------------------------- another program's lock

// Another program is in the middle of writing TO (BEGIN IMMEDIATE) when the
// copy is to begin. A lock that goes within the wait is no failure; one that
// stays fails the run with TO as it was.
TEST(Failures, WaitsForAWriteLockOnTheTarget) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released after a second" : "held");
    const TempFolder folder;
    MakeDatabase(folder / "old.sdb",
                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO accounts VALUES (1, 'mira'), (2, 'tomas');");
    MakeDatabase(folder / "new.sdb",
                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO accounts VALUES (7, 'of its own');");
    const Lines to_before = Contents(folder / "new.sdb");
    auto writer = OpenDatabase(folder / "new.sdb");
    writer->RawQuery("BEGIN IMMEDIATE");

    Program program(Launch{.folder = folder.path(), .arguments = {"--yes", "old.sdb", "new.sdb"}});
    // The copy begins right after the confirmation.
    ASSERT_TRUE(program.Shows("hit enter"));
    if (released) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      writer->RawQuery("ROLLBACK");
    }
    ASSERT_TRUE(program.Ends());
    if (!released) {
      writer->RawQuery("ROLLBACK");
    }
    const Lines transcript = Transcript(program.output(), folder.path());
    ASSERT_GE(transcript.size(), 5u) << program.output();
    if (released) {
      EXPECT_EQ(program.exit_status(), 0) << program.output();
      EXPECT_EQ(Lines(transcript.end() - 2, transcript.end()), kSuccess);
      EXPECT_EQ(Rows(folder / "new.sdb", "SELECT * FROM accounts"),
                (Lines{"1, 'mira'", "2, 'tomas'"}));
    } else {
      EXPECT_EQ(program.exit_status(), 1);
      EXPECT_EQ(Lines(transcript.end() - 5, transcript.end()),
                Failure(kDatabaseError,
                        "Writing the TO database '<dir>/new.sdb' failed: database is locked. The "
                        "TO database holds what it held before the run."));
      EXPECT_EQ(Contents(folder / "new.sdb"), to_before);
    }
  }
}

// ---------------------------------------------------------------- a file-size limit

// With SIGXFSZ at its default action a write beyond the limit would kill the
// program in the middle of it. The tool ends as on a full disk instead: with
// the banner, and TO as it was. SQLite calls the failed write (EFBIG) an I/O
// error; a tool that says "full" instead says no less. A TO that the run made
// holds nothing then, and goes.
TEST(Failures, AFileSizeLimitEndsWithTheBanner) {
  struct Case {
    const char* name;
    int rows;  // of 100 bytes
    bool to_existed;
  };
  const Case cases[] = {
      {"a write of the copy fails", 200000, true},
      {"the commit fails", 20000, true},
      {"the commit fails, into a TO the run made", 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    MakeDatabase(folder / "old.sdb",
                 "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(c.rows) +
                     ") INSERT INTO big SELECT i, printf('%0100d', i) FROM n;");
    test_support::WriteFile(folder / "install.sql",
                            "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
                            "CREATE INDEX big_by_v ON big (v);");
    Lines to_before;
    if (c.to_existed) {
      MakeDatabase(folder / "new.sdb",
                   "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
                   "CREATE INDEX big_by_v ON big (v);"
                   "INSERT INTO big VALUES (7, 'of its own'), (8, 'of its own');");
      to_before = Contents(folder / "new.sdb");
    }
    const std::string from_before = ReadFile(folder / "old.sdb");

    Program program(Launch{.folder = folder.path(),
                           .arguments = {"--yes", "old.sdb", "new.sdb", "install.sql"},
                           .file_size_limit = 1500 * 1024,
                           .die_at_file_size_limit = true});
    ASSERT_TRUE(program.Ends());
    EXPECT_EQ(program.end_signal(), 0) << program.output();
    EXPECT_EQ(program.exit_status(), 1);
    const Lines transcript = Transcript(program.output(), folder.path());
    ASSERT_GE(transcript.size(), 5u) << program.output();
    const Lines ending(transcript.end() - 5, transcript.end());
    const auto failed = [](const std::string& reason) {
      return Failure(kDatabaseError, "Writing the TO database '<dir>/new.sdb' failed: " + reason +
                                         ". The TO database holds what it held before the run.");
    };
    EXPECT_TRUE(ending == failed("disk I/O error") || ending == failed("database or disk is full"))
        << testing::PrintToString(ending);
    EXPECT_TRUE(ReadFile(folder / "old.sdb") == from_before) << "FROM changed";
    if (c.to_existed) {
      EXPECT_EQ(Rows(folder / "new.sdb", "PRAGMA integrity_check"), Lines{"'ok'"});
      EXPECT_EQ(Contents(folder / "new.sdb"), to_before);
    } else {
      EXPECT_EQ(NamesStartingWith(folder.path(), "new.sdb"), std::vector<std::string>{});
    }
  }
}

// ---------------------------------------------------------------- signals

// Started by nohup, or in the background by a shell, the tool inherits
// SIGHUP or SIGINT ignored: the operator has said that a closed terminal or
// a Ctrl-C meant for another program must not stop it. It does not.
TEST(Failures, ASignalIgnoredAtTheStartStaysIgnored) {
  struct Case {
    const char* name;
    int signal_number;
    bool at_the_confirmation;  // else during the copy
  };
  const Case cases[] = {
      {"SIGHUP during the copy", SIGHUP, false},
      {"SIGINT during the copy", SIGINT, false},
      {"SIGHUP at the confirmation", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    MakeDatabase(folder / "old.sdb",
                 "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
                 "  INSERT INTO big SELECT i, printf('%050d', i) FROM n;");
    MakeDatabase(folder / "new.sdb",
                 "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
                 "INSERT INTO big VALUES (1, 'of its own');");
    Program program(Launch{.folder = folder.path(),
                           .input = c.at_the_confirmation ? "" : "\n",
                           .arguments = {"old.sdb", "new.sdb"},
                           .open_input = true,
                           .ignored_signals = {c.signal_number}});
    if (c.at_the_confirmation) {
      ASSERT_TRUE(program.Shows("hit enter"));
      program.Signal(c.signal_number);
      program.Type("\n");
    } else {
      // Held while the signal is sent, so that it comes in the middle of the copy.
      ASSERT_TRUE(program.Shows("Copying rows 2001 to 3001"));
      program.Signal(SIGSTOP);
      program.Signal(c.signal_number);
      program.Signal(SIGCONT);
    }
    ASSERT_TRUE(program.Shows("Press enter to end program"));
    program.Type("\n");
    ASSERT_TRUE(program.Ends());
    EXPECT_EQ(program.exit_status(), 0) << program.output();
    const Lines transcript = Transcript(program.output(), folder.path());
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ(Lines(transcript.end() - 3, transcript.end()), AskedToEnd(kSuccess));
    EXPECT_EQ(Rows(folder / "new.sdb", "SELECT count(*), min(id), max(id) FROM big"),
              Lines{"100000, 1, 100000"});
  }
}

// The conversion has succeeded and the tool only waits for Enter: Ctrl-C
// there ends it, as converted.
TEST(Failures, CtrlCAtTheClosingPromptOfASuccessIsASuccess) {
  const TempFolder folder;
  PrepareExample(folder);
  Program program(Launch{
      .folder = folder.path(), .input = "old.sdb\nnew.sdb\ninstall.sql\n\n", .open_input = true});
  ASSERT_TRUE(program.Shows("Database copy successful!"));
  ASSERT_TRUE(program.Shows("Press enter to end program . . ."));
  program.Signal(SIGINT);
  ASSERT_TRUE(program.Ends());
  EXPECT_EQ(program.end_signal(), 0);
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(Rows(folder / "new.sdb", "SELECT name FROM accounts ORDER BY id"),
            (Lines{"'mira'", "'tomas'", "'quinn'"}));
}

}  // namespace
