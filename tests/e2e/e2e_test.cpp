// The real program, driven through a pipe on stdin as an operator's script
// would drive it: the whole transcript, the exit status and both databases
// are checked afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/e2e/conversion.h"
#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::ReadFile;
using test_support::Rows;
using test_support::TempFolder;

// ---------------------------------------------------------------- scenarios

TEST(Conversion, InstallsTheSchemaIntoANewFileAndCopiesTheExample) {
  // Convert calls the preparation twice, once for each of its runs; what stays here is from the
  // second, whose folder it returns, so the comparison below is between two states of the same
  // file.
  std::string from_before;
  const Conversion run = Convert(
      [&from_before](const TempFolder& folder) {
        PrepareExample(folder);
        from_before = ReadFile(folder / "old.sdb");
      },
      kExampleInput);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(run.file("old.sdb")), from_before);
  // new.sdb does not exist yet, so TO opens without tables and the install script is asked for.
  // The upper end of a copied range is one past the last row: "rows 1 to 4" are three rows. All
  // six tables of TO are emptied, but only four are copied.
  const Lines expected =
      Choose("old.sdb", "new.sdb") + kOpening + kInstallPrompt + Selected("install.sql") +
      Lines{
          "[DBG] Installing...",
          "[DBG] Getting new TO database information",
          "",
          "[WRN] The following tables do not exist in the new database and will not be "
          "transferred:",
          "[WRN] \titems",
          "[WRN] The following columns do not exist in the new table 'accounts' and "
          "will not be transferred:",
          "[WRN] \temail",
          "[WRN] The install script put 1 row into table 'version'; the rows of the old "
          "database will replace it",
      } +
      kConfirm +
      Truncated(
          {"accounts", "achievements", "characters", "inventory", "sqlite_sequence", "version"}) +
      kCopying +
      Lines{
          "[DBG]   Copying table: accounts...",        "[DBG]     Copying rows 1 to 4...", "",
          "[DBG]   Copying table: characters...",      "[DBG]     Copying rows 1 to 4...", "",
          "[DBG]   Copying table: sqlite_sequence...", "[DBG]     Copying rows 1 to 2...", "",
          "[DBG]   Copying table: version...",         "[DBG]     Copying rows 1 to 2...", "",
      } +
      AskedToEnd(kSuccess);
  EXPECT_EQ(run.transcript, expected);

  const std::string to = run.file("new.sdb");
  EXPECT_EQ(
      Rows(to, "SELECT * FROM accounts"),
      (Lines{"1, 'mira', '5f4dcc3b', 1262304000, NULL", "2, 'tomas', '9b74c989', 1264982400, NULL",
             "3, 'quinn', 'e99a18c4', 1267401600, NULL"}));
  EXPECT_EQ(Rows(to, "SELECT * FROM characters"),
            (Lines{"1, 1, 'Arwen', 12, 1503.25, X'89504E470D0A1A0A0000000D'",
                   "2, 1, 'Bolt', 3, 0.5, NULL", "3, 3, 'Cass', 27, 98000.0, X'00FF00FF'"}));
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM inventory"), Lines{"0"});
  // As the warning said: the old database's version number replaced the script's.
  EXPECT_EQ(Rows(to, "SELECT * FROM version"), Lines{"1"});
  // The closed account's id stays taken.
  EXPECT_EQ(Rows(to, "SELECT name, seq FROM sqlite_sequence"), Lines{"'accounts', 4"});
  // The highest id among the copied accounts is 3, but the carried sequence stands at 4, so the
  // next account gets 5. Without the sqlite_sequence row it would get 4, an id that was already
  // given out once.
  auto database = OpenDatabase(to);
  database->RawQuery("INSERT INTO accounts (name, password, created) VALUES ('new', 'x', 0)");
  EXPECT_EQ(Rows(*database, "SELECT id FROM accounts WHERE name = 'new'"), Lines{"5"});
}

