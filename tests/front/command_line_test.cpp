/*
 * Checks how arguments and map files are turned into a CommandLine, how mistakes are worded, and
 * what the help, version and manual page say. Tables of cases go through ParseCommandLine;
 * Describe flattens a result into one string, and a refusal arrives as a UsageError whose text is
 * compared in full. The map and script fixtures write real files into a temporary folder, since
 * maps are read while parsing and scripts are examined by CheckAfterCopyScripts. Read drives
 * ReadCommandLine, the layer that prints and picks the exit status, with both output streams
 * captured. The texts are checked against Options() and ExitStatuses().
 */
#include "front/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "front/manual_page.h"
#include "tests/test_support.h"

namespace {

using Arguments = std::vector<std::string>;
using test_support::CapturedStream;
using test_support::SplitLines;

// The command line as one comparable text, every field shown.
std::string Describe(const CommandLine& line) {
  // The order of the text is fixed by field and not by the arguments: switches, --list-tables,
  // paths, table renames, column renames, kept tables, set columns, scripts. So -qny reads "yes
  // dry-run quiet ". Inside one list the parser's order is kept, which lets a case check it. Every
  // piece ends in a blank, and an empty command line gives an empty text.
  std::string text;
  text += line.yes ? "yes " : "";
  text += line.dry_run ? "dry-run " : "";
  text += line.quiet ? "quiet " : "";
  text += line.quiet_twice ? "quiet-twice " : "";
  // The optional is tested before it is read. The angle brackets, here and below, make blanks at
  // either end of a value visible.
  text += line.list_tables ? "list-tables<" + *line.list_tables + "> " : "";
  for (const std::string& path : line.paths) {
    text += "path<" + path + "> ";
  }
  for (const TableRename& rename : line.table_renames) {
    // The last part is the option as it was typed, which later messages quote. For an option from
    // a map file it also carries the file and the line.
    text += "table<" + rename.from + "|" + rename.to + "|" + rename.option + "> ";
  }
  for (const ColumnRename& rename : line.column_renames) {
    text +=
        "column<" + rename.table + "|" + rename.from + "|" + rename.to + "|" + rename.option + "> ";
  }
  for (const KeptTable& kept : line.kept_tables) {
    text += "keep<" + kept.table + "|" + kept.option + "> ";
  }
  for (const ColumnSetting& setting : line.column_settings) {
    text += "set<" + setting.table + "|" + setting.column + "|" + setting.expression + "|" +
            setting.option + "> ";
  }
  for (const AfterCopyScript& script : line.after_copy) {
    text += "after<" + script.path + "|" + script.option + "> ";
  }
  return text;
}

// Runs of whitespace as one blank: wrapped text compared with its source.
std::string Collapsed(const std::string& text) {
  // Folds blanks and newlines; a tab stays. Leading blanks vanish because nothing has been
  // collected yet, while a trailing run leaves one blank: " a \n b " becomes "a b ".
  std::string collapsed;
  for (const char byte : text) {
    const bool blank = byte == ' ' || byte == '\n';
    if (!blank) {
      collapsed += byte;
    } else if (!collapsed.empty() && collapsed.back() != ' ') {
      collapsed += ' ';
    }
  }
  return collapsed;
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
  // The arguments as they follow the program's name, which is not part of the list.
  Arguments arguments;
  std::string expected;  // Describe() of the command line
};

// The expected text follows the field order of Describe, so a switch given last may be shown
// first. A third -q adds nothing to the second, and what follows --list-tables and its value is
// not looked at, which is why --nonsense raises no error there. In the quoted names a doubled
// double quote stands for one, so "c""d" is read as c"d.
const ParseCase kParseCases[] = {
    ParseCase{{}, ""},
    ParseCase{{"-y"}, "yes "},
    ParseCase{{"--yes", "--dry-run", "--quiet"}, "yes dry-run quiet "},
    // Short switches bundle, in any order.
    ParseCase{{"-qny"}, "yes dry-run quiet "},
    // Quiet twice, however it is spelled.
    ParseCase{{"-qq"}, "quiet quiet-twice "},
    ParseCase{{"-q", "-y", "--quiet"}, "yes quiet quiet-twice "},
    ParseCase{{"-qnq"}, "dry-run quiet quiet-twice "},
    ParseCase{{"-qqq"}, "quiet quiet-twice "},
    // The completion's --list-tables ends the reading, in either form.
    ParseCase{{"--list-tables", "a.sdb", "-y", "--nonsense"}, "list-tables<a.sdb> "},
    ParseCase{{"-y", "--list-tables=b c.sdb"}, "yes list-tables<b c.sdb> "},
    // Options and paths mix; the paths keep their order.
    ParseCase{{"old.sdb", "-y", "new.sdb", "--quiet", "install.sql"},
              "yes quiet path<old.sdb> path<new.sdb> path<install.sql> "},
    // "--" ends the options: what follows is a path, even "--help".
    ParseCase{{"-n", "--", "-y", "--help"}, "dry-run path<-y> path<--help> "},
    // A lone dash is a file name, as is anything with spaces or beyond ASCII.
    ParseCase{{"-", "my data/caf\xC3\xA9.sdb"}, "path<-> path<my data/caf\xC3\xA9.sdb> "},
    // Both spellings of a value; the option is kept as written.
    ParseCase{{"--rename-table", "items=inventory"},
              "table<items|inventory|--rename-table items=inventory> "},
    ParseCase{{"--rename-table=items=inventory"},
              "table<items|inventory|--rename-table=items=inventory> "},
    // A value may start with a dash: it is the option's value, not an option.
    ParseCase{{"--keep-table", "-y"}, "keep<-y|--keep-table -y> "},
    ParseCase{{"--rename-column", "accounts.email=contact"},
              "column<accounts|email|contact|--rename-column accounts.email=contact> "},
    // Quoted names hold '.', '=' and doubled double quotes.
    ParseCase{{"--rename-table", "\"a.b\"=\"c=d\""},
              "table<a.b|c=d|--rename-table \"a.b\"=\"c=d\"> "},
    ParseCase{{"--rename-column=\"t.x\".\"a=b\"=\"c\"\"d\""},
              "column<t.x|a=b|c\"d|--rename-column=\"t.x\".\"a=b\"=\"c\"\"d\"> "},
    ParseCase{{"--keep-table", "\"say \"\"hi\"\"\""},
              "keep<say \"hi\"|--keep-table \"say \"\"hi\"\"\"> "},
    // Any name may be quoted; bytes, blanks and case are kept as they are.
    ParseCase{{"--keep-table", "\"Version\""}, "keep<Version|--keep-table \"Version\"> "},
    ParseCase{{"--keep-table", " caf\xC3\xA9 "}, "keep< caf\xC3\xA9 |--keep-table  caf\xC3\xA9 > "},
    // The expression is everything after the first bare '=', as it is.
    ParseCase{{"--set-column", "archive.server_host='example.org'"},
              "set<archive|server_host|'example.org'|--set-column "
              "archive.server_host='example.org'> "},
    ParseCase{{"--set-column=b.uri=replace(url, 'a=b', \"x.y\")"},
              "set<b|uri|replace(url, 'a=b', \"x.y\")|--set-column=b.uri=replace(url, 'a=b', "
              "\"x.y\")> "},
    ParseCase{{"--set-column", "\"a.b\".\"c=d\"= 1 "},
              "set<a.b|c=d| 1 |--set-column \"a.b\".\"c=d\"= 1 > "},
    ParseCase{{"--after-copy", "fix.sql", "--after-copy=-odd name.sql"},
              "after<fix.sql|--after-copy fix.sql> after<-odd name.sql|--after-copy=-odd "
              "name.sql> "},
    // Repeated options all count, in their order.
    ParseCase{{"--rename-table", "a=b", "--keep-table", "v", "--rename-table", "c=d",
               "--keep-table", "w"},
              "table<a|b|--rename-table a=b> table<c|d|--rename-table c=d> "
              "keep<v|--keep-table v> keep<w|--keep-table w> "},
};

TEST(ParseCommandLine, ReadsTheArguments) {
  for (const ParseCase& test : kParseCases) {
    SCOPED_TRACE(testing::PrintToString(test.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(test.arguments);
    // Each case is an ordinary run as far as the request goes, the empty list and --list-tables
    // included; the latter is told apart by its field in the command line.
    EXPECT_EQ(parsed.request, Request::kRun);
    EXPECT_EQ(Describe(parsed.command_line), test.expected);
  }
}

struct ErrorCase {
  Arguments arguments;
  // The bare text of the exception. The program's name in front and the hint to --help after it
  // are added by ReadCommandLine.
  std::string message;
};

// A message about a value quotes the option in the spelling used, with a blank or with '='. An
// unknown option is named without its value, and in a bundle such as -yx the unknown letter alone
// is named. In a="b"" the last two quotes are read as one literal quote, so the name is left
// without a closing one. For --rename-column, t=a trips over the '=' because a '.' has to come
// first, while t.a merely ends too early.
const ErrorCase kErrorCases[] = {
    ErrorCase{{"--frobnicate"}, "unknown option '--frobnicate'"},
    ErrorCase{{"--frobnicate=1"}, "unknown option '--frobnicate'"},
    // No abbreviations: a prefix of a long option is not that option.
    ErrorCase{{"--ye"}, "unknown option '--ye'"},
    ErrorCase{{"--rename"}, "unknown option '--rename'"},
    ErrorCase{{"-x"}, "unknown option '-x'"},
    ErrorCase{{"-yx"}, "unknown option '-x'"},
    ErrorCase{{"--yes=no"}, "option '--yes' takes no value"},
    ErrorCase{{"--rename-table"}, "option '--rename-table' needs a value: OLD=NEW"},
    ErrorCase{{"-y", "--rename-column"}, "option '--rename-column' needs a value: TABLE.OLD=NEW"},
    ErrorCase{{"--keep-table"}, "option '--keep-table' needs a value: NAME"},
    ErrorCase{{"a", "b", "c", "d"},
              "too many paths: 'd' would be a fourth (FROM, TO and INSTALL_SQL at most)"},
    ErrorCase{{"a", ""}, "an empty path"},
    ErrorCase{{"--rename-table", "items"}, "'--rename-table items': expected OLD=NEW"},
    ErrorCase{{"--rename-table=items"}, "'--rename-table=items': expected OLD=NEW"},
    ErrorCase{{"--rename-table", "=x"}, "'--rename-table =x': empty name"},
    ErrorCase{{"--rename-table", "x="}, "'--rename-table x=': empty name"},
    ErrorCase{{"--rename-table", "\"\"=x"}, "'--rename-table \"\"=x': empty name"},
    ErrorCase{{"--rename-table", "\"a=b"}, "'--rename-table \"a=b': unbalanced double quote"},
    ErrorCase{{"--rename-table", "a=\"b\"\""},
              "'--rename-table a=\"b\"\"': unbalanced double quote"},
    ErrorCase{{"--rename-table", "a.b=c"},
              "'--rename-table a.b=c': unexpected '.' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--rename-table", "a=b=c"},
              "'--rename-table a=b=c': unexpected '=' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--rename-table", "\"a\"x=b"},
              "'--rename-table \"a\"x=b': unexpected 'x' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--rename-column", "t.a"}, "'--rename-column t.a': expected TABLE.OLD=NEW"},
    ErrorCase{{"--rename-column", "t=a"},
              "'--rename-column t=a': unexpected '=' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--rename-column", "a.b.c=d"},
              "'--rename-column a.b.c=d': unexpected '.' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--rename-column", "t.\"a\"=\""},
              "'--rename-column t.\"a\"=\"': unbalanced double quote"},
    ErrorCase{{"--keep-table", ""}, "'--keep-table ': empty name"},
    ErrorCase{{"--keep-table", "main.version"},
              "'--keep-table main.version': unexpected '.' (a name holding '.', '=' or "
              "'\"' is written in double quotes)"},
    ErrorCase{{"--keep-table", "say\"hi"},
              "'--keep-table say\"hi': unexpected '\"' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--set-column"}, "option '--set-column' needs a value: TABLE.COLUMN=EXPRESSION"},
    ErrorCase{{"--set-column", "t.c"}, "'--set-column t.c': expected TABLE.COLUMN=EXPRESSION"},
    ErrorCase{{"--set-column", "t=1"},
              "'--set-column t=1': unexpected '=' (a name holding '.', '=' or '\"' "
              "is written in double quotes)"},
    ErrorCase{{"--set-column", "t.c="}, "'--set-column t.c=': empty expression"},
    ErrorCase{{"--set-column", "t.c=  "}, "'--set-column t.c=  ': empty expression"},
    ErrorCase{{"--set-column", ".c=1"}, "'--set-column .c=1': empty name"},
    ErrorCase{{"--after-copy"}, "option '--after-copy' needs a value: SCRIPT"},
    ErrorCase{{"--after-copy="}, "'--after-copy=': an empty path"},
    ErrorCase{{"--map"}, "option '--map' needs a value: FILE"},
    ErrorCase{{"--map", "/nonexistent/up.map"},
              "cannot read map file '/nonexistent/up.map': No such file or directory"},
    // Read from left to right: a mistake before --help is reported.
    ErrorCase{{"--bogus", "--help"}, "unknown option '--bogus'"},
};

