// The bash completion as bash runs it: the script sourced in a real bash, its
// function called with COMP_WORDS and COMP_CWORD as bash sets them (bash
// splits words at '=' too), and the tool's hidden --list-tables, which the
// completion asks for the table names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/files.h"
#include "tests/e2e/shell.h"
#include "tests/test_support.h"

namespace {

using e2e::RunShell;
using e2e::ShellQuoted;
using test_support::MakeDatabase;
using test_support::SplitLines;
using test_support::TempFolder;
using test_support::WriteFile;

// The path is built from the folder that holds the examples folder, so VARNOK_EXAMPLES_DIR must
// come without a slash at its end: parent_path() of "/src/examples" is "/src", but of
// "/src/examples/" it is "/src/examples".
const std::string kScript =
    std::filesystem::path(VARNOK_EXAMPLES_DIR).parent_path() / "completion/varnok-convert.bash";

using Words = std::vector<std::string>;

// What the completion offers for `words` (after the program's name) when the
// word at `current` (counted after the program's name too) is completed, in
// the order offered.
Words Offered(const TempFolder& folder, const Words& words, size_t current) {
  std::string script = "source " + ShellQuoted(kScript) + "\nCOMP_WORDS=(" +
                       ShellQuoted(VARNOK_CONVERTER_BINARY);
  for (const std::string& word : words) {
    // An empty word must stay an element of its own in COMP_WORDS, since it stands for a cursor
    // after a space; the quoting also keeps names with shell characters in one piece.
    script += " " + ShellQuoted(word);
  }
  // COMP_WORDS[0] is the program, hence the + 1: for {"old.sdb", ""} and `current` 1, COMP_CWORD
  // is 2 and points at the empty word.
  script += ")\nCOMP_CWORD=" + std::to_string(current + 1) +
            "\n_varnok_convert\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const e2e::ShellRun run = RunShell(script, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  // Whatever a completion writes to stderr lands in the middle of the line being typed, so it has
  // to stay silent even when it finds nothing to offer.
  EXPECT_EQ(run.err, "");
  Words offered = SplitLines(run.out);
  // printf runs its format once even for an empty COMPREPLY and prints a lone newline, so a single
  // empty line means that nothing was offered.
  if (offered == Words{""}) {
    offered.clear();
  }
  return offered;
}

// Strings compare byte by byte here, capitals before small letters, so expected lists must be
// written in that order: "GAME2.SQLITE" stands before "game.db".
Words Sorted(Words words) {
  std::sort(words.begin(), words.end());
  return words;
}

// FROM and TO with tables of their own, FTS5's shadow tables among them, and
// a file of each kind the completion tells apart.
void PrepareFolder(const TempFolder& folder) {
  // Only accounts is in both databases; the other names tell which one was read: items can only
  // come from FROM, inventory only from TO. "a.b" and "my table" are there for the quoting.
  MakeDatabase(folder / "old.sdb",
               "CREATE TABLE accounts (id); CREATE TABLE items (id); CREATE TABLE \"a.b\" (x);"
               "CREATE TABLE \"my table\" (x); CREATE VIRTUAL TABLE notes USING fts5(body);");
  MakeDatabase(folder / "new.sdb",
               "CREATE TABLE accounts (id); CREATE TABLE inventory (id); "
               "CREATE TABLE version (v);");
  // The capitals show that an ending counts in either case. notes.txt is in no expected list, and
  // sub/ has to be offered as a way into the folder.
  for (const char* file : {"game.db", "GAME2.SQLITE", "install.sql", "UPGRADE.SQL", "names.map",
                           "notes.txt", "sub/inner.sdb"}) {
    // For a file at the top this is the temporary folder itself, which exists already;
    // create_directories accepts that without an error.
    std::filesystem::create_directories(std::filesystem::path(folder / file).parent_path());
    WriteFile(folder / file, "");
  }
}

TEST(Completion, IsRegisteredForTheProgram) {
  TempFolder folder;
  const e2e::ShellRun run =
      RunShell("source " + ShellQuoted(kScript) + "\ncomplete -p varnok-convert\n", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "complete -F _varnok_convert varnok-convert\n");
}

// Every option of --help, and none that it does not show.
TEST(Completion, OffersTheOptionsOfTheHelp) {
  TempFolder folder;
  const e2e::ShellRun help = RunShell(ShellQuoted(VARNOK_CONVERTER_BINARY) + " --help\n", folder);
  ASSERT_EQ(help.status, 0);
  // The labels of the options' lines: "  -y, --yes", "      --map FILE".
  std::set<std::string> options;
  // The option is group 2. It must follow the start, a space or a comma, so the "-run" inside
  // "--dry-run" is not taken for an option.
  const std::regex option(R"((^|[ ,])(--[a-z-]+|-[a-zA-Z])\b)");
  for (const std::string& line : SplitLines(help.out)) {
    if (!line.starts_with("  -") && !line.starts_with("      --")) {
      continue;
    }
    // The label ends at the first two spaces after the first dash, so options mentioned in the
    // description do not count. A line without a description has no such gap: find gives npos and
    // the whole line is the label.
    const std::string label = line.substr(0, line.find("  ", line.find('-')));
    for (std::sregex_iterator it(label.begin(), label.end(), option), end; it != end; ++it) {
      options.insert((*it)[2]);
    }
  }
  // Stops with the help text in the message when its layout no longer fits the parsing above.
  ASSERT_GE(options.size(), 15u) << help.out;
  // The regex needs a letter or one more dash after "--", so the bare "--" that the completion
  // offers has to be added by hand.
  options.insert("--");
  const Words offered = Offered(folder, {"-"}, 0);
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), options);
  EXPECT_EQ(Sorted(Offered(folder, {"--re"}, 0)), (Words{"--rename-column", "--rename-table"}));
  EXPECT_EQ(Offered(folder, {"--dry"}, 0), Words{"--dry-run"});
}