TEST(Conversion, ReplacesTheContentOfAnExistingDatabase) {
  // Every table filled here gets a row that FROM does not have, so a row left over from TO would
  // show in the queries below.
  const auto prepare = [](const TempFolder& folder) {
    PrepareExample(folder);
    auto to = OpenDatabase(folder / "new.sdb");
    to->ExecuteFile(folder / "install.sql");
    to->RawQuery(
        "INSERT INTO accounts (name, password, created) VALUES ('stale', 'x', 1);"
        "INSERT INTO characters (account_id, name) VALUES (1, 'Ghost');"
        "INSERT INTO inventory (character_id, kind, amount) VALUES (1, 'junk', 9)");
  };
  // TO has tables already, so no script is asked for: after the two paths, one empty line confirms
  // the warnings and the last one answers the closing prompt.
  const Conversion run = Convert(prepare, "old.sdb\nnew.sdb\n\n\n");

  EXPECT_EQ(run.status, 0);
  ASSERT_GT(run.transcript.size(), 11u);
  EXPECT_EQ(Lines(run.transcript.begin(), run.transcript.begin() + 16),
            Choose("old.sdb", "new.sdb") + kOpening);
  EXPECT_EQ(Lines(run.transcript.end() - 4, run.transcript.end()),
            Lines{""} + AskedToEnd(kSuccess));
  const std::string to = run.file("new.sdb");
  EXPECT_EQ(Rows(to, "SELECT name FROM accounts ORDER BY id"),
            (Lines{"'mira'", "'tomas'", "'quinn'"}));
  EXPECT_EQ(Rows(to, "SELECT name FROM characters"), (Lines{"'Arwen'", "'Bolt'", "'Cass'"}));
  // The first conversion above copies no inventory rows from this same FROM, so the zero comes
  // from emptying the table, not from overwriting its 'junk' row.
  EXPECT_EQ(Rows(to, "SELECT count(*) FROM inventory"), Lines{"0"});
}