TEST(ParseCommandLine, NamesWhatIsWrong) {
  for (const ErrorCase& test : kErrorCases) {
    SCOPED_TRACE(testing::PrintToString(test.arguments));
    try {
      ParseCommandLine(test.arguments);
      // Reached when the parser throws nothing; without it a list that is wrongly accepted would
      // pass the test in silence.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), test.message);
    }
  }
}

// Pairs arguments with the request they lead to; the command line itself is left out, since help
// and version end the reading before it is complete.
struct RequestCase {
  Arguments arguments;
  Request request;
};

// The first request met from left to right wins, so -V before --help asks for the version. -yh
// shows that a letter inside a bundle counts as well, and after "--" the word --help is a path,
// which leaves an ordinary run.
const RequestCase kRequestCases[] = {
    RequestCase{{"--help"}, Request::kHelp},
    RequestCase{{"-h"}, Request::kHelp},
    RequestCase{{"--version"}, Request::kVersion},
    RequestCase{{"-V"}, Request::kVersion},
    RequestCase{{"-yh"}, Request::kHelp},
    RequestCase{{"old.sdb", "-V"}, Request::kVersion},
    // What follows the first of them is not read at all.
    RequestCase{{"--help", "--bogus", "a", "b", "c", "d"}, Request::kHelp},
    RequestCase{{"-V", "--help"}, Request::kVersion},
    RequestCase{{"--", "--help"}, Request::kRun},
};

