// Behaviours at the edges of the SQLite side that an operator could meet:
// rowids at both ends of their range moved in rowid ranges, a renamed table
// beside a kept table of the old name, indented lines of a map file, a FROM
// reached through a relative symbolic link that a script attaches by its
// real path, and scripts that attach files whose names begin with "file".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/dry_run.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;
using test_support::WriteFile;

constexpr char kDatabaseError[] = "Something went wrong! (Database error)";

bool Shows(const Conversion& run, const std::string& line) {
  return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
}

// The whole transcript, for a failure's message.
std::string Printed(const Conversion& run) {
  std::string printed;
  for (const std::string& line : run.transcript) {
    printed += line + "\n";
  }
  return printed;
}

// The banner's detail in a -y run: the line before the blank line that ends
// the transcript (nothing when the transcript does not end so).
std::string Detail(const Conversion& run) {
  const Lines& transcript = run.transcript;
  return transcript.size() >= 2 && transcript.back().empty() ? transcript[transcript.size() - 2]
                                                             : "";
}

// ---------------------------------------------------------------- rowids at the edges

// A table whose TO form has a column more is no table SQLite can move as
// stored, so its rows go INSERT ... SELECT in rowid ranges. The smallest and
// the largest rowid there are both arrive, with the rows between them in
// batches, none lost and none twice.
TEST(PinnedBehaviour, RowidsAtBothEndsOfTheirRangeArriveThroughRowidRanges) {
  const std::string from_sql =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
      "INSERT INTO t VALUES (-9223372036854775808, 'smallest'), (9223372036854775807, 'largest');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO t SELECT i, 'row ' || i FROM n;";
  const std::string to_sql =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, added INTEGER DEFAULT 7);"
      "INSERT INTO t VALUES (5, 'own', 0);";
  const Conversion run =
      Convert(Databases(from_sql, to_sql), Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  ASSERT_EQ(run.status, 0) << Printed(run);
  // Three batches: 1000, 1000 and the last 502 rows.
  for (const char* line :
       {"[DBG]     Copying rows 1 to 1001...", "[DBG]     Copying rows 2001 to 2503..."}) {
    EXPECT_TRUE(Shows(run, line)) << line << "\n" << Printed(run);
  }
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT count(*), count(DISTINCT id), sum(added = 7) FROM t"),
            Lines{"2502, 2502, 2502"});
  EXPECT_EQ(Rows(to, "SELECT rowid, id, v FROM t WHERE id NOT BETWEEN 1 AND 2500 ORDER BY id"),
            (Lines{"-9223372036854775808, -9223372036854775808, 'smallest'",
                   "9223372036854775807, 9223372036854775807, 'largest'"}));
  EXPECT_EQ(Rows(to, "SELECT id, v FROM t ORDER BY id"),
            Rows(run.file("old.sdb"), "SELECT id, v FROM t ORDER BY id"));
}

// ---------------------------------------------------------------- a rename beside a kept table

const char kRenamedFromSql[] =
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO a VALUES (1, 'from one'), (2, 'from two');";
const char kRenamedToSql[] =
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO a VALUES (10, 'own ten');"
    "CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO b VALUES (20, 'stale');";

// FROM's table a goes into TO's b, and TO's own a, which nothing fills now,
// keeps its rows.
void ExpectCarriedIntoBAndAKept(const Conversion& run) {
  EXPECT_EQ(run.status, 0) << Printed(run);
  for (const char* line : {"[WRN] Table 'a' will be carried into 'b'",
                           "[WRN] Table 'a' keeps its rows and receives none from the old database",
                           "[DBG]   Keeping table: a (its rows stay)...",
                           "[DBG]   Truncating table: b...", "[DBG]   Copying table: b..."}) {
    EXPECT_TRUE(Shows(run, line)) << line << "\n" << Printed(run);
  }
  EXPECT_FALSE(Shows(run, "[DBG]   Truncating table: a..."));
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT * FROM b ORDER BY id"), (Lines{"1, 'from one'", "2, 'from two'"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM a ORDER BY id"), Lines{"10, 'own ten'"});
}

TEST(PinnedBehaviour, ATableRenamedAwayLeavesAKeptTableOfItsOldNameAlone) {
  const Conversion run = Convert(Databases(kRenamedFromSql, kRenamedToSql),
                                 Launch{.arguments = {"--rename-table", "a=b", "--keep-table", "a",
                                                      "-y", "old.sdb", "new.sdb"}});
  ExpectCarriedIntoBAndAKept(run);
}

// ---------------------------------------------------------------- indented map lines

// A map file written with its options indented, by blanks, a tab or both,
// reads each line as the option it holds.
TEST(PinnedBehaviour, AnIndentedMapLineIsReadAsItsOption) {
  const struct {
    const char* name;
    const char* indent;
  } cases[] = {
      {"two blanks", "  "},
      {"a tab", "\t"},
      {"blanks and tabs", " \t \t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map = std::string("# renames of the upgrade\n") + c.indent +
                            "--rename-table a=b\n" + c.indent + "--keep-table a\n";
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          Databases(kRenamedFromSql, kRenamedToSql)(folder);
          WriteFile(folder / "upgrade.map", map);
        },
        Launch{.arguments = {"--map", "upgrade.map", "-y", "old.sdb", "new.sdb"}});
    ExpectCarriedIntoBAndAKept(run);
  }
}