TEST(Conversion, EachCancelEndsWithTheBanner) {
  struct Case {
    const char* name;
    const char* input;
    Lines before_banner;
  };
  // Each input stops at the question it cancels, and `before_banner` is all that was printed up to
  // there. An empty answer and the end of the input count as the same cancel. Only the last case
  // gets as far as opening TO, so only there can a new.sdb have been made that has to go again.
  const Case cases[] = {
      {"FROM, empty answer", "\n", kBanner + kFromPrompt},
      {"FROM, end of input", "", kBanner + kFromPrompt},
      {"TO", "old.sdb\n\n", kBanner + kFromPrompt + Selected("old.sdb") + Lines{""} + kToPrompt},
      {"script", "old.sdb\nnew.sdb\n\n", Choose("old.sdb", "new.sdb") + kOpening + kInstallPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversion run = Convert(PrepareExample, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.transcript, c.before_banner + AskedToEnd(Cancelled()));
    // The TO file that opening it made holds nothing of the operator's: it goes.
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb")));
    EXPECT_FALSE(std::filesystem::exists(run.file("new.sdb-journal")));
  }
}

TEST(Conversion, RefusesToCopyAFileOntoItself) {
  std::string before;
  const auto prepare = [&before](const TempFolder& folder) {
    PrepareExample(folder);
    before = ReadFile(folder / "old.sdb");
    // The links are two other names for the same file: the symbolic one can be resolved to old.sdb
    // by its path, the hard one is a full directory entry and can only be recognized by the file's
    // identity.
    std::filesystem::create_symlink(folder / "old.sdb", folder / "link.sdb");
    std::filesystem::create_hard_link(folder / "old.sdb", folder / "hard.sdb");
  };
  struct Case {
    const char* from;
    const char* to;
    const char* shown_to;
  };
  // Only "./old.sdb" is shown differently from how it was typed. A link keeps its own name in the
  // transcript, even though the check sees through it.
  const Case cases[] = {
      {"old.sdb", "old.sdb", "old.sdb"},
      {"old.sdb", "./old.sdb", "old.sdb"},
      {"link.sdb", "old.sdb", "old.sdb"},
      {"old.sdb", "hard.sdb", "hard.sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const Conversion run = Convert(prepare, std::string(c.from) + "\n" + c.to + "\n\n");
    EXPECT_EQ(run.status, 1);
    // The lines of kOpening are missing on purpose: the refusal has to come before the program
    // announces that it opens either database.
    EXPECT_EQ(run.transcript, Choose(c.from, c.shown_to) +
                                  AskedToEnd(Failure("Something went wrong!",
                                                     "Cannot copy a database to itself!")));
    EXPECT_EQ(ReadFile(run.file("old.sdb")), before);
  }
}

// Off a terminal nobody can correct an answer: asking again would read the
// next scripted line for it, and every later answer would shift by one (the
// TO path taken for FROM, the script's for TO).
TEST(Conversion, ARejectedScriptedAnswerEndsTheRun) {
  // The row is a marker: a run that went on and converted into new.sdb would replace it with the
  // accounts of the example.
  const std::string to_sql =
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO accounts VALUES (7, 'keep me');";
  const auto prepare = [&to_sql](const TempFolder& folder) {
    PrepareExample(folder);
    MakeDatabase(folder / "new.sdb", to_sql);
    std::filesystem::create_directory(folder / "saves");
  };
  struct Case {
    const char* input;
    Lines before_banner;
  };
  // After the rejected answer, each input goes on with everything a complete conversion needs. If
  // the program asked again, the first case would take old.sdb for FROM and new.sdb for TO, run to
  // its end with status 0 and wipe the marker row.
  const Case cases[] = {
      {"missing.sdb\nold.sdb\nnew.sdb\n\n\n",
       kBanner + kFromPrompt + Lines{"[WRN] File not found: <dir>/missing.sdb"}},
      {"saves\nold.sdb\nnew.sdb\n\n\n",
       kBanner + kFromPrompt + Lines{"[WRN] Not a file: <dir>/saves"}},
      {"old.sdb\nnowhere/new.sdb\nnew.sdb\n\n\n",
       kBanner + kFromPrompt + Selected("old.sdb") + Lines{""} + kToPrompt +
           Lines{"[WRN] Folder not found: <dir>/nowhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Conversion run = Convert(prepare, c.input);
    EXPECT_EQ(run.status, 1);
    // The warning about the path comes first, then the run ends just as it does for an empty
    // answer.
    EXPECT_EQ(run.transcript, c.before_banner + AskedToEnd(Cancelled()));
    EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM accounts"), Lines{"7, 'keep me'"});
    // A missing folder in the TO path is reported, never created.
    EXPECT_FALSE(std::filesystem::exists(run.file("nowhere")));
  }
}

// 2500 rows take two full batches of 1000 and a half one. The table `first` comes after `big` in
// the copy, which shows what happens once the large table is done.
const char kThousands[] = R"sql(
  CREATE TABLE big (id INTEGER PRIMARY KEY, v);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
    INSERT INTO big SELECT i, 'row ' || i FROM n;
  CREATE TABLE first (v);
  INSERT INTO first VALUES (1), (2);
)sql";

// Each range names the row after its last: "2001 to 2501" is the 500 rows from 2001 to 2500, and
// 2001 is also where the range before it ends.
const Lines kThousandsCopy = {
    "[DBG]   Copying table: big...",
    "[DBG]     Copying rows 1 to 1001...",
    "[DBG]     Copying rows 1001 to 2001...",
    "[DBG]     Copying rows 2001 to 2501...",
};

TEST(Conversion, CopiesALargeTableInBatches) {
  // TO starts with the same rows as FROM, so the copy works only if TO is emptied first: otherwise
  // the ids 1 to 2500 would clash with the primary key.
  const Conversion run = Convert(Databases(kThousands, kThousands), "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 0);
  const Lines expected =
      kThousandsCopy +
      Lines{"", "[DBG]   Copying table: first...", "[DBG]     Copying rows 1 to 3...", ""} +
      AskedToEnd(kSuccess);
  EXPECT_EQ(Lines(run.transcript.end() - 11, run.transcript.end()), expected);
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT * FROM big"),
            Rows(run.file("old.sdb"), "SELECT * FROM big"));
}

// A refused row does not end the copy: it goes on to the end, so that every
// refused row is named, and then takes everything back.
TEST(Conversion, ARefusedRowInTheThirdBatchLeavesToAsItWas) {
  // Row 2100 falls into the third batch, when two batches are already written. `first` holds a row
  // of its own that is deleted before the copy begins, so taking everything back has to restore
  // that table too.
  const std::string to_sql = R"sql(
    CREATE TABLE big (id INTEGER PRIMARY KEY, v CHECK (v <> 'row 2100'));
    CREATE TABLE first (v);
    INSERT INTO first VALUES ('of its own');
  )sql";
  std::string from_before;
  std::string to_before;
  const auto prepare = [&](const TempFolder& folder) {
    // Databases only returns a function; the second pair of parentheses runs it on this folder, so
    // that both files exist before they are read.
    Databases(kThousands, to_sql)(folder);
    from_before = ReadFile(folder / "old.sdb");
    to_before = ReadFile(folder / "new.sdb");
  };
  const Conversion run = Convert(prepare, "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 1);
  // The batches and `first` are listed as in a run that succeeds, because the refusal is reported
  // only at the end. The constraint is quoted as the schema writes it, with its inner quotes left
  // alone.
  const Lines expected =
      kThousandsCopy +
      Lines{"", "[DBG]   Copying table: first...", "[DBG]     Copying rows 1 to 3...", ""} +
      AskedToEnd(
          Failure("Something went wrong! (Database error)",
                  RefusedRow("Table 'big': 1 row refused by the CHECK constraint 'v <> 'row 2100''",
                             "rowid 2100")));
  // Without this check, a transcript that is too short would put the iterator below before its
  // beginning.
  ASSERT_GE(run.transcript.size(), expected.size());
  EXPECT_EQ(Lines(run.transcript.end() - static_cast<std::ptrdiff_t>(expected.size()),
                  run.transcript.end()),
            expected);
  // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a failure from printing two whole database
  // files. The files are compared byte for byte, which is stricter than comparing their rows.
  EXPECT_TRUE(ReadFile(run.file("old.sdb")) == from_before) << "FROM changed";
  EXPECT_TRUE(ReadFile(run.file("new.sdb")) == to_before) << "TO changed";
}

TEST(Conversion, CarriesEveryValueAndOddName) {
  // The columns have no declared type, so SQLite converts nothing on the way in, and the text '42'
  // stays distinct from the integer 42. The third table puts quotes, a keyword, a space and
  // parameter-like characters into names that the copy has to quote.
  const std::string schema = R"sql(
    CREATE TABLE alpha (v);
    CREATE TABLE Zeta (v);
    CREATE TABLE "it's ""odd"" #@$" ("select", "a b", "q'uote", "#@$");
  )sql";
  // The values sit at the edges of their types: both ends of the 64-bit integers, a negative zero,
  // an empty text next to an empty blob, a text with a zero byte in the middle (61 00 62) and one
  // that is not valid UTF-8 (C3 28 FF).
  const std::string values = R"sql(
    INSERT INTO alpha VALUES (1);
    INSERT INTO Zeta VALUES (2);
    INSERT INTO "it's ""odd"" #@$" VALUES
      (NULL, '', 9223372036854775807, -9223372036854775808),
      (0.1, 1.0 / 3, -0.0, 1e-300),
      ('O''Brien', 'it''s #1 @home $5 %s', CAST(X'610062' AS TEXT), CAST(X'C328FF' AS TEXT)),
      (X'00010200', X'', '42', 42);
  )sql";
  const Conversion run = Convert(Databases(schema + values, schema), "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 0);
  // Zeta comes before alpha because the names are ordered by their bytes, capitals first.
  EXPECT_EQ(Lines(run.transcript.end() - 12, run.transcript.end()),
            (Lines{
                "[DBG]   Copying table: Zeta...",
                "[DBG]     Copying rows 1 to 2...",
                "",
                "[DBG]   Copying table: alpha...",
                "[DBG]     Copying rows 1 to 2...",
                "",
                "[DBG]   Copying table: it's \"odd\" #@$...",
                "[DBG]     Copying rows 1 to 5...",
                "",
            }) + AskedToEnd(kSuccess));
  // The odd name appears here as SQL wants it, in double quotes with the inner ones doubled, while
  // the transcript above shows it bare.
  for (const char* table : {"alpha", "Zeta", R"("it's ""odd"" #@$")"}) {
    SCOPED_TRACE(table);
    const std::string select = std::string("SELECT * FROM ") + table;
    EXPECT_EQ(Rows(run.file("new.sdb"), select), Rows(run.file("old.sdb"), select));
  }
  // The first column holds NULL, 0.1, a text and a blob in its four rows, so this names one
  // storage class for each row and would show a value that arrived as another type.
  EXPECT_EQ(Rows(run.file("new.sdb"), R"(SELECT typeof("select") FROM "it's ""odd"" #@$")"),
            (Lines{"'null'", "'real'", "'text'", "'blob'"}));
}

TEST(Conversion, CopiesAFullTextTableThroughItself) {
  const std::string schema = "CREATE VIRTUAL TABLE notes USING fts5 (title, body);";
  const std::string values =
      "INSERT INTO notes VALUES ('raid', 'meet at the north gate'), ('trade', 'sell the gems');";
  const Conversion run = Convert(Databases(schema + values, schema), "old.sdb\nnew.sdb\n\n\n");
  EXPECT_EQ(run.status, 0);
  // The whole transcript is compared, so a shadow table of notes that was emptied or copied by
  // itself would show up as an extra line.
  const Lines expected =
      Choose("old.sdb", "new.sdb") + kOpening + kConfirm + Truncated({"notes"}) + kCopying +
      Lines{"[DBG]   Copying table: notes...", "[DBG]     Copying rows 1 to 3...", ""} +
      AskedToEnd(kSuccess);
  EXPECT_EQ(run.transcript, expected);
  // MATCH is answered from the full-text index, so a hit shows that the index was filled along
  // with the rows. Only the body of the 'raid' row contains "gate".
  EXPECT_EQ(Rows(run.file("new.sdb"), "SELECT title FROM notes WHERE notes MATCH 'gate'"),
            Lines{"'raid'"});
}

}  // namespace