TEST(Completion, OffersFilesByTheirPlaceOnTheCommandLine) {
  TempFolder folder;
  PrepareFolder(folder);
  const Words databases = {"GAME2.SQLITE", "game.db", "new.sdb", "old.sdb", "sub/"};
  const Words scripts = {"UPGRADE.SQL", "install.sql", "sub/"};
  struct Case {
    const char* name;
    Words words;
    size_t current;
    Words offered;  // sorted
  };
  // Paths are counted without options and their values. In "TO after options", "version" belongs
  // to --keep-table; counted as a path, it would make the empty word the third one and scripts
  // would be offered. In "--map=" the cursor stands on the "=" itself, which has to act as an
  // empty value.
  const Case cases[] = {
      {"FROM", {""}, 0, databases},
      {"TO", {"old.sdb", ""}, 1, databases},
      {"TO after options", {"-y", "--keep-table", "version", "old.sdb", "-n", ""}, 5, databases},
      {"INSTALL_SQL", {"old.sdb", "new.sdb", ""}, 2, scripts},
      {"nothing after INSTALL_SQL", {"old.sdb", "new.sdb", "install.sql", ""}, 3, {}},
      {"a beginning", {"o"}, 0, {"old.sdb"}},
      {"into a folder", {"sub/"}, 0, {"sub/inner.sdb"}},
      {"paths after --", {"--", "-y", ""}, 2, databases},
      {"--after-copy", {"old.sdb", "--after-copy", ""}, 2, scripts},
      {"--after-copy=", {"--after-copy", "=", ""}, 2, scripts},
      {"--after-copy=i", {"--after-copy", "=", "i"}, 2, {"install.sql"}},
      {"--map", {"--map", ""}, 1, {"names.map", "sub/"}},
      {"--map=", {"--map", "="}, 1, {"names.map", "sub/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sorted(Offered(folder, c.words, c.current)), c.offered);
  }
}

// The names come from the tool's own reading: FTS5's shadow tables are none,
// and a name is written as the command line wants it, then for the shell.
TEST(Completion, OffersTheTablesOfFromAndTo) {
  TempFolder folder;
  PrepareFolder(folder);
  const Words to_tables = {"accounts", "inventory", "version"};
  struct Case {
    const char* name;
    Words words;
    size_t current;
    Words offered;  // sorted
  };
  // The offer ends with what the user types next: "=" before NEW, "." before a column. A name is
  // quoted twice where needed: a.b becomes "a.b" in double quotes for the tool, then each quote
  // gets a backslash for the shell. With "--keep-table" in front, TO is found among the words
  // after the cursor.
  const Case cases[] = {
      {"--keep-table: TO's", {"old.sdb", "new.sdb", "--keep-table", ""}, 3, to_tables},
      {"--keep-table before the paths", {"--keep-table", "v", "old.sdb", "new.sdb"}, 1,
       {"version"}},
      {"--keep-table=", {"old.sdb", "new.sdb", "--keep-table", "="}, 3, to_tables},
      {"--keep-table=in", {"old.sdb", "new.sdb", "--keep-table", "=", "in"}, 4, {"inventory"}},
      {"--rename-table OLD: FROM's", {"old.sdb", "new.sdb", "--rename-table", "it"}, 3,
       {"items="}},
      {"--rename-table NEW: TO's",
       {"old.sdb", "new.sdb", "--rename-table", "items", "=", "in"},
       5,
       {"inventory"}},
      {"--rename-table=OLD=NEW",
       {"old.sdb", "new.sdb", "--rename-table", "=", "items", "=", ""},
       6,
       to_tables},
      {"--rename-column: FROM's", {"old.sdb", "new.sdb", "--rename-column", "m"}, 3,
       {"my\\ table."}},
      {"--set-column: TO's", {"old.sdb", "new.sdb", "--set-column", ""}, 3,
       {"accounts.", "inventory.", "version."}},
      {"names of FROM", {"old.sdb", "new.sdb", "--rename-table", ""}, 3,
       {"\\\"a.b\\\"=", "accounts=", "items=", "my\\ table=", "notes="}},
      {"no TO yet", {"old.sdb", "--keep-table", ""}, 2, {}},
      {"a TO that does not exist", {"old.sdb", "none.sdb", "--keep-table", ""}, 3, {}},
      {"a TO in PostgreSQL", {"old.sdb", "postgresql://db/app", "--keep-table", ""}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sorted(Offered(folder, c.words, c.current)), c.offered);
  }
  // SQLite by default creates a missing file when it opens it; a press of Tab must not leave one
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "none.sdb"));
}