// ---------------------------------------------------------------- FROM through a relative link

// FROM's notes and TO's own, for the scenarios with scripts.
const char kNotesFromSql[] =
    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
    "INSERT INTO notes VALUES (1, 'old note');";
const char kNotesToSql[] =
    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
    "INSERT INTO notes VALUES (9, 'own note');";

// FROM is links/old.sdb, a link to ../real/old.sdb: relative to the link's
// folder, not to the folder the program runs in. A script that attaches
// FROM by its real path, or by any other name, must not write it.
void PrepareLinkedFrom(const TempFolder& folder) {
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory(folder / "links");
  MakeDatabase(folder / "real/old.sdb", kNotesFromSql);
  std::filesystem::create_symlink("../real/old.sdb", folder / "links/old.sdb");
}

// Every entry below `folder` as StateOf lists it, but each under its own
// path: std::filesystem::relative follows links, so there a link to a file
// of the folder would stand in for that file and hide its bytes.
FolderState EntriesOf(const std::string& folder) {
  namespace fs = std::filesystem;
  FolderState state;
  for (auto entry = fs::recursive_directory_iterator(folder);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().lexically_relative(folder).string();
    if (entry->is_symlink()) {
      state[name] = "symbolic link to " + fs::read_symlink(entry->path()).string();
    } else if (entry->is_directory()) {
      state[name + "/"] = "";
    } else {
      state[name] = test_support::ReadFile(entry->path().string());
    }
  }
  return state;
}

// Runs the scenario for real and as a dry run, and checks that neither
// changed a file of its folder, FROM's real file above all.
BothRuns ConvertLeavingEveryFile(const Prepare& prepare, const Launch& launch) {
  std::map<std::string, FolderState> before;
  BothRuns runs = ConvertForRealAndDry(
      [&](const TempFolder& folder) {
        prepare(folder);
        before[folder.path()] = EntriesOf(folder.path());
      },
      launch);
  for (const Conversion* run : {&runs.real, &runs.dry}) {
    const FolderState& prepared = before.at(run->folder->path());
    EXPECT_EQ(prepared.at("real/old.sdb").substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(prepared.at("links/old.sdb"), "symbolic link to ../real/old.sdb");
    EXPECT_TRUE(SameState(prepared, EntriesOf(run->folder->path())))
        << (run == &runs.dry ? "dry run" : "real run");
  }
  return runs;
}

struct LinkCase {
  const char* name;
  std::string spelling;  // FROM in the ATTACH; <dir> is the run's folder
};

std::vector<LinkCase> LinkCases() {
  return {
      {"the real path, absolute", "<dir>/real/old.sdb"},
      {"the real path, relative", "real/old.sdb"},
      {"the link", "links/old.sdb"},
      {"the link's own spelling", "links/../real/old.sdb"},
  };
}

// `text` with the run's folder in place of <dir>.
std::string InFolder(std::string text, const TempFolder& folder) {
  if (const std::size_t at = text.find("<dir>"); at != std::string::npos) {
    text.replace(at, 5, folder.path());
  }
  return text;
}

TEST(PinnedBehaviour, AnInstallScriptCannotWriteFromGivenAsARelativeLink) {
  for (const LinkCase& c : LinkCases()) {
    SCOPED_TRACE(c.name);
    const BothRuns runs = ConvertLeavingEveryFile(
        [&](const TempFolder& folder) {
          PrepareLinkedFrom(folder);
          WriteFile(folder / "install.sql",
                    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);\n"
                    "ATTACH '" +
                        InFolder(c.spelling, folder) + "' AS f;\nDELETE FROM f.notes;\n");
        },
        Launch{.arguments = {"-y", "links/old.sdb", "new.sdb", "install.sql"}});
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(Detail(runs.real),
              "[ERR] Installing into the TO database '<dir>/new.sdb' failed: SQL script "
              "'<dir>/install.sql', line 2: the script may not attach '" +
                  c.spelling + "': it is a protected database, only read in this run");
    EXPECT_EQ(runs.real.transcript.at(runs.real.transcript.size() - 3),
              "[ERR] " + std::string(kDatabaseError));
  }
}

