// FROM is only ever read: not when TO is one of FROM's own files, not when
// FROM has a hot journal that any ordinary open would roll back, not when the
// install script attaches FROM and writes into it, and not when FROM turns
// out to be damaged half-way through the copy. In every case FROM's folder
// keeps every file with its bytes, and a dry run says exactly what the real
// run says.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

constexpr char kFailure[] = "Something went wrong!";
constexpr char kDatabaseError[] = "Something went wrong! (Database error)";

// `table` with the ids 1 to `rows`, each row carrying `width` digits of text.
std::string FilledTable(const std::string& table, int rows, int width) {
  return "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v TEXT);" +
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO " + table + " SELECT i, printf('%0" +
         std::to_string(width) + "d', i) FROM n;";
}

const char kTargetWithRows[] =
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
    "INSERT INTO accounts VALUES (7, 'keep me'), (8, 'me too');";

// ---------------------------------------------------------------- companion files

// A database is more than its main file: its journal (or log and shared
// memory) belong to it. Copying into one of them writes into FROM; copying
// from TO's journal empties the database that journal belongs to.
TEST(SourceUntouched, RefusesAFileOfTheOtherDatabase) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    const char* from;
    const char* to;
    const char* detail;
  };
  // A database in journal_mode TRUNCATE leaves an empty journal behind, and
  // an empty file is an empty database to SQLite: an install would succeed.
  const auto empty_journal = [](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", "PRAGMA journal_mode = TRUNCATE; DELETE FROM items;");
    ASSERT_TRUE(std::filesystem::exists(folder / "old.sdb-journal"));
  };
  const Case cases[] = {
      {"TO is FROM's journal, not there", [](const TempFolder&) {}, "old.sdb", "old.sdb-journal",
       "Cannot copy a database to itself! '<dir>/old.sdb-journal' is a file of the FROM database "
       "'<dir>/old.sdb'"},
      {"TO is FROM's empty journal", empty_journal, "old.sdb", "old.sdb-journal",
       "Cannot copy a database to itself! '<dir>/old.sdb-journal' is a file of the FROM database "
       "'<dir>/old.sdb'"},
      {"TO is a link to FROM's empty journal",
       [&empty_journal](const TempFolder& folder) {
         empty_journal(folder);
         std::filesystem::create_symlink("old.sdb-journal", folder / "j.sdb");
       },
       "old.sdb", "j.sdb",
       "Cannot copy a database to itself! '<dir>/j.sdb' is a file of the FROM database "
       "'<dir>/old.sdb'"},
      {"TO is FROM's write-ahead log, not there", [](const TempFolder&) {}, "old.sdb",
       "old.sdb-wal",
       "Cannot copy a database to itself! '<dir>/old.sdb-wal' is a file of the FROM database "
       "'<dir>/old.sdb'"},
      {"FROM is TO's journal",
       [](const TempFolder& folder) {
         // journal_mode PERSIST keeps the journal, its header zeroed.
         MakeDatabase(folder / "new.sdb",
                      std::string("PRAGMA journal_mode = PERSIST;") + kTargetWithRows);
         ASSERT_TRUE(std::filesystem::exists(folder / "new.sdb-journal"));
       },
       "new.sdb-journal", "new.sdb",
       "Cannot copy a database to itself! '<dir>/new.sdb-journal' is a file of the TO database "
       "'<dir>/new.sdb'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](const TempFolder& folder) {
      PrepareExample(folder);
      c.prepare(folder);
    };
    const BothRuns runs = ConvertForRealAndDry(
        prepare, Launch{.input = std::string(c.from) + "\n" + c.to + "\ninstall.sql\n\n\n"});
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(runs.real.transcript, Choose(c.from, c.to) + AskedToEnd(Failure(kFailure, c.detail)));
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

// ---------------------------------------------------------------- a hot journal

// The FROM file of a program that was killed in the middle of a write: the
// journal holds the pages as they were, the main file already some new ones.
// Any connection that may write rolls that back when it opens the file.
void MakeHotJournal(const TempFolder& folder) {
  const std::string from = folder / "old.sdb";
  MakeDatabase(from, FilledTable("big", 3000, 100) +
                         "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO accounts VALUES (1, 'mira'), (2, 'tomas');");
  const std::string committed = ReadFile(from);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(ready[0]);
    try {
      // A page cache of one page makes SQLite write changed pages into the
      // file long before the commit, once their originals are in the journal.
      const auto database = OpenDatabase(from);
      database->RawQuery("PRAGMA cache_size = 1; BEGIN; UPDATE big SET v = 'changed ' || id;");
      if (write(ready[1], "w", 1) == 1) {
        pause();
      }
    } catch (...) {
    }
    _exit(1);
  }
  close(ready[1]);
  char written = 0;
  const bool wrote = read(ready[0], &written, 1) == 1;
  close(ready[0]);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(wrote) << "the writer failed";

  // The journal is hot: the main file holds uncommitted pages, and a copy of
  // both files, opened, goes back to the committed rows.
  ASSERT_TRUE(std::filesystem::exists(from + "-journal"));
  ASSERT_NE(ReadFile(from), committed) << "no page was written before the commit";
  const TempFolder elsewhere;
  std::filesystem::copy_file(from, elsewhere / "old.sdb");
  std::filesystem::copy_file(from + "-journal", elsewhere / "old.sdb-journal");
  ASSERT_EQ(Rows(elsewhere / "old.sdb", "SELECT count(*) FROM big WHERE v LIKE 'changed%'"),
            Lines{"0"});
}

