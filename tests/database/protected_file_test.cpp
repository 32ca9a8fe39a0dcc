// Database_ProtectedFile: no connection of the layer creates, writes or
// deletes a protected database or its companions, under any of its names.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The extended code of the Database_Exception that `action` throws (-1 for
// none).
int FailureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const Database_Exception& e) {
    return e.extended_code();
  }
  return -1;
}

class ProtectedFileTest : public DatabaseFixture {
 protected:
  ProtectedFileTest() {
    test_support::MakeDatabase(Path("old.db"), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    Open(scratch_, "scratch.db");
  }

  // Writing to the database under `name`, by every way the layer offers.
  void ExpectEveryWriteRefused(const std::string& name) {
    Database direct;
    direct.Connect(Database::SQLite, name, 0, "", "", "");
    EXPECT_EQ(Scalar(direct, "SELECT count(*) FROM t"), "1");
    EXPECT_EQ(FailureCode([&] { direct.RawQuery("INSERT INTO t VALUES (2)"); }), SQLITE_READONLY);
    direct.Close();

    scratch_.RawQuery("ATTACH " + Quoted(name) + " AS old");
    EXPECT_EQ(FailureCode([&] { scratch_.RawQuery("DELETE FROM old.t"); }), SQLITE_READONLY);
    scratch_.RawQuery("DETACH old");

    EXPECT_NE(FailureCode([&] { Database::BackupFile(Path("scratch.db"), name); }), -1);
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
      quoted += c == '\'' ? "''" : std::string(1, c);
    }
    return quoted + "'";
  }

  Database scratch_;
};

TEST_F(ProtectedFileTest, EveryNameOfTheFileIsReadOnly) {
  fs::create_directory(Path("sub"));
  fs::create_symlink(Path("old.db"), Path("symlink.db"));
  fs::create_symlink("symlink.db", Path("symlink-to-symlink.db"));
  fs::create_directory_symlink(folder_.path(), Path("folder-link"));
  fs::create_hard_link(Path("old.db"), Path("hard-link.db"));
  const FolderState before = StateOf(folder_.path());
  const std::string cwd = fs::current_path().string();
  fs::current_path(Path("sub"));
  {
    const Database_ProtectedFile protection("../old.db");
    EXPECT_EQ(protection.ResolvedPath(), Path("old.db"));
    for (const std::string& name :
         {Path("old.db"), std::string("../old.db"), Path("sub/../old.db"),
          folder_.path() + "//./old.db", Path("symlink.db"), Path("symlink-to-symlink.db"),
          Path("folder-link/old.db"), Path("hard-link.db")}) {
      SCOPED_TRACE(name);
      ExpectEveryWriteRefused(name);
    }
  }
  fs::current_path(cwd);
  EXPECT_EQ(Changes(before, StateOf(folder_.path())), "");

  // The protection ends with its object.
  test_support::MakeDatabase(Path("hard-link.db"), "INSERT INTO t VALUES (2)");
  EXPECT_EQ(test_support::Rows(Path("old.db"), "SELECT count(*) FROM t"),
            std::vector<std::string>{"2"});
}

TEST_F(ProtectedFileTest, CompanionFilesAreNeitherCreatedNorWritten) {
  fs::create_hard_link(Path("old.db"), Path("alias.db"));
  WriteFile("old.db-journal", "");  // empty, so not a hot journal
  fs::create_hard_link(Path("old.db-journal"), Path("journal-alias.db"));
  const Database_ProtectedFile protection(Path("old.db"));
  const FolderState before = StateOf(folder_.path());

  for (const char* companion : {"old.db-wal", "old.db-shm", "alias.db-journal", "alias.db-wal"}) {
    SCOPED_TRACE(companion);
    EXPECT_NE(FailureCode([&] { scratch_.RawQuery("VACUUM INTO " + Quoted(Path(companion))); }),
              -1);
    Database direct;
    EXPECT_EQ(FailureCode([&] {
                direct.Connect(Database::SQLite, Path(companion), 0, "", "", "");
                direct.RawQuery("CREATE TABLE u(x)");
              }),
              SQLITE_CANTOPEN);
  }
  Database alias_of_journal;
  alias_of_journal.Connect(Database::SQLite, Path("journal-alias.db"), 0, "", "", "");
  EXPECT_EQ(FailureCode([&] { alias_of_journal.RawQuery("CREATE TABLE u(x)"); }), SQLITE_READONLY);
  alias_of_journal.Close();
  EXPECT_EQ(Changes(before, StateOf(folder_.path())), "");
}

TEST_F(ProtectedFileTest, AMissingProtectedFileIsNotCreated) {
  const Database_ProtectedFile protection(Path("future.db"));
  Database direct;
  EXPECT_EQ(
      FailureCode([&] { direct.Connect(Database::SQLite, Path("future.db"), 0, "", "", ""); }),
      SQLITE_CANTOPEN);
  EXPECT_NE(
      FailureCode([&] { scratch_.RawQuery("ATTACH " + Quoted(Path("future.db")) + " AS f"); }), -1);
  EXPECT_NE(FailureCode([&] { scratch_.RawQuery("VACUUM INTO " + Quoted(Path("future.db"))); }),
            -1);
  EXPECT_EQ(FailureCode([&] { Database::BackupFile(Path("scratch.db"), Path("future.db")); }),
            SQLITE_CANTOPEN);
  EXPECT_FALSE(fs::exists(Path("future.db")));
  EXPECT_FALSE(fs::exists(Path("future.db-journal")));
}