TEST(PinnedBehaviour, AnAfterCopyScriptCannotWriteFromGivenAsARelativeLink) {
  struct Script {
    std::string name;
    std::string text;  // <dir> is the run's folder
  };
  std::vector<Script> scripts;
  for (const LinkCase& c : LinkCases()) {
    scripts.push_back({std::string("attaching ") + c.name,
                       "ATTACH '" + c.spelling + "' AS f;\nDELETE FROM f.notes;\n"});
  }
  scripts.push_back({"through the copy's own attachment", "DELETE FROM varnok_from.notes;\n"});
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    const BothRuns runs = ConvertLeavingEveryFile(
        [&](const TempFolder& folder) {
          PrepareLinkedFrom(folder);
          MakeDatabase(folder / "new.sdb", kNotesToSql);
          WriteFile(folder / "after.sql", InFolder(script.text, folder));
        },
        Launch{.arguments = {"--after-copy", "after.sql", "-y", "links/old.sdb", "new.sdb"}});
    EXPECT_EQ(runs.real.status, 1);
    const std::string detail = Detail(runs.real);
    EXPECT_TRUE(
        detail.starts_with("[ERR] The after-copy script failed on the TO database "
                           "'<dir>/new.sdb': SQL script 'after.sql', line "))
        << detail;
    EXPECT_TRUE(detail.ends_with(". The TO database holds what it held before the run.")) << detail;
    EXPECT_EQ(runs.real.transcript.at(runs.real.transcript.size() - 3),
              "[ERR] " + std::string(kDatabaseError));
  }
}

// ---------------------------------------------------------------- names beginning with "file"

// Scratch databases beside FROM and TO whose names begin with "file" but are
// no URI: a script may attach them and write them. FROM named as a file: URI
// is refused, as every URI is.
const char kScratchSql[] = "CREATE TABLE log (line TEXT);";

struct ScratchCase {
  const char* name;
  std::string file;  // the scratch database, in the run's folder
  bool absolute;     // named by its absolute path in the ATTACH
};

std::vector<ScratchCase> ScratchCases() {
  return {
      {"a relative name", "filedata.sdb", false},
      {"an absolute path", "file_other.sdb", true},
      {"a relative name that is almost a URI", "file.sdb", false},
  };
}

std::string AttachOf(const ScratchCase& c, const TempFolder& folder) {
  return "ATTACH '" + (c.absolute ? folder / c.file : c.file) + "' AS scratch;\n";
}

TEST(PinnedBehaviour, AnInstallScriptMayAttachAFileWhoseNameBeginsWithFile) {
  for (const ScratchCase& c : ScratchCases()) {
    SCOPED_TRACE(c.name);
    const Conversion run = Convert(
        [&](const TempFolder& folder) {
          MakeDatabase(folder / "old.sdb", kNotesFromSql);
          MakeDatabase(folder / c.file, kScratchSql);
          WriteFile(folder / "install.sql",
                    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);\n" +
                        AttachOf(c, folder) + "INSERT INTO scratch.log VALUES ('installed');\n");
        },
        Launch{.arguments = {"-y", "old.sdb", "new.sdb", "install.sql"}});
    EXPECT_EQ(run.status, 0) << Printed(run);
    EXPECT_EQ(Rows(run.file(c.file), "SELECT * FROM log"), Lines{"'installed'"});
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM notes"), Lines{"1, 'old note'"});
  }
}

// A file: URI is refused whatever it names, FROM above all, in either kind
// of script; the run leaves every file as it was.
TEST(PinnedBehaviour, AScriptThatAttachesFromByAFileUriIsRefused) {
  const std::string refusal =
      "the script may not attach 'file:old.sdb': a URI may choose another file layer or mode";
  {
    SCOPED_TRACE("an install script");
    const BothRuns runs = ConvertForRealAndDry(
        [](const TempFolder& folder) {
          MakeDatabase(folder / "old.sdb", kNotesFromSql);
          WriteFile(folder / "install.sql",
                    "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);\n"
                    "ATTACH 'file:old.sdb' AS f;\nDELETE FROM f.notes;\n");
        },
        Launch{.arguments = {"-y", "old.sdb", "new.sdb", "install.sql"}});
    EXPECT_EQ(runs.real.status, 1);
    EXPECT_EQ(Detail(runs.real),
              "[ERR] Installing into the TO database '<dir>/new.sdb' failed: SQL script "
              "'<dir>/install.sql', line 2: " +
                  refusal);
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
  {
    SCOPED_TRACE("an after-copy script");
    const BothRuns runs = ConvertForRealAndDry(
        [](const TempFolder& folder) {
          MakeDatabase(folder / "old.sdb", kNotesFromSql);
          MakeDatabase(folder / "new.sdb", kNotesToSql);
          WriteFile(folder / "after.sql", "ATTACH 'file:old.sdb' AS f;\nDELETE FROM f.notes;\n");
        },
        Launch{.arguments = {"--after-copy", "after.sql", "-y", "old.sdb", "new.sdb"}});
    EXPECT_EQ(runs.real.status, 1);
    const std::string detail = Detail(runs.real);
    EXPECT_TRUE(
        detail.starts_with("[ERR] The after-copy script failed on the TO database "
                           "'<dir>/new.sdb': SQL script 'after.sql', line 1: "))
        << detail;
    EXPECT_TRUE(detail.ends_with(". The TO database holds what it held before the run.")) << detail;
    EXPECT_TRUE(SameState(runs.real_before, StateOf(runs.real.folder->path())));
  }
}

}  // namespace