// --list-tables: a name a line as the command line writes it, the tool's
// own schema reading, nothing of the file written.
TEST(ListTables, PrintsTheNamesAsTheCommandLineWritesThem) {
  TempFolder folder;
  // The table with a line break in its name and the one with an empty name are missing from the
  // expected output, which has room for one name a line; so are the index and the shadow tables of
  // notes.
  MakeDatabase(folder / "odd.sdb",
               "CREATE TABLE plain (x); CREATE TABLE \"a.b\" (x); CREATE TABLE \"say \"\"hi\"\"\" (x);"
               "CREATE TABLE \"k=v\" (x); CREATE TABLE \"two\nlines\" (x); CREATE TABLE \"\" (x);"
               "CREATE VIRTUAL TABLE notes USING fts5(body); CREATE INDEX i ON plain (x);");
  const e2e::FolderState before = e2e::StateOf(folder.path());
  const std::string binary = ShellQuoted(VARNOK_CONVERTER_BINARY);
  const e2e::ShellRun listed = RunShell(binary + " --list-tables odd.sdb\n", folder);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // The order is that of the bare names, not of their quoted forms: say "hi" comes after plain,
  // although its line starts with a quote.
  EXPECT_EQ(SplitLines(listed.out),
            (Words{"\"a.b\"", "\"k=v\"", "notes", "plain", "\"say \"\"hi\"\"\""}));
  const e2e::ShellRun same = RunShell(binary + " --list-tables=odd.sdb\n", folder);
  EXPECT_EQ(same.out, listed.out);
  // The script files of the shell runs are named here so that they do not count as changes; any
  // other new file, such as a journal, would.
  EXPECT_TRUE(e2e::SameState(before, e2e::StateOf(folder.path(), {".script.sh", ".script.out",
                                                                  ".script.err"})));

  const e2e::ShellRun missing = RunShell(binary + " --list-tables none.sdb\n", folder);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("varnok-convert: cannot list the tables of 'none.sdb': "))
      << missing.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "none.sdb"));
  WriteFile(folder / "text.sdb", "not a database, only text long enough to be read as one");
  const e2e::ShellRun not_a_database = RunShell(binary + " --list-tables text.sdb\n", folder);
  EXPECT_EQ(not_a_database.status, 1);
  EXPECT_EQ(not_a_database.out, "");

  // A mistake on the command line exits with 2, a file that cannot be read with 1 as above.
  const e2e::ShellRun no_file = RunShell(binary + " --list-tables\n", folder);
  EXPECT_EQ(no_file.status, 2);
  EXPECT_EQ(no_file.err,
            "varnok-convert: option '--list-tables' needs a value: FILE\n"
            "Try 'varnok-convert --help'.\n");
  // The help does not show the option, so OffersTheOptionsOfTheHelp also fails if the completion
  // ever offers it.
  const e2e::ShellRun help = RunShell(binary + " --help\n", folder);
  EXPECT_EQ(help.out.find("list-tables"), std::string::npos);
}

}  // namespace
