// The operator cannot destroy data by accident: only an empty line at the
// confirmation goes on, a FROM without tables is refused before anything is
// deleted, a file that cannot be opened is named, and a TO that the run made
// and left without tables does not stay behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

// Feeds the converter scripted answers on stdin and checks what is left of TO when a run is
// refused, cancelled or confirmed. An input holds one answer per line, starting with the FROM and
// TO names. Where a test compares the transcript, it compares all of it, joined from the shared
// prompts, the expected warnings and the failure block. The row with id 7 is the witness: it must
// survive a refusal and give way only to a confirmed conversion.
const char kTargetSql[] =
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
    "INSERT INTO accounts VALUES (7, 'keep me');";

void PrepareExistingTarget(const TempFolder& folder) {
  PrepareExample(folder);
  MakeDatabase(folder / "new.sdb", kTargetSql);
}

// The report before the confirmation, the one row of TO's own that goes
// included.
Lines ExistingTargetUntilConfirmation() {
  // TO has only the table accounts with id and name, so the example's other tables and columns are
  // listed as not transferred.
  return Choose("old.sdb", "new.sdb") + kOpening +
         Lines{
             "[WRN] The following tables do not exist in the new database and will not be "
             "transferred:",
             "[WRN] \tcharacters",
             "[WRN] \titems",
             "[WRN] \tsqlite_sequence",
             "[WRN] \tversion",
             "[WRN] The following columns do not exist in the new table 'accounts' and will "
             "not be transferred:",
             "[WRN] \tcreated",
             "[WRN] \temail",
             "[WRN] \tpassword",
             "[WRN] Table 'accounts' of the TO database holds 1 row; it will be DELETED",
             "[WRN] In all 1 row of the TO database will be DELETED"} +
         kConfirm;
}

TEST(Safety, OnlyAnEmptyLineAtTheConfirmationGoesOn) {
  struct Case {
    const char* name;
    const char* input;
  };
  const Case cases[] = {
      {"a letter", "old.sdb\nnew.sdb\nn\n\n"},
      {"a blank", "old.sdb\nnew.sdb\n \n\n"},
      {"end of input", "old.sdb\nnew.sdb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string to_before;
    const Conversion run = Convert(
        [&to_before](const TempFolder& folder) {
          PrepareExistingTarget(folder);
          to_before = ReadFile(folder / "new.sdb");
        },
        c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.transcript,
              ExistingTargetUntilConfirmation() +
                  AskedToEnd(Failure("Something went wrong!",
                                     "Conversion cancelled: nothing was deleted.")));
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM accounts"), Lines{"7, 'keep me'"});
    EXPECT_TRUE(ReadFile(run.file("new.sdb")) == to_before) << "TO changed";
  }
}

TEST(Safety, AnEmptyLineAtTheConfirmationConverts) {
  const Conversion run = Convert(PrepareExistingTarget, "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM accounts ORDER BY id"),
            (Lines{"1, 'mira'", "2, 'tomas'", "3, 'quinn'"}));
}

TEST(Safety, RefusesAFromDatabaseWithoutTables) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {{"an empty file", ""}, {"tables dropped", "drop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversion run = Convert(
        [&c](const TempFolder& folder) {
          PrepareExistingTarget(folder);
          if (c.content == "drop") {
            MakeDatabase(folder / "empty.sdb", "CREATE TABLE t (x); DROP TABLE t;");
          } else {
            test_support::WriteFile(folder / "empty.sdb", c.content);
          }
        },
        "empty.sdb\nnew.sdb\n\n\n");
    EXPECT_EQ(run.status, 1);
    const Lines expected =
        Choose("empty.sdb", "new.sdb") + Lines(kOpening.begin(), kOpening.begin() + 4) +
        AskedToEnd(Failure("Something went wrong!",
                           "The database you selected to copy FROM has no tables!"));
    EXPECT_EQ(run.transcript, expected);
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM accounts"), Lines{"7, 'keep me'"});
  }
}