TEST(ParseCommandLine, HelpAndVersionEndTheReading) {
  for (const RequestCase& test : kRequestCases) {
    SCOPED_TRACE(testing::PrintToString(test.arguments));
    EXPECT_EQ(ParseCommandLine(test.arguments).request, test.request);
  }
}

// ---------------------------------------------------------------- map files

class MapFileTest : public ::testing::Test {
 protected:
  // Writes the text under the temporary folder and returns the full path, which the tests need
  // both as an argument and inside expected messages. Parent folders are made first, so a name
  // such as app/up.map works, and folders that exist already are no error. The script tests use it
  // for SQL files too.
  std::string Map(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((std::filesystem::path(folder_ / name)).parent_path());
    test_support::WriteFile(folder_ / name, text);
    return folder_ / name;
  }
  // Turns the outcome into a text, so that a wrongly accepted list shows up as a plain mismatch
  // against the expected message.
  std::string Error(const Arguments& arguments) {
    try {
      ParseCommandLine(arguments);
    } catch (const UsageError& error) {
      return error.what();
    }
    return "<accepted>";
  }

  // googletest builds a new fixture object for each test, so no test sees the files of another.
  test_support::TempFolder folder_;
};

TEST_F(MapFileTest, ReadsOneOptionALineVerbatimBeforeTheCommandLines) {
  const std::string map = Map("app/up.map",
                              "# Upgrade 15 to 16.\n"
                              "\n"
                              "   \t\n"
                              "  # an indented comment\n"
                              "--rename-table items=inventory\r\n"
                              "--set-column archive.server_host='localhost'  \n"
                              "--set-column b.uri=replace(url, \"it's\", '\\n')\n"
                              "--keep-table version\n"
                              "--after-copy steps/ids.sql\n"
                              "--after-copy /abs/last.sql\n");
  // The parser appends this to an option's text, so that a later message can lead the operator
  // back to the line in the map.
  const std::string where = " (map file '" + map + "', line ";
  // --map stands between two other options here, yet in each list the map's entries come before
  // the command line's: version before t, and both of the map's scripts before mine.sql.
  const ParsedCommandLine parsed =
      ParseCommandLine({"--after-copy", "mine.sql", "--map", map, "--keep-table", "t", "-y"});
  // A relative script path is joined to the folder of the map, so steps/ids.sql becomes
  // app/steps/ids.sql under the temporary folder, and an absolute one stays as it is. The option's
  // text keeps the path as it was written in either case.
  EXPECT_EQ(
      Describe(parsed.command_line),
      "yes table<items|inventory|--rename-table items=inventory" + where +
          "5)> keep<version|"
          "--keep-table version" +
          where +
          "8)> keep<t|--keep-table t> "
          "set<archive|server_host|'localhost'  |--set-column archive.server_host='localhost'  " +
          where +
          "6)> set<b|uri|replace(url, \"it's\", '\\n')|--set-column b.uri=replace(url, "
          "\"it's\", '\\n')" +
          where + "7)> after<" + folder_ / "app/steps/ids.sql" + "|--after-copy steps/ids.sql" +
          where +
          "9)> after</abs/last.sql|--after-copy "
          "/abs/last.sql" +
          where + "10)> after<mine.sql|--after-copy mine.sql> ");
}

