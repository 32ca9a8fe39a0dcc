// The real program when something goes wrong on the way: a target it may not
// write, a source that is no database or is locked, a disk that fills, a kill
// in the middle of the copy, a failing install script, a source that another
// program writes meanwhile or left half-written.
//
// In every case FROM keeps its bytes, TO passes its integrity check and holds
// nothing but what was committed (whole batches), and the operator is told
// what went wrong, never shown success.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "database/database.h"
#include "tests/e2e/conversion.h"
#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace {

using e2e::AskedToEnd;
using e2e::FailureEnding;
using e2e::kSuccessEnding;
using e2e::Launch;
using e2e::Lines;
using e2e::Program;
using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::ReadFile;
using test_support::Rows;
using test_support::TempFolder;
using test_support::WriteFile;

constexpr char kDatabaseError[] = "Something went wrong! (Database error)";
constexpr char kFailure[] = "Something went wrong!";

// FROM, TO, Enter at the confirmation, Enter at the end.
constexpr char kDialogue[] = "old.sdb\nnew.sdb\n\n\n";
// The same for a TO without tables, which asks for the install script too.
constexpr char kInstallDialogue[] = "old.sdb\nnew.sdb\ninstall.sql\n\n\n";

std::string TableSchema(const std::string& table) {
  return "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v TEXT);";
}

// `table` with the ids 1 to `rows`, each row carrying `width` bytes of text.
std::string FilledTable(const std::string& table, int rows, int width) {
  return TableSchema(table) + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n " +
         "WHERE i < " + std::to_string(rows) + ") INSERT INTO " + table + " SELECT i, printf('%0" +
         std::to_string(width) + "d', i) FROM n;";
}

// Compares a file with the bytes it should have, without printing either: the
// files are databases.
testing::AssertionResult HasBytes(const std::string& file, const std::string& expected) {
  const std::string actual = ReadFile(file);
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure()
         << file << " changed: " << actual.size() << " bytes instead of " << expected.size()
         << ", the first difference at byte " << (differ.first - actual.begin());
}

testing::AssertionResult PassesIntegrityCheck(const std::string& file) {
  const Lines result = Rows(file, "PRAGMA integrity_check");
  if (result == Lines{"'ok'"}) {
    return testing::AssertionSuccess();
  }
  auto failure = testing::AssertionFailure() << file << " fails its integrity check:";
  for (const std::string& line : result) {
    failure << "\n  " << line;
  }
  return failure;
}

// One folder with the FROM file old.sdb and the TO file new.sdb, and the
// checks that every scenario ends with.
class Scene {
 public:
  std::string path(const std::string& name) const { return folder_ / name; }
  std::string from() const { return path("old.sdb"); }
  std::string to() const { return path("new.sdb"); }
  const std::string& folder() const { return folder_.path(); }

  // FROM holds "early" (1500 rows) and "late"; TO has both tables, empty.
  void MakeDatabases(int late_rows, int width) {
    MakeDatabase(from(), FilledTable("early", 1500, 20) + FilledTable("late", late_rows, width));
    MakeDatabase(to(), TableSchema("early") + TableSchema("late"));
  }
  // The bytes FROM must still have when the program has ended.
  void RememberFrom() { from_before_ = ReadFile(from()); }

  Launch Dialogue(const std::string& input) const {
    Launch launch;
    launch.folder = folder_.path();
    launch.input = input;
    return launch;
  }

  // Runs the program to its end; the transcript with the folder as "<dir>".
  Lines Finish(Program& program) const {
    EXPECT_TRUE(program.Ends());
    return e2e::Transcript(program.output(), folder_.path());
  }

  // The program ended on its own with the failure banner and status 1, and
  // FROM has the bytes it had before.
  void ExpectFailure(Program& program, const std::string& headline,
                     const std::string& detail) const {
    const Lines transcript = Finish(program);
    ExpectFromUnchanged();
    EXPECT_EQ(program.exit_status(), 1);
    EXPECT_EQ(program.output().find("Database copy successful!"), std::string::npos);
    const Lines ending = AskedToEnd(FailureEnding(headline, detail));
    ASSERT_GE(transcript.size(), ending.size()) << program.output();
    EXPECT_EQ(Lines(transcript.end() - static_cast<std::ptrdiff_t>(ending.size()), transcript.end()),
              ending)
        << program.output();
  }