TEST(Safety, NamesTheFileThatCannotBeOpened) {
  const Conversion run = Convert(
      [](const TempFolder& folder) {
        PrepareExample(folder);
        test_support::WriteFile(folder / "new.sdb", std::string(4096, 'x'));
      },
      "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript,
            Choose("old.sdb", "new.sdb") + Lines(kOpening.begin(), kOpening.end() - 1) +
                AskedToEnd(Failure(
                    "Something went wrong! (Database error)",
                    "Cannot open the TO database '<dir>/new.sdb': file is not a database")));
  EXPECT_EQ(ReadFile(run.file("new.sdb")), std::string(4096, 'x'));
}

// A TO that the run made and that still has no tables holds nothing of the
// operator's; one that existed before is never removed.
TEST(Safety, RemovesOnlyATargetItMadeAndLeftWithoutTables) {
  struct Case {
    const char* name;
    bool existed;
    const char* script;
    bool kept;
  };
  // The failing script creates table a and then fails on creating it again, so the first table
  // must be undone for TO to count as empty. The file that existed is just as empty and stays only
  // because it was there before.
  const Case cases[] = {
      {"made, failing script", false, "CREATE TABLE a (x); CREATE TABLE a (x);", false},
      {"made, script without tables", false, "SELECT 1;", false},
      {"existed, failing script", true, "CREATE TABLE a (x); CREATE TABLE a (x);", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversion run = Convert(
        [&c](const TempFolder& folder) {
          PrepareExample(folder);
          test_support::WriteFile(folder / "bad.sql", c.script);
          if (c.existed) {
            test_support::WriteFile(folder / "new.sdb", "");
          }
        },
        "old.sdb\nnew.sdb\nbad.sql\nn\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::filesystem::exists(run.file("new.sdb")), c.kept);
    // SQLite's rollback journal has this name beside its database and must not outlast the run.
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb-journal")));
  }
}

}  // namespace

namespace {

// A server's address typed where a file is asked for, also mistyped, is
// refused as no file and shown without its password, never as a path made
// of it ("Folder not found: .../mariadb:/app:secret@host"). A file of such
// a name that is there is a file.
TEST(Safety, AServersAddressForFromIsNoFileAndKeepsItsPassword) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"mariadb://app:Pw-x-3@localhost/db", "mariadb://app@localhost/db"},
      {"mariadb:/app:Pw-x-3@localhost/db", "mariadb:/app@localhost/db"},
      {"postgresql:/app:Pw-x-3@db.example/appdb", "postgresql:/app@db.example/appdb"},
      {"mysql:app:Pw-x-3@localhost/db", "mysql:app@localhost/db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const Conversion run =
        Convert([](const TempFolder&) {}, Launch{.arguments = {"--yes", c.typed, "new.sdb"}});
    EXPECT_EQ(run.status, 1);
    for (const std::string& line : run.transcript) {
      EXPECT_EQ(line.find("Pw-x-3"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(run.transcript.begin(), run.transcript.end(),
                        std::string("[WRN] Not a file: ") + c.shown +
                            " (a database server's address)"),
              run.transcript.end());
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
  }
  const Conversion file = Convert(
      [](const TempFolder& folder) {
        MakeDatabase(folder / "a:b@c.sdb", "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
      },
      Launch{.arguments = {"--dry-run", "--yes", "a:b@c.sdb", "new.sdb", "install.sql"}});
  EXPECT_EQ(std::find(file.transcript.begin(), file.transcript.end(),
                      "[WRN] Not a file: a:b@c.sdb (a database server's address)"),
            file.transcript.end());
  EXPECT_NE(std::find(file.transcript.begin(), file.transcript.end(),
                      "[DBG] Selected file: <dir>/a:b@c.sdb"),
            file.transcript.end());
}

}  // namespace