TEST_F(MapFileTest, ABadLineNamesTheFileAndTheLine) {
  // Switches such as --yes and --dry-run are refused in a map, and so is --map, so maps do not
  // nest. An option with nothing but a blank or a bare '=' after it counts as having no value. The
  // remaining errors are worded as on the command line, behind the place in the file.
  const struct {
    const char* line;
    std::string error;  // after "map file '<map>', line 3: "
  } cases[] = {
      {"--frobnicate x", "'--frobnicate' is not an option of a map file"},
      {"set-column t.c=1", "'set-column' is not an option of a map file"},
      {"--yes", "'--yes' is not an option of a map file"},
      {"--dry-run", "'--dry-run' is not an option of a map file"},
      {"--map other.map", "'--map' is not an option of a map file"},
      {"--yes=1", "'--yes' is not an option of a map file"},
      {"--set-column=", "option '--set-column' needs a value: TABLE.COLUMN=EXPRESSION"},
      {"--set-column", "option '--set-column' needs a value: TABLE.COLUMN=EXPRESSION"},
      {"--keep-table ", "option '--keep-table' needs a value: NAME"},
      {"--set-column t.c", "'--set-column t.c': expected TABLE.COLUMN=EXPRESSION"},
      {"--rename-table a.b=c",
       "'--rename-table a.b=c': unexpected '.' (a name holding '.', '=' or '\"' is written in "
       "double quotes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string map = Map("bad.map", "# fine\n--keep-table v\n" + std::string(c.line) + "\n");
    EXPECT_EQ(Error({"--map", map}), "map file '" + map + "', line 3: " + c.error);
  }
}

// A map line may be written as on the command line, the value after '=';
// and an editor's byte-order mark before the first line is no part of it.
TEST_F(MapFileTest, AnOptionWrittenWithEqualsAndAByteOrderMarkAreRead) {
  const std::string map = Map("eq.map",
                              "\xEF\xBB\xBF--rename-table=players=users\n"
                              "--set-column=users.level=1 + 1\n"
                              "--keep-table\tversion\n");
  const std::string where = " (map file '" + map + "', line ";
  // The line numbers read 1, 3, 2 because Describe puts kept tables ahead of set columns. The tab
  // is still there in the option's text, which is kept as written.
  EXPECT_EQ(Describe(ParseCommandLine({"--map", map}).command_line),
            "table<players|users|--rename-table=players=users" + where +
                "1)> keep<version|--keep-table\tversion" + where +
                "3)> set<users|level|1 + 1|--set-column=users.level=1 + 1" + where + "2)> ");
}

TEST_F(MapFileTest, HelpIsAnsweredWithoutReadingTheMaps) {
  // The same kind of path is an error in kErrorCases. Here it goes unnoticed, so maps have to be
  // opened after the whole command line has been read and not at the moment --map is met.
  EXPECT_EQ(ParseCommandLine({"--map", "/nonexistent.map", "--help"}).request, Request::kHelp);
}

TEST(ParseName, UnquotesExactly) {
  // A name without quotes passes through. In the case of four quotes the outer two enclose a
  // doubled one, which leaves a single quote as the name, and text after the closing quote is
  // refused.
  EXPECT_EQ(ParseName("plain", "--x"), "plain");
  EXPECT_EQ(ParseName("\"a.b\"", "--x"), "a.b");
  EXPECT_EQ(ParseName("\"\"\"\"", "--x"), "\"");
  EXPECT_THROW(ParseName("\"a\"b", "--x"), UsageError);
}

// ---------------------------------------------------------------- texts

struct WrapCase {
  std::string text;
  // The longest line allowed, with the indent counted in: "  aa bb" has 7 characters, so it fits a
  // width of 7 and is split at 6.
  size_t width;
  // Blanks put in front of each line, the first one too.
  size_t indent;
  std::vector<std::string> lines;
};

// An empty text gives no line at all instead of one empty line. "one two" is 7 characters long and
// stays whole at width 7, while at 6 every word goes on its own line. A word is not cut:
// "overlong" keeps its 8 characters at width 4.
const WrapCase kWrapCases[] = {
    WrapCase{"", 10, 0, {}},
    WrapCase{"one two three", 20, 0, {"one two three"}},
    // A line may be exactly the width.
    WrapCase{"one two three", 7, 0, {"one two", "three"}},
    WrapCase{"one two three", 6, 0, {"one", "two", "three"}},
    WrapCase{"aa bb cc", 6, 2, {"  aa", "  bb", "  cc"}},
    WrapCase{"aa bb cc", 7, 2, {"  aa bb", "  cc"}},
    // A word longer than the width stands alone.
    WrapCase{"a overlong b", 4, 0, {"a", "overlong", "b"}},
};

TEST(WrapText, BreaksAtBlanks) {
  for (const WrapCase& test : kWrapCases) {
    SCOPED_TRACE(test.text + " in " + std::to_string(test.width));
    EXPECT_EQ(WrapText(test.text, test.width, test.indent), test.lines);
  }
}

TEST(HelpText, StartsWithTheUsageAndStaysUnder80Columns) {
  const std::vector<std::string> lines = SplitLines(HelpText());
  // Stops the test here when the text is empty, because front() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Usage: varnok-convert [OPTION]... [FROM [TO [INSTALL_SQL]]]");
  for (const std::string& line : lines) {
    // At most 79 bytes a line, so that an 80-column terminal does not wrap it.
    EXPECT_LT(line.size(), 80u) << line;
  }
}

TEST(HelpText, ShowsEveryOptionWithItsMeaning) {
  const std::string help = HelpText();
  // The help wraps the meanings over several lines, so they are searched for in a copy with the
  // breaks folded away. The labels are searched for in the text as printed, where their layout
  // matters.
  const std::string collapsed = Collapsed(help);
  for (const OptionInfo& option : Options()) {
    // Builds the label the help should show, with the short name in front if there is one and the
    // name of the value behind if the option takes one, as in --rename-table OLD=NEW. '\0' and
    // nullptr mark an option without them.
    std::string label = std::string("--") + option.long_name;
    if (option.short_name != '\0') {
      label = std::string("-") + option.short_name + ", " + label;
    }
    if (option.value_name != nullptr) {
      label += std::string(" ") + option.value_name;
    }
    // The meaning follows on the label's line or, for a long label, on the next.
    EXPECT_TRUE(help.find("  " + label + "  ") != std::string::npos ||
                help.find("  " + label + "\n") != std::string::npos)
        << label;
    // The meaning is collapsed as well, so that both sides are compared with the same spacing.
    EXPECT_NE(collapsed.find(Collapsed(option.meaning)), std::string::npos) << option.meaning;
  }
  // What the options promise, in the words an operator looks for.
  for (const char* promise : {"reads nothing from standard input", "byte-identical",
                              "warnings and errors are still shown", "Repeatable"}) {
    EXPECT_NE(collapsed.find(promise), std::string::npos) << promise;
  }
}

TEST(HelpText, ListsTheExitStatuses) {
  const std::vector<std::string> lines = SplitLines(HelpText());
  for (const char* expected : {"  0    converted, or the dry run succeeded",
                               "  1    the conversion failed or was cancelled",
                               "  2    usage error: an unknown option, a missing or malformed",
                               "  130  interrupted (Ctrl-C)"}) {
    bool found = false;
    for (const std::string& line : lines) {
      // Compares the beginning of a line, since the meaning of a status may go on or wrap after
      // the words given here.
      found = found || line.starts_with(expected);
    }
    EXPECT_TRUE(found) << expected;
  }
}

TEST(VersionText, IsTheNameAndVersion) {
  EXPECT_EQ(VersionText(), "varnok-convert 1.0\n");
}

// ---------------------------------------------------------------- ReadCommandLine

struct Outcome {
  // Empty when the run should go ahead; otherwise the status the program should exit with.
  // Comparing it with 0 therefore fails for a run that would have continued.
  std::optional<int> status;
  std::string out;
  std::string err;
  // Starts out empty and is handed to ReadCommandLine to fill, so a test can also see that a
  // refused command line leaves no paths in it.
  CommandLine command_line;
};

// Calls ReadCommandLine with an argv like the one main receives. The list is taken by value
// because argv needs pointers to writable characters, and these point into the strings of this
// copy, which lives until the call is over.
Outcome Read(Arguments arguments) {
  // The program's name has to go in before the pointers are collected: inserting moves the strings
  // and may reallocate the vector, which would leave earlier pointers dangling.
  arguments.insert(arguments.begin(), "varnok-convert");
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  // argv ends with a null pointer, as the language promises to main; the count passed below does
  // not include it.
  argv.push_back(nullptr);
  Outcome outcome;
  // Descriptors 1 and 2 are standard output and standard error. Both are captured before the call
  // and released after it, so the two texts hold what this call printed.
  CapturedStream out(1);
  CapturedStream err(2);
  outcome.status =
      ReadCommandLine(static_cast<int>(arguments.size()), argv.data(), outcome.command_line);
  outcome.out = out.Release();
  outcome.err = err.Release();
  return outcome;
}

TEST(ReadCommandLine, PrintsTheHelpToStandardOutput) {
  // -y comes first and would ask for a run, but the request for help decides the outcome, and
  // nothing goes to standard error.
  const Outcome outcome = Read({"-y", "--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, HelpText());
  EXPECT_EQ(outcome.err, "");
}

TEST(ReadCommandLine, PrintsTheVersionToStandardOutput) {
  const Outcome outcome = Read({"-V"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "varnok-convert 1.0\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(ReadCommandLine, ReportsAUsageErrorInTwoLinesOnStandardError) {
  const Outcome outcome = Read({"old.sdb", "--keep-table"});
  EXPECT_EQ(outcome.status, kExitUsage);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "varnok-convert: option '--keep-table' needs a value: NAME\n"
            "Try 'varnok-convert --help'.\n");
  // old.sdb had been read before the mistake was met, so an empty list shows that the caller's
  // command line is not filled halfway.
  EXPECT_TRUE(outcome.command_line.paths.empty());
}

TEST(ReadCommandLine, KeepsAUsageErrorOnOneLine) {
  // The path holds a newline, a tab and an escape character. Printed raw they would break the line
  // or reach the terminal as a control sequence, so the message shows them as \n, \t and \x1B.
  const Outcome outcome = Read({"a", "b", "c", "new\nline\ttab\x1B"});
  EXPECT_EQ(outcome.status, kExitUsage);
  EXPECT_EQ(outcome.err,
            "varnok-convert: too many paths: 'new\\nline\\ttab\\x1B' would be a fourth "
            "(FROM, TO and INSTALL_SQL at most)\n"
            "Try 'varnok-convert --help'.\n");
}

TEST(ReadCommandLine, FillsTheCommandLineOfARun) {
  const Outcome outcome = Read({"-yq", "old.sdb", "new.sdb", "--rename-table", "a=b"});
  // No status and no output: the caller is to go on with the conversion, using the command line
  // checked below.
  EXPECT_EQ(outcome.status, std::nullopt);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Describe(outcome.command_line),
            "yes quiet path<old.sdb> path<new.sdb> table<a|b|--rename-table a=b> ");
}

// ---------------------------------------------------------------- manual page

struct RoffCase {
  std::string text;
  std::string roff;
};

// ---------------------------------------------------------------- after-copy scripts

class AfterCopyScriptTest : public MapFileTest {
 protected:
  // What CheckAfterCopyScripts says of the parsed arguments.
  std::string Refusal(const Arguments& arguments) {
    // Parsing is inside the try as well, so a mistake in the arguments or in a map would be
    // returned in the same way as a refused script, and the expected text tells which of them it
    // was.
    try {
      CheckAfterCopyScripts(ParseCommandLine(arguments).command_line);
    } catch (const UsageError& error) {
      return error.what();
    }
    return "<accepted>";
  }
};

TEST_F(AfterCopyScriptTest, OnlyARegularFileThatCanBeOpenedIsAScript) {
  // Map is used here simply to write a file; the content does not matter, since the check looks at
  // the file and runs nothing.
  const std::string script = Map("fix.sql", "UPDATE t SET a = 1;");
  std::filesystem::create_directory(folder_ / "steps");
  // An ordinary open of a FIFO for reading waits until somebody opens it for writing, so a check
  // that did this would hang here. The ASSERT makes sure the FIFO exists, as the case below would
  // otherwise meet the error for an absent file.
  ASSERT_EQ(mkfifo((folder_ / "fifo.sql").c_str(), 0600), 0);
  const std::string folder = folder_ / "steps";
  const std::string fifo = folder_ / "fifo.sql";
  const std::string missing = folder_ / "missing.sql";
  // The same script may be given twice, and a run without scripts has nothing to refuse. The
  // option is quoted as typed, with a blank or '=', while the path in the second half of the
  // message is the one that was tried.
  const struct {
    Arguments arguments;
    std::string refusal;
  } cases[] = {
      {{"--after-copy", script, "--after-copy=" + script}, "<accepted>"},
      {{}, "<accepted>"},
      {{"--after-copy", missing},
       "--after-copy " + missing + ": cannot read '" + missing + "': No such file or directory"},
      {{"--after-copy=" + folder},
       "--after-copy=" + folder + ": cannot read '" + folder + "': it is a folder"},
      {{"--after-copy", fifo},
       "--after-copy " + fifo + ": cannot read '" + fifo + "': it is not a regular file"},
      {{"--after-copy", "/dev/null"},
       "--after-copy /dev/null: cannot read '/dev/null': it is not a regular file"},
      // The first that fails, in the order the scripts would run.
      {{"--after-copy", script, "--after-copy", folder, "--after-copy", missing},
       "--after-copy " + folder + ": cannot read '" + folder + "': it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(Refusal(c.arguments), c.refusal);
  }
}

// A map's script is checked where the map's folder puts it, and named by
// its line; the maps' scripts run first, so they are checked first.
TEST_F(AfterCopyScriptTest, AMapsScriptIsCheckedRelativeToTheMap) {
  Map("app/steps/ids.sql", "UPDATE t SET a = 1;");
  // A folder where the bad map expects a script, so the refusal can show the path as joined to the
  // map's folder.
  std::filesystem::create_directory(folder_ / "app/steps/old");
  const std::string good = Map("app/good.map", "--after-copy steps/ids.sql\n");
  const std::string bad = Map("app/bad.map", "# steps\n--after-copy steps/old\n");
  EXPECT_EQ(Refusal({"--map", good}), "<accepted>");
  const std::string folder = folder_ / "app/steps/old";
  // none.sql does not exist and comes first among the arguments, yet the refusal is about
  // steps/old: the good map's script passes, the bad map's fails, and the command line's own
  // script is not reached.
  EXPECT_EQ(Refusal({"--after-copy", folder_ / "none.sql", "--map", good, "--map", bad}),
            "--after-copy steps/old (map file '" + bad + "', line 2): cannot read '" + folder +
                "': it is a folder");
}

TEST_F(AfterCopyScriptTest, ReadCommandLineRefusesARunWhoseScriptCannotBeRead) {
  const std::string folder = folder_.path();
  // The option comes from the command line, so the message has no map file and line in it. The
  // check sits between parsing and running, which is why the same option together with --help
  // still gives status 0 below.
  const Outcome outcome = Read({"-y", "--after-copy", folder, "old.sdb", "new.sdb"});
  EXPECT_EQ(outcome.status, kExitUsage);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "varnok-convert: --after-copy " + folder + ": cannot read '" + folder +
                             "': it is a folder\nTry 'varnok-convert --help'.\n");
  // Help is still answered.
  EXPECT_EQ(Read({"--after-copy", folder, "--help"}).status, 0);
}

// A hyphen becomes \- and a backslash becomes \e. A dot or an apostrophe at the start of a line
// would be taken for a roff request, so the zero-width \& goes in front of it. That holds after
// every newline, not just at the start of the text, while in "it's a.b" both are inside the line
// and stay as they are.
const RoffCase kRoffCases[] = {
    RoffCase{"plain text.", "plain text."},
    RoffCase{"--dry-run", "\\-\\-dry\\-run"},
    RoffCase{"a\\b", "a\\eb"},
    RoffCase{".SH x", "\\&.SH x"},
    RoffCase{"'x", "\\&'x"},
    RoffCase{"a\n.b\n'c", "a\n\\&.b\n\\&'c"},
    RoffCase{"it's a.b", "it's a.b"},
};

TEST(RoffText, EscapesWhatRoffWouldRead) {
  for (const RoffCase& test : kRoffCases) {
    EXPECT_EQ(RoffText(test.text), test.roff) << test.text;
  }
}

TEST(ManualPage, HasTheSectionsAndEveryOptionAndStatus) {
  const std::string page = ManualPage();
  // The name is escaped in the title line too, and the 1 after it is the manual's section for user
  // commands.
  EXPECT_TRUE(page.starts_with(".TH VARNOK\\-CONVERT 1 "));
  for (const char* section :
       {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n", ".SH EXIT STATUS\n",
        ".SH ENVIRONMENT\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  for (const OptionInfo& option : Options()) {
    // The name and the meaning are searched for in their escaped form, because the page spells
    // --dry-run as \-\-dry\-run. No folding of line breaks is needed here: the page leaves
    // wrapping to roff and keeps each meaning in one piece.
    EXPECT_NE(page.find(RoffText(std::string("--") + option.long_name)), std::string::npos);
    EXPECT_NE(page.find(RoffText(option.meaning)), std::string::npos) << option.meaning;
  }
  for (const ExitStatusInfo& exit_status : ExitStatuses()) {
    // The status has to stand in bold on a line of its own with its meaning on the very next line,
    // so a number found elsewhere on the page does not count.
    EXPECT_NE(page.find(".B " + std::to_string(exit_status.status) + "\n" +
                        RoffText(exit_status.meaning) + "\n"),
              std::string::npos)
        << exit_status.meaning;
  }
  for (const char* variable : {".B NO_COLOR\n", ".B TERM\n"}) {
    EXPECT_NE(page.find(variable), std::string::npos) << variable;
  }
}

}  // namespace