TEST(SourceUntouched, RefusesASourceWithAHotJournal) {
  const std::string detail =
      "Cannot open the FROM database '<dir>/old.sdb': it has a hot journal "
      "('<dir>/old.sdb-journal'), left by a program that stopped in the middle of a write. The "
      "tool only reads FROM and does not roll it back: open the database once with its own "
      "program or with sqlite3, which rolls the unfinished write back, then run the conversion "
      "again.";
  const Lines refused = Choose("old.sdb", "new.sdb") +
                        Lines{"[DBG] Attempting to open FROM database..."} +
                        AskedToEnd(Failure(kDatabaseError, detail));
  struct Case {
    const char* name;
    bool to_exists;
    std::string input;
    Lines transcript;
  };
  const Case cases[] = {
      {"into a new TO", false, "old.sdb\nnew.sdb\ninstall.sql\n\n\n", refused},
      {"into a TO with rows", true, "old.sdb\nnew.sdb\n\n\n", refused},
      {"cancelled at the TO prompt", false, "old.sdb\n\n\n",
       kBanner + kFromPrompt + Selected("old.sdb") + Lines{""} + kToPrompt +
           AskedToEnd(Cancelled())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](const TempFolder& folder) {
      MakeHotJournal(folder);
      WriteFile(folder / "install.sql", "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);");
      if (c.to_exists) {
        MakeDatabase(folder / "new.sdb", kTargetWithRows);
      }
    };
    const BothRuns runs = ConvertForRealAndDry(prepare, Launch{.input = c.input});
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(runs.real.transcript, c.transcript);
    // FROM, its journal and TO as they were; no TO made.
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

// A TO left with a hot journal is the operator's to convert: the real run's
// read-write connection rolls it back first, as SQLite always does. A dry run
// only reads TO, so it says what a real run needs instead of rolling back, and
// leaves both files as they were.
TEST(SourceUntouched, ADryRunLeavesATargetWithAHotJournalAsItFoundIt) {
  const auto prepare = [](const TempFolder& folder) {
    MakeHotJournal(folder);
    std::filesystem::rename(folder / "old.sdb", folder / "new.sdb");
    std::filesystem::rename(folder / "old.sdb-journal", folder / "new.sdb-journal");
    MakeDatabase(folder / "old.sdb",
                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO accounts VALUES (5, 'quinn');");
  };
  FolderState before;
  const Conversion dry_run = Convert(
      [&](const TempFolder& folder) {
        prepare(folder);
        before = StateOf(folder.path());
      },
      Launch{.arguments = {"-n", "-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(dry_run.status, 1);
  ASSERT_GE(dry_run.transcript.size(), 6u);
  EXPECT_EQ(Lines(dry_run.transcript.end() - 6, dry_run.transcript.end()),
            Failure(kDatabaseError,
                    "Cannot open the TO database '<dir>/new.sdb': it has a hot journal "
                    "('<dir>/new.sdb-journal'), left by a program that stopped in the middle of a "
                    "write. A dry run only reads TO and does not roll it back: open the database "
                    "once with its own program or with sqlite3, which rolls the unfinished write "
                    "back, then run the conversion again.") +
                kDryRunEnding);
  EXPECT_TRUE(SameState(before, StateOf(dry_run.folder->path())));

  const Conversion real_run = Convert(prepare, Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(real_run.status, 0);
  EXPECT_EQ(Rows(real_run.file("new.sdb"), "SELECT * FROM accounts"), Lines{"5, 'quinn'"});
  EXPECT_FALSE(std::filesystem::exists(real_run.file("new.sdb-journal")));
  EXPECT_EQ(Rows(real_run.file("new.sdb"), "PRAGMA integrity_check"), Lines{"'ok'"});
}

// ---------------------------------------------------------------- an install script

// A dry run writes only its own copy of TO; its install script, which runs
// on that copy, cannot reach the real TO by attaching it: not one that
// exists, and it cannot make one that does not.
TEST(SourceUntouched, ADryRunsScriptCannotWriteTheTarget) {
  for (const bool to_exists : {true, false}) {
    SCOPED_TRACE(to_exists ? "TO exists without tables" : "no TO yet");
    FolderState before;
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          PrepareExample(folder);
          WriteFile(folder / "install.sql",
                    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);\n"
                    "ATTACH 'new.sdb' AS real;\n"
                    "CREATE TABLE real.planted (x);\n");
          if (to_exists) {
            WriteFile(folder / "new.sdb", "");
          }
          before = StateOf(folder.path());
        },
        Launch{.arguments = {"-n", "-y", "old.sdb", "new.sdb", "install.sql"}});
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.transcript.size(), 6u);
    EXPECT_EQ(Lines(run.transcript.end() - 6, run.transcript.end()),
              Failure(kDatabaseError,
                      "Installing into the TO database '<dir>/new.sdb' failed: SQL script "
                      "'<dir>/install.sql', line 2: the script may not attach 'new.sdb': it is a "
                      "protected database, only read in this run") +
                  kDryRunEnding);
    EXPECT_TRUE(SameState(before, StateOf(run.folder->path())));
  }
}

// The install script is the operator's, and may be wrong or hostile: one
// that attaches FROM, however it names it, and deletes its rows must fail
// without touching FROM. The TO that the run made goes again.
TEST(SourceUntouched, AnInstallScriptCannotWriteTheSource) {
  struct Case {
    const char* name;
    std::function<std::string(const TempFolder&)> spelling;  // of FROM in the ATTACH
  };
  const auto literal = [](const char* text) {
    return [text](const TempFolder&) { return std::string(text); };
  };
  const Case cases[] = {
      {"a relative path", literal("'from/old.sdb'")},
      {"an absolute path",
       [](const TempFolder& folder) { return "'" + (folder / "from/old.sdb") + "'"; }},
      {"a symbolic link", literal("'from/link.sdb'")},
      {"a hard link", literal("'from/hard.sdb'")},
      {"another spelling of the path", literal("'./from//old.sdb'")},
      {"a file: URI that asks for writing", literal("'file:from/old.sdb?mode=rw'")},
      {"an expression", literal("'from/' || 'old' || '.sdb'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](const TempFolder& folder) {
      std::filesystem::create_directory(folder / "from");
      OpenDatabase(folder / "from/old.sdb")->ExecuteFile(ExampleFile("old_version.sql"));
      std::filesystem::create_symlink("old.sdb", folder / "from/link.sdb");
      std::filesystem::create_hard_link(folder / "from/old.sdb", folder / "from/hard.sdb");
      WriteFile(folder / "install.sql",
                "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);\n"
                "-- the old version's accounts are not wanted any more\n"
                "ATTACH " +
                    c.spelling(folder) + " AS old; DELETE FROM old.accounts;\n");
    };
    const BothRuns runs =
        ConvertForRealAndDry(prepare, Launch{.input = "from/old.sdb\nnew.sdb\ninstall.sql\n\n\n"});
    EXPECT_EQ(runs.real.status, 1);
    const Lines head = Choose("from/old.sdb", "new.sdb") + kOpening + kInstallPrompt +
                       Selected("install.sql") + Lines{"[DBG] Installing..."};
    const Lines& transcript = runs.real.transcript;
    ASSERT_EQ(transcript.size(), head.size() + 6) << testing::PrintToString(transcript);
    EXPECT_EQ(Lines(transcript.begin(), transcript.begin() + static_cast<long>(head.size())), head);
    // The reason after the line number is the database layer's to word.
    const std::string detail = transcript[head.size() + 3];
    EXPECT_TRUE(detail.starts_with(
        "[ERR] Installing into the TO database '<dir>/new.sdb' failed: SQL script "
        "'<dir>/install.sql', line 3: "))
        << detail;
    Lines ending(transcript.end() - 6, transcript.end());
    ending[3] = "[ERR] <detail>";
    EXPECT_EQ(ending, AskedToEnd(Failure(kDatabaseError, "<detail>")));
    // FROM and its links keep their bytes, and the TO the run made is gone.
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

// ---------------------------------------------------------------- a damaged source

// Overwrites the second half of page `page` (counted from 1) of `file` with
// 0xFF: the cells there are no records any more, while the page header and
// the cell pointers, which counting the rows reads, stay as they were.
void DamagePage(const std::string& file, int64_t page, int64_t page_size) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((page - 1) * page_size + page_size / 2);
  const std::string damage(static_cast<size_t>(page_size / 2), '\xFF');
  out.write(damage.data(), static_cast<std::streamsize>(damage.size()));
}

// FROM reads well until the middle of its big table: the copy has already
// emptied TO's tables and copied batches when the damage is found, and all
// of that must go back.
TEST(SourceUntouched, ADamagedSourceLeavesTheTargetAsItWas) {
  const std::string to_sql =
      "CREATE TABLE a_small (id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);"
      "INSERT INTO a_small VALUES (1, 'own'), (2, 'own');"
      "INSERT INTO big VALUES (7, 'own'), (8, 'own'), (9, 'own');";
  std::vector<std::string> to_before;
  const auto prepare = [&](const TempFolder& folder) {
    const std::string from = folder / "old.sdb";
    MakeDatabase(from, FilledTable("a_small", 3, 10) + FilledTable("big", 20000, 100));
    const int64_t pages = std::stoll(Rows(from, "PRAGMA page_count").at(0));
    const int64_t page_size = std::stoll(Rows(from, "PRAGMA page_size").at(0));
    DamagePage(from, pages / 2, page_size);
    ASSERT_EQ(Rows(from, "SELECT count(*) FROM big"), Lines{"20000"});
    ASSERT_ANY_THROW(Rows(from, "SELECT * FROM big")) << "the damage is not found";
    MakeDatabase(folder / "new.sdb", to_sql);
    to_before = Contents(folder / "new.sdb");
  };
  const BothRuns runs =
      ConvertForRealAndDry(prepare, Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  const Conversion& real = runs.real;
  EXPECT_EQ(real.status, 1);
  const Lines& transcript = real.transcript;
  ASSERT_GE(transcript.size(), 5u);
  EXPECT_EQ(Lines(transcript.end() - 5, transcript.end()),
            Failure(kDatabaseError,
                    "Reading table 'big' of the FROM database '<dir>/old.sdb' failed: database "
                    "disk image is malformed. The TO database holds what it held before the run."));
  // The damage was found in the middle of the copy, after TO's tables were
  // emptied and a table was copied, not before.
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "[DBG]   Copying table: big..."),
            transcript.end());

  // Nothing beside TO changed, and TO holds what it held.
  FolderState others_before = runs.real_before;
  others_before.erase("new.sdb");
  EXPECT_TRUE(SameState(others_before, StateOf(real.folder->path(), {"new.sdb"})));
  EXPECT_EQ(Rows(real.file("new.sdb"), "PRAGMA integrity_check"), Lines{"'ok'"});
  EXPECT_EQ(Contents(real.file("new.sdb")), to_before);
}

}  // namespace