  void ExpectFromUnchanged() const { EXPECT_TRUE(HasBytes(from(), from_before_)); }

  void ExpectSuccess(Program& program) const {
    const Lines transcript = Finish(program);
    EXPECT_EQ(program.exit_status(), 0) << program.output();
    ASSERT_GE(transcript.size(), 3u) << program.output();
    EXPECT_EQ(Lines(transcript.end() - 3, transcript.end()), AskedToEnd(kSuccessEnding))
        << program.output();
  }

 private:
  TempFolder folder_;
  std::string from_before_;
};

void SetMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// ---------------------------------------------------------------- targets it may not write

// Root ignores file modes, so as root the program runs as an unprivileged
// user: the scene's folder is opened to that user. Returns why that cannot
// work here, or nothing.
std::optional<std::string> UnprivilegedRunImpossible(const Scene& scene) {
  SetMode(scene.folder(), 0777);
  std::string why;
  if (e2e::UnprivilegedRunPossible(scene.folder(), &why)) {
    return std::nullopt;
  }
  return "root ignores file modes and the program cannot run unprivileged: " + why;
}

TEST(Faults, LeavesATargetItMayNotWriteAsItWas) {
  struct Case {
    const char* name;
    const char* to;      // the TO answer
    bool to_has_tables;  // false: an empty file or none, so the install branch runs
    bool to_exists;
    const char* error;
    std::function<void(const Scene&)> take_write_access;
  };
  const Case cases[] = {
      {"read-only TO file", "new.sdb", true, true,
       "Writing the TO database '<dir>/new.sdb' failed: attempt to write a readonly database. The "
       "TO database holds what it held before the run.",
       [](const Scene& scene) { SetMode(scene.to(), 0444); }},
      {"read-only empty TO file", "new.sdb", false, true,
       "Installing into the TO database '<dir>/new.sdb' failed: SQL script '<dir>/install.sql', "
       "line 1: attempt to write a readonly database",
       [](const Scene& scene) {
         WriteFile(scene.to(), "");
         SetMode(scene.to(), 0444);
       }},
      {"new TO in a read-only folder", "locked/new.sdb", false, false,
       "Cannot open the TO database '<dir>/locked/new.sdb': unable to open database file",
       [](const Scene& scene) { SetMode(scene.path("locked"), 0555); }},
      {"writable TO in a read-only folder", "locked/new.sdb", true, true,
       "Writing the TO database '<dir>/locked/new.sdb' failed: attempt to write a readonly "
       "database. The TO database holds what it held before the run.",
       [](const Scene& scene) {
         MakeDatabase(scene.path("locked/new.sdb"),
                      TableSchema("early") + "INSERT INTO early VALUES (7, 'kept');");
         SetMode(scene.path("locked/new.sdb"), 0666);
         SetMode(scene.path("locked"), 0555);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (const auto why = UnprivilegedRunImpossible(scene)) {
      GTEST_SKIP() << *why;
    }
    MakeDatabase(scene.from(), FilledTable("early", 3, 10));
    WriteFile(scene.path("install.sql"), TableSchema("early"));
    std::filesystem::create_directory(scene.path("locked"));
    if (std::string(c.to) == "new.sdb" && c.to_has_tables) {
      MakeDatabase(scene.to(), TableSchema("early") + "INSERT INTO early VALUES (7, 'kept');");
    }
    c.take_write_access(scene);
    scene.RememberFrom();
    const std::string to = scene.path(c.to);
    const std::string to_before = ReadFile(to);

    Launch launch = scene.Dialogue(std::string("old.sdb\n") + c.to + "\n" +
                                   (c.to_has_tables ? "" : "install.sql\n") + "\n\n");
    launch.unprivileged = true;
    Program program(launch);
    scene.ExpectFailure(program, kDatabaseError, c.error);

    EXPECT_EQ(std::filesystem::exists(to), c.to_exists);
    if (c.to_exists) {
      EXPECT_TRUE(HasBytes(to, to_before));
    }
    SetMode(scene.path("locked"), 0755);  // so that the folder can be removed
  }
}

// ---------------------------------------------------------------- sources that are no database

TEST(Faults, RefusesASourceThatIsNoDatabase) {
  struct Case {
    const char* name;
    std::function<void(const Scene&)> make_from;
    const char* error;
  };
  const auto truncated = [](size_t keep) {
    return [keep](const Scene& scene) {
      MakeDatabase(scene.from(), FilledTable("early", 1500, 20) + FilledTable("late", 5000, 50));
      std::filesystem::resize_file(scene.from(), keep);
    };
  };
  const Case cases[] = {
      {"a text file",
       [](const Scene& scene) {
         WriteFile(scene.from(), "accounts: mira, tomas, quinn\ncharacters: Arwen, Bolt\n");
       },
       "Cannot open the FROM database '<dir>/old.sdb': file is not a database"},
      {"a database cut to half its pages", truncated(40 * 4096),
       "Cannot open the FROM database '<dir>/old.sdb': database disk image is malformed"},
      {"a database cut inside its first page", truncated(1000),
       "Cannot open the FROM database '<dir>/old.sdb': database disk image is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.make_from(scene);
    MakeDatabase(scene.to(), TableSchema("early") + "INSERT INTO early VALUES (7, 'kept');");
    scene.RememberFrom();
    const std::string to_before = ReadFile(scene.to());

    Program program(scene.Dialogue(kDialogue));
    scene.ExpectFailure(program, kDatabaseError, c.error);
    EXPECT_TRUE(HasBytes(scene.to(), to_before));
  }
}

// ---------------------------------------------------------------- locks

TEST(Faults, ReportsASourceThatStaysLocked) {
  Scene scene;
  scene.MakeDatabases(10, 10);
  MakeDatabase(scene.to(), "INSERT INTO early VALUES (7, 'kept');");
  scene.RememberFrom();
  const std::string to_before = ReadFile(scene.to());

  auto writer = OpenDatabase(scene.from());
  writer->RawQuery("BEGIN EXCLUSIVE");
  Program program(scene.Dialogue(kDialogue));
  ASSERT_TRUE(program.Shows("Attempting to open FROM database..."));
  scene.ExpectFailure(program, kDatabaseError,
                      "Cannot open the FROM database '<dir>/old.sdb': database is locked");
  writer->RawQuery("ROLLBACK");

  EXPECT_TRUE(HasBytes(scene.to(), to_before));
}

// Each connection waits for a lock: released while the program waits, the run
// goes on as if nothing had happened.
TEST(Faults, WaitsForALockThatIsReleased) {
  struct Case {
    const char* locked;  // "FROM" or "TO"
    const char* blocked_step;
  };
  const Case cases[] = {
      // FROM's schema is read as FROM is opened.
      {"FROM", "Attempting to open FROM database..."},
      {"TO", "Getting TO database information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    Scene scene;
    scene.MakeDatabases(2500, 10);
    scene.RememberFrom();

    auto holder = OpenDatabase(std::string(c.locked) == "FROM" ? scene.from() : scene.to());
    holder->RawQuery("BEGIN EXCLUSIVE");
    Program program(scene.Dialogue(kDialogue));
    ASSERT_TRUE(program.Shows(c.blocked_step));
    holder->RawQuery("ROLLBACK");
    scene.ExpectSuccess(program);

    scene.ExpectFromUnchanged();
    EXPECT_EQ(Rows(scene.to(), "SELECT * FROM late"), Rows(scene.from(), "SELECT * FROM late"));
  }
}

// ---------------------------------------------------------------- the copy cut short

// TO before the run of the scenes below: a few rows of its own in both tables,
// an index of each kind on "late" and a trigger, which a run that does not
// succeed must leave exactly so.
constexpr char kToOfItsOwn[] =
    "CREATE INDEX late_by_v ON late (v);"
    "CREATE UNIQUE INDEX late_v_once ON late (v, id);"
    "CREATE TABLE log (what TEXT);"
    "CREATE TRIGGER late_logged AFTER INSERT ON late WHEN new.id = 1 "
    "BEGIN INSERT INTO log VALUES ('late 1'); END;"
    "INSERT INTO early VALUES (1, 'of its own'), (2, 'of its own');"
    "INSERT INTO late VALUES (7, 'of its own'), (8, 'of its own'), (9, 'of its own');";

// Everything a database holds: its schema as SQLite keeps it (root pages
// included) and every row of every table.
Lines Contents(const std::string& file) {
  Lines contents = Rows(file, "SELECT * FROM sqlite_master ORDER BY name");
  for (const std::string& table : Rows(file,
                                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "ORDER BY name")) {
    const Lines rows = Rows(file, "SELECT * FROM " + table.substr(1, table.size() - 2));
    contents.push_back(table + ":");
    contents.insert(contents.end(), rows.begin(), rows.end());
  }
  return contents;
}

// A full disk costs the copy its one transaction: whether the write that
// fails comes while the rows are copied (the page cache spills into the file)
// or at the commit, TO is left as it was before the run.
TEST(Faults, AFullDiskLeavesToAsItWas) {
  struct Case {
    const char* name;
    int late_rows;  // of 200 bytes each
  };
  const Case cases[] = {
      {"the commit fails", 20000},
      {"a write of the copy fails", 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.MakeDatabases(c.late_rows, 200);
    MakeDatabase(scene.to(), kToOfItsOwn);
    const Lines to_before = Contents(scene.to());
    scene.RememberFrom();
    Launch launch = scene.Dialogue(kDialogue);
    launch.file_size_limit = 1500 * 1024;
    Program program(launch);

    // A write beyond the limit fails with EFBIG, which SQLite calls an I/O error.
    scene.ExpectFailure(program, kDatabaseError,
                        "Writing the TO database '<dir>/new.sdb' failed: disk I/O error. The TO "
                        "database holds what it held before the run.");
    ASSERT_TRUE(PassesIntegrityCheck(scene.to()));
    EXPECT_EQ(Contents(scene.to()), to_before);
  }
}

// A row that the new schema refuses is named after the copy went on to the
// end, and TO is then exactly as it was, every index of it sound.
TEST(Faults, ARefusedRowLeavesToAsItWas) {
  Scene scene;
  MakeDatabase(scene.from(), FilledTable("early", 1500, 20) + FilledTable("late", 5000, 10));
  MakeDatabase(scene.to(), TableSchema("early") +
                               "CREATE TABLE late (id INTEGER PRIMARY KEY, v TEXT "
                               "CHECK (id <> 2500));" +
                               kToOfItsOwn);
  const Lines to_before = Contents(scene.to());
  const std::string to_bytes = test_support::ReadFile(scene.to());
  scene.RememberFrom();

  Program program(scene.Dialogue(kDialogue));
  scene.ExpectFailure(program, kDatabaseError,
                      e2e::RefusedRow("Table 'late': 1 row refused by the CHECK constraint "
                                      "'id <> 2500'",
                                      "rowid 2500"));
  const Lines transcript = scene.Finish(program);
  const auto last_rows = std::find_if(transcript.rbegin(), transcript.rend(), [](const auto& line) {
    return line.find("Copying rows") != std::string::npos;
  });
  ASSERT_NE(last_rows, transcript.rend());
  EXPECT_EQ(*last_rows, "[DBG]     Copying rows 4001 to 5001...");

  ASSERT_TRUE(PassesIntegrityCheck(scene.to()));
  EXPECT_EQ(Contents(scene.to()), to_before);
  EXPECT_TRUE(test_support::ReadFile(scene.to()) == to_bytes) << "TO changed";
}

// Whatever the moment of death, TO is left as it was before the run, whole:
// the one transaction of the copy goes back when TO is next opened. (A file
// size limit does not kill the program: see failure_test.cpp.)
TEST(Faults, AKilledCopyLeavesToAsItWas) {
  struct Case {
    const char* name;
    const char* shown;  // printed before the program is killed
  };
  const Case cases[] = {
      {"in the first table", "Copying rows 1001 to 1501..."},
      {"early in the second", "Copying rows 3001 to 4001..."},
      {"past the page cache", "Copying rows 120001 to 121001..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.MakeDatabases(200000, 100);
    MakeDatabase(scene.to(), kToOfItsOwn);
    const std::string to_before = ReadFile(scene.to());
    const Lines contents_before = Contents(scene.to());
    scene.RememberFrom();
    Program program(scene.Dialogue(kDialogue));

    ASSERT_TRUE(program.Shows(c.shown));
    program.Signal(SIGKILL);
    ASSERT_TRUE(program.Ends());
    ASSERT_EQ(program.end_signal(), SIGKILL) << program.output();

    scene.ExpectFromUnchanged();
    ASSERT_TRUE(PassesIntegrityCheck(scene.to()));
    EXPECT_EQ(Contents(scene.to()), contents_before);
    EXPECT_TRUE(HasBytes(scene.to(), to_before));
  }
}

// ---------------------------------------------------------------- install script

TEST(Faults, AFailingInstallScriptLeavesNoTables) {
  struct Case {
    const char* name;
    const char* script;
    mode_t mode;
    const char* headline;
    const char* error;
  };
  const Case cases[] = {
      {"the fifth statement fails",
       "CREATE TABLE early (id INTEGER PRIMARY KEY, v TEXT);\n"
       "CREATE TABLE late (id INTEGER PRIMARY KEY, v TEXT);\n"
       "CREATE INDEX late_v ON late (v);\n"
       "INSERT INTO early VALUES (0, 'seed');\n"
       "INSERT INTO missing VALUES (1);\n"
       "CREATE TABLE after (x);\n",
       0644, kDatabaseError,
       "Installing into the TO database '<dir>/new.sdb' failed: SQL script '<dir>/install.sql', "
       "line 5: no such table: missing"},
      // Found before anything is installed: a usage error.
      {"the script cannot be read", "CREATE TABLE early (id INTEGER PRIMARY KEY, v TEXT);\n", 0000,
       kFailure,
       "The install script '<dir>/install.sql' cannot be used: Permission denied; nothing was "
       "installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (const auto why = UnprivilegedRunImpossible(scene)) {
      GTEST_SKIP() << *why;
    }
    MakeDatabase(scene.from(), FilledTable("early", 3, 10));
    WriteFile(scene.path("install.sql"), c.script);
    SetMode(scene.path("install.sql"), c.mode);
    scene.RememberFrom();

    Launch launch = scene.Dialogue(kInstallDialogue);
    launch.unprivileged = true;
    Program program(launch);
    if (c.mode != 0000) {
      ASSERT_TRUE(program.Shows("Installing..."));
      scene.ExpectFailure(program, c.headline, c.error);
    } else {
      const Lines transcript = scene.Finish(program);
      EXPECT_EQ(program.exit_status(), 2);
      EXPECT_EQ(program.output().find("Installing..."), std::string::npos);
      ASSERT_GE(transcript.size(), 6u);
      EXPECT_EQ(Lines(transcript.end() - 6, transcript.end()),
                AskedToEnd(FailureEnding(c.headline, c.error)));
    }

    // The run made TO, and it is left without tables: nothing of it stays.
    EXPECT_FALSE(std::filesystem::exists(scene.to()));
    EXPECT_FALSE(std::filesystem::exists(scene.to() + "-journal"));
  }
}

// ---------------------------------------------------------------- WAL sources

// Commits one transaction after another to `file` through a connection of its
// own, from its own thread, until it is stopped: each adds a row to "a" and to
// "b" and raises the counter, so that every state of the file has as many rows
// in "a" as in "b" as the counter says.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(const std::string& file) : thread_([this, file] { Run(file); }) {}
  ~BackgroundWriter() { Stop(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits until `count` more transactions have been committed.
  testing::AssertionResult CommitsMore(int count) const {
    const int target = commits_ + count;
    const auto deadline = std::chrono::steady_clock::now() + Program::kDeadline;
    while (commits_ < target) {
      if (failed_ || std::chrono::steady_clock::now() > deadline) {
        return testing::AssertionFailure() << "the writer stopped after " << commits_ << " commits";
      }
      std::this_thread::yield();
    }
    return testing::AssertionSuccess();
  }

  // Stops and returns what went wrong in the writer, if anything.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return failure_;
  }

 private:
  void Run(const std::string& file) {
    try {
      auto database = OpenDatabase(file);
      while (!stop_) {
        database->RawQuery(
            "BEGIN IMMEDIATE;"
            "INSERT INTO a (v) VALUES ('written meanwhile');"
            "INSERT INTO b (v) VALUES ('written meanwhile');"
            "UPDATE counter SET n = n + 1;"
            "COMMIT;");
        ++commits_;
      }
    } catch (const std::exception& error) {
      failure_ = error.what();
      failed_ = true;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> commits_{0};
  std::string failure_;  // written by the thread before failed_, read after join
  std::thread thread_;   // last, so that it starts once the rest exists
};

// Another program keeps writing to FROM, in WAL mode, while it is copied. TO
// must hold one state of FROM: "a", "b" and the counter agree, ids run from 1.
TEST(Faults, CopiesOneStateOfASourceThatIsWrittenMeanwhile) {
  Scene scene;
  const std::string schema =
      "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE counter (n INTEGER);";
  MakeDatabase(scene.from(),
               "PRAGMA journal_mode = WAL;" + schema +
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "20000) INSERT INTO a SELECT i, 'a' || i FROM n;"
                   "INSERT INTO b SELECT id, 'b' || id FROM a;"
                   "INSERT INTO counter VALUES (20000);");
  MakeDatabase(scene.to(), schema);
  BackgroundWriter writer(scene.from());

  Program program(scene.Dialogue(kDialogue));
  // Halfway through "a" the program is held while the writer commits more,
  // so that rows arrive between the reads of "a" and of "b".
  ASSERT_TRUE(program.Shows("Copying table: a..."));
  ASSERT_TRUE(program.Shows("Copying rows 3001 to 4001..."));
  program.Signal(SIGSTOP);
  const testing::AssertionResult wrote_while_held = writer.CommitsMore(20);
  program.Signal(SIGCONT);
  EXPECT_TRUE(wrote_while_held);
  scene.ExpectSuccess(program);
  EXPECT_EQ(writer.Stop(), "");

  ASSERT_TRUE(PassesIntegrityCheck(scene.to()));
  const Lines counter = Rows(scene.to(), "SELECT n FROM counter");
  ASSERT_EQ(counter.size(), 1u);
  const std::string n = counter[0];
  for (const char* table : {"a", "b"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Rows(scene.to(), std::string("SELECT count(*), min(id), max(id) FROM ") + table),
              Lines{n + ", 1, " + n});
  }
  // The rows of the pause came after the state that was copied.
  EXPECT_LT(std::stoll(n), std::stoll(Rows(scene.from(), "SELECT n FROM counter").at(0)));
}

// A writer that died left committed rows in FROM's write-ahead log only. They
// belong to FROM's content, and FROM's files keep their bytes: the log is not
// moved into the main file behind its owner's back.
TEST(Faults, LeavesTheLogOfACrashedWriterAsItFoundIt) {
  Scene scene;
  MakeDatabase(scene.from(), "PRAGMA journal_mode = WAL;" + FilledTable("early", 100, 10));
  MakeDatabase(scene.to(), TableSchema("early"));
  const pid_t crashed = fork();
  if (crashed == 0) {
    try {
      auto from = OpenDatabase(scene.from());
      from->RawQuery(
          "PRAGMA wal_autocheckpoint = 0;"
          "WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 250)"
          "  INSERT INTO early SELECT i, 'only in the log ' || i FROM n;");
      _exit(0);  // without closing: the log stays as a crash leaves it
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(crashed, &status, 0), crashed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string wal = scene.from() + "-wal";
  const std::string main_before = ReadFile(scene.from());
  const std::string wal_before = ReadFile(wal);
  ASSERT_GT(wal_before.size(), 32u) << "the log holds no frames";

  Program program(scene.Dialogue(kDialogue));
  scene.ExpectSuccess(program);

  EXPECT_TRUE(HasBytes(scene.from(), main_before));
  ASSERT_TRUE(std::filesystem::exists(wal)) << "FROM's log is gone";
  EXPECT_TRUE(HasBytes(wal, wal_before));
  ASSERT_TRUE(PassesIntegrityCheck(scene.to()));
  EXPECT_EQ(Rows(scene.to(), "SELECT count(*), min(id), max(id) FROM early"), Lines{"250, 1, 250"});
  EXPECT_EQ(Rows(scene.to(), "SELECT v FROM early WHERE id = 250"), Lines{"'only in the log 250'"});
}

}  // namespace