// A read-write connection asked for a protected file with a hot journal must
// not roll it back: the journal and the file stay for the operator.
TEST_F(ProtectedFileTest, AHotJournalIsRefusedEvenWhenWritingWasAsked) {
  MakeHotJournal("hot.db");
  const FolderState before = StateOf(folder_.path());
  {
    const Database_ProtectedFile protection(Path("hot.db"));
    Database direct;
    EXPECT_EQ(FailureCode([&] { Open(direct, "hot.db"); }), Database_ResultCode::ReadOnlyRollback);
    EXPECT_NE(FailureCode([&] {
                scratch_.RawQuery("ATTACH " + Quoted(Path("hot.db")) + " AS hot");
                scratch_.RawQuery("SELECT count(*) FROM hot.t");
              }),
              -1);
  }
  EXPECT_EQ(Changes(before, StateOf(folder_.path())), "");
}

// SQLite deletes the log of an empty database as soon as it reads it, even on
// a read-only connection; a protected one keeps it.
TEST_F(ProtectedFileTest, NoCompanionIsDeleted) {
  WriteFile("empty.db", "");
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected" : "not protected");
    WriteFile("empty.db-wal", std::string(100, 'w'));
    std::optional<Database_ProtectedFile> protection;
    if (protect) {
      protection.emplace(Path("empty.db"));
    }
    const int code = FailureCode([&] {
      Database reader;
      reader.Connect(Database::SQLite, Path("empty.db"), 0, "", "", "", Database::Access::ReadOnly);
    });
    EXPECT_EQ(code, protect ? SQLITE_IOERR_DELETE : -1);
    EXPECT_EQ(fs::exists(Path("empty.db-wal")), protect);
  }
}

// SQLite reads a WAL database only with its -wal and -shm. A protected one is
// read in every state a writer leaves it in: what it lacks is made as any of
// SQLite's readers makes it (an empty -wal, a -shm index), and no file that
// was there changes.
TEST_F(ProtectedFileTest, AWalDatabaseIsReadInEveryStateAWriterLeaves) {
  struct Case {
    const char* name;
    bool keep_log;  // the writer closes without folding the log in
    bool keep_index;
    const char* changes;
  };
  for (const Case& c :
       {Case{"with -wal and -shm", true, true, ""},
        Case{"-wal, no -shm", true, false, " created w.db-shm"},
        Case{"closed, no -wal and no -shm", false, false, " created w.db-shm created w.db-wal"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("wal"));
    fs::create_directory(Path("wal"));
    {
      Database writer;
      Open(writer, "wal/w.db");
      writer.RawQuery("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)");
      if (c.keep_log) {
        writer.KeepWriteAheadLogOnClose();
      }
    }
    if (!c.keep_index) {
      fs::remove(Path("wal/w.db-shm"));
    }
    const FolderState before = StateOf(Path("wal"));
    const Database_ProtectedFile protection(Path("wal/w.db"));
    Database reader;
    const int code = FailureCode([&] {
      Open(reader, "wal/w.db");  // read-write asked
      EXPECT_EQ(Scalar(reader, "SELECT x FROM t"), "1");
      EXPECT_THROW(reader.RawQuery("INSERT INTO t VALUES (2)"), Database_QueryFailed);
    });
    EXPECT_EQ(code, -1);
    reader.Close();
    const FolderState after = StateOf(Path("wal"));
    EXPECT_EQ(Changes(before, after), c.changes);
    EXPECT_EQ(after.at("w.db-wal"), c.keep_log ? before.at("w.db-wal") : "");
  }
}

TEST_F(ProtectedFileTest, OtherFilesStayWritable) {
  const Database_ProtectedFile protection(Path("old.db"));
  for (const char* name : {"old.db2", "old.d", "old.db-journal2", "sub-old.db"}) {
    SCOPED_TRACE(name);
    test_support::MakeDatabase(Path(name), "CREATE TABLE u(x); INSERT INTO u VALUES (1)");
    EXPECT_EQ(test_support::Rows(Path(name), "SELECT x FROM u"), std::vector<std::string>{"1"});
  }
  scratch_.RawQuery("CREATE TABLE u(x); INSERT INTO u VALUES (1)");
  Database::BackupFile(Path("scratch.db"), Path("copy.db"));
  EXPECT_EQ(test_support::Rows(Path("copy.db"), "SELECT x FROM u"), std::vector<std::string>{"1"});
}

// The rule a protection keeps, asked of two paths without protecting either:
// the run refuses a TO that is one of FROM's files, and the other way round.
TEST(ProtectedFileIsFileOf, KnowsTheFilesOfADatabase) {
  const test_support::TempFolder folder;
  const std::string db = folder / "old.sdb";
  test_support::WriteFile(db, "x");
  test_support::WriteFile(folder / "other.sdb", "y");
  std::filesystem::create_symlink(db, folder / "link.sdb");
  std::filesystem::create_hard_link(db, folder / "hard.sdb");
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    std::string path;
    std::string database;
    bool belongs;
  };
  const Case cases[] = {
      {db, db, true},
      {db + "-journal", db, true},
      {db + "-wal", db, true},
      {db + "-shm", db, true},
      {folder / "sub/../old.sdb-journal", db, true},
      // SQLite names the journals of a link after the file it points to.
      {db + "-journal", folder / "link.sdb", true},
      {folder / "link.sdb", db, true},
      {folder / "hard.sdb", db, true},
      {db + "-journal2", db, false},
      {folder / "other.sdb", db, false},
      {db, db + "-journal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " of " + c.database);
    EXPECT_EQ(Database_ProtectedFile::IsFileOf(c.path, c.database), c.belongs);
  }
}

}  // namespace
