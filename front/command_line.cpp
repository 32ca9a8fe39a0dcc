/*
 * Turns the program's arguments into a CommandLine and writes the help and version texts, both
 * from one table of options. ReadCommandLine is the way in: it has ParseCommandLine walk the
 * arguments, and each option found, long or short, ends in Apply, which fills the result. Map
 * files are read after the whole command line, through the same Apply, and their entries are put
 * before the command line's. Whatever does not fit is thrown as a UsageError, which
 * ReadCommandLine turns into one message on standard error and the usage exit status.
 */
#include "front/command_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "database/script_file.h"

namespace {

// The parser and the help text both read this table, in this order. A null value name makes an
// option a switch, and '\0' means it has no short letter. A new entry also needs a branch in
// Apply, or it would be accepted and do nothing. An option with a short letter has to be a switch,
// because ReadShortOptions hands Apply an empty value.
constexpr std::array<OptionInfo, 11> kOptions = {{
    {'y', "yes", nullptr,
     "Answer the confirmation, whose line is still printed, and the closing wait, "
     "whose line is not. With FROM and TO given (and "
     "INSTALL_SQL, when TO has no tables) the run reads nothing from standard input, "
     "so it suits a deployment script or cron."},
    {'n', "dry-run", nullptr,
     "Go through everything up to the confirmation as usual, then run the conversion "
     "into a temporary copy beside TO and report what a real run would. TO and FROM "
     "are left byte-identical; a TO that did not exist is not created."},
    {'q', "quiet", nullptr,
     "Print nothing on standard output but what is still asked: the prompt of a path "
     "not given and, without --yes, the confirmation and the closing wait; warnings and "
     "errors are still shown, on standard error. Given twice (-qq), the warnings are held "
     "back and shown, all of them and before the error, only when the run fails, so that "
     "a run that succeeds prints nothing at all: what it warned about is hidden then, and "
     "--dry-run shows it. Once the run asks anything, the warnings held so far are shown "
     "and the rest as usual."},
    {'\0', "rename-table", "OLD=NEW",
     "Carry the rows of FROM table OLD into TO table NEW, by the rules of a table "
     "of the same name. Repeatable."},
    {'\0', "rename-column", "TABLE.OLD=NEW",
     "In the copy of FROM table TABLE, carry column OLD into TO column NEW. "
     "Repeatable."},
    {'\0', "keep-table", "NAME",
     "TO table NAME keeps the rows it has: it is not emptied and receives nothing "
     "from FROM. Repeatable."},
    {'\0', "set-column", "TABLE.COLUMN=EXPRESSION",
     "TO column COLUMN of TO table TABLE receives, for each FROM row that fills TABLE, the "
     "value of the SQL expression EXPRESSION evaluated on that row: it may name the FROM "
     "table's columns and use any SQLite function but load_extension() and fts3_tokenizer(). "
     "It takes the place of the column carried by name, if any. Checked against FROM before "
     "anything is deleted, and evaluated on FROM's read-only connection. Repeatable; one "
     "TABLE.COLUMN only once."},
    {'\0', "after-copy", "SCRIPT",
     "Run the SQL script SCRIPT on TO after every row and counter has been copied, inside the "
     "same transaction, before the indexes are rebuilt and the commit: the data step of an "
     "upgrade. A failing statement is reported with the script's path and line and leaves TO "
     "as it was before the run. SCRIPT must be a regular file that can be read, which is "
     "checked before anything opens. Repeatable, run in order."},
    {'\0', "map", "FILE",
     "Read options from FILE, one a line: the long option, a blank and its value as the rest "
     "of the line, verbatim (no shell quoting). Blank lines and lines starting with '#' are "
     "skipped; a path is relative to FILE's folder; only --rename-table, --rename-column, "
     "--keep-table, --set-column and --after-copy may stand there. The command line's options "
     "apply after the file's."},
    {'h', "help", nullptr, "Print the usage, the options and the exit statuses, and exit."},
    {'V', "version", nullptr, "Print the program name and version, and exit."},
}};

// HelpText prints these in the order they stand here.
constexpr std::array<ExitStatusInfo, 4> kExitStatuses = {{
    {kExitConverted, "converted, or the dry run succeeded"},
    {kExitFailed, "the conversion failed or was cancelled"},
    {kExitUsage,
     "usage error: an unknown option, a missing or malformed value, a bad line of a map "
     "file, too many paths, an after-copy script that cannot be read, or a rename, kept table, "
     "set column or expression that does not fit the schemas"},
    {kExitInterrupted, "interrupted (Ctrl-C)"},
}};

// Each element is one paragraph, and WrapText breaks its lines, so the places where the literals
// are split here do not show in the output.
constexpr std::array<const char*, 2> kDescription = {{
    "Carries the rows of the SQLite database FROM into the database TO, whose schema "
    "may be newer. When TO has no tables, the SQL script INSTALL_SQL creates them. "
    "The report before the confirmation names the tables and columns of FROM that TO "
    "lacks and the rows of TO that will be deleted, and a conversion that cannot "
    "succeed stops there; after the confirmation TO is emptied and every row that has "
    "a place in it is copied. FROM is only read.",
    "Each path given answers its prompt of the dialogue and is checked as a typed "
    "answer would be; the prompts not answered are asked as usual. INSTALL_SQL is "
    "used only when TO has no tables. Without arguments the tool asks for everything. "
    "TO may also be a PostgreSQL database named by a libpq connection URI "
    "(postgresql://user@host:5432/appdb): its tables are those of the connection's "
    "current schema, INSTALL_SQL is then a PostgreSQL script (a schema dump will do) "
    "that commits with the conversion, and a password is taken from libpq's usual "
    "sources and never shown.",
}};

// Counted in bytes and including the indent, as WrapText measures a line.
constexpr size_t kHelpWidth = 79;
// The number of blanks before an option's meaning; a label needs two columns less than this to
// share the meaning's first line.
constexpr size_t kHelpMeaningColumn = 30;

// ---------------------------------------------------------------- names

std::string QuoteHint() {
  return "a name holding '.', '=' or '\"' is written in double quotes";
}

// Reads one name of `text` from `at` and moves `at` past it: in double quotes
// (inner double quotes doubled), or bare up to the next '.', '=' or '"'.
std::string ReadName(const std::string& text, size_t& at, const std::string& option) {
  std::string name;
  if (at < text.size() && text[at] == '"') {
    // The loop is left only by the closing quote, with `at` just behind it; reaching the end of
    // the text first is the unbalanced case.
    for (++at;; ++at) {
      if (at == text.size()) {
        throw UsageError("'" + option + "': unbalanced double quote");
      }
      if (text[at] == '"') {
        // A doubled quote stands for one: this steps over the first and the loop's own increment
        // over the second, so "a""b" in quotes gives a"b.
        if (at + 1 < text.size() && text[at + 1] == '"') {
          name += '"';
          ++at;
          continue;
        }
        ++at;
        break;
      }
      name += text[at];
    }
  } else {
    // When no separator follows, the search returns npos and the minimum makes the name run to the
    // end of the text. A bare name keeps its blanks.
    const size_t end = std::min(text.find_first_of(".=\"", at), text.size());
    name = text.substr(at, end - at);
    at = end;
  }
  // Catches both a missing bare name, as in "=b", and an empty pair of quotes.
  if (name.empty()) {
    throw UsageError("'" + option + "': empty name");
  }
  return name;
}

// Requires `separator` at `at` and moves past it; '\0' requires the end of `text`.
void Expect(const std::string& text, size_t& at, char separator, const std::string& option,
            const char* shape) {
  // Both good outcomes return early, so what follows only chooses the message: text that ended too
  // soon is told the expected shape, and a wrong character is shown with the quoting hint. For
  // --rename-table, "a" gives the first, and "a=b=c" the second at its second '='.
  if (separator == '\0' && at == text.size()) {
    return;
  }
  if (separator != '\0' && at < text.size() && text[at] == separator) {
    ++at;
    return;
  }
  if (at == text.size()) {
    throw UsageError("'" + option + "': expected " + shape);
  }
  throw UsageError("'" + option + "': unexpected '" + text[at] + "' (" + QuoteHint() + ")");
}

// ---------------------------------------------------------------- options

const OptionInfo* FindLong(std::string_view name) {
  // Only the full name matches; an abbreviation is an unknown option.
  for (const OptionInfo& option : kOptions) {
    if (name == option.long_name) {
      return &option;
    }
  }
  return nullptr;
}

// Options without a short letter hold '\0' in the table, which must not count as a letter that
// could be matched.
const OptionInfo* FindShort(char name) {
  for (const OptionInfo& option : kOptions) {
    if (option.short_name != '\0' && option.short_name == name) {
      return &option;
    }
  }
  return nullptr;
}

// The role of a path is its position in the list: FROM, then TO, then INSTALL_SQL. Options may
// stand between paths without changing this.
void AddPath(CommandLine& command_line, const std::string& path) {
  if (path.empty()) {
    throw UsageError("an empty path");
  }
  if (command_line.paths.size() == 3) {
    throw UsageError("too many paths: '" + path +
                     "' would be a fourth (FROM, TO and INSTALL_SQL at most)");
  }
  command_line.paths.push_back(path);
}

// TABLE.COLUMN=EXPRESSION: two names, then everything after the '=' as it is.
ColumnSetting ParseColumnSetting(const std::string& value, const std::string& given,
                                 const std::string& origin) {
  size_t at = 0;
  ColumnSetting setting;
  setting.table = ReadName(value, at, given);
  Expect(value, at, '.', given, "TABLE.COLUMN=EXPRESSION");
  setting.column = ReadName(value, at, given);
  Expect(value, at, '=', given, "TABLE.COLUMN=EXPRESSION");
  // Only the first '=' after the column separates, so "t.c=a=b" sets the expression "a=b".
  setting.expression = value.substr(at);
  // An expression of nothing but blanks is refused; any other is kept exactly as given, with its
  // leading and trailing blanks.
  if (setting.expression.find_first_not_of(" \t\n\r") == std::string::npos) {
    throw UsageError("'" + given + "': empty expression");
  }
  // The option as written, plus its place in a map file if it came from one, travels with the
  // setting so that a later message can quote it.
  setting.option = given + origin;
  return setting;
}

// -q once is quiet; twice (-qq, or -q -q) holds the warnings back as well.
void CountQuiet(CommandLine& line) {
  // The order matters: quiet_twice takes the value from before this call. The first -q leaves it
  // false, the second makes it true, and further ones change nothing.
  line.quiet_twice = line.quiet;
  line.quiet = true;
}

// Carries out one option; `value` is empty for a switch and `given` is the
// option as written; `origin` says where, when it was not on the command line
// (" (map file 'FILE', line N)"). Returns false when the option ends the
// reading.
bool Apply(const OptionInfo& option, const std::string& value, const std::string& given,
           ParsedCommandLine& parsed, const std::string& origin = "") {
  CommandLine& line = parsed.command_line;
  const std::string_view name = option.long_name;
  // Reading stops here, so what follows is never checked: "-h --nonsense" asks for help, while
  // "--nonsense -h" is a usage error.
  if (name == "help" || name == "version") {
    parsed.request = name == "help" ? Request::kHelp : Request::kVersion;
    return false;
  }
  if (name == "yes") {
    line.yes = true;
  } else if (name == "dry-run") {
    line.dry_run = true;
  } else if (name == "quiet") {
    CountQuiet(line);
  } else if (name == "rename-table") {
    // `at` runs through the value as the calls take their parts. For "old=new", ReadName stops at
    // 3, Expect moves to 4, ReadName stops at 7, and the last Expect confirms that nothing is left
    // over.
    size_t at = 0;
    TableRename rename;
    rename.from = ReadName(value, at, given);
    Expect(value, at, '=', given, "OLD=NEW");
    rename.to = ReadName(value, at, given);
    Expect(value, at, '\0', given, "OLD=NEW");
    rename.option = given + origin;
    line.table_renames.push_back(std::move(rename));
  } else if (name == "rename-column") {
    size_t at = 0;
    ColumnRename rename;
    rename.table = ReadName(value, at, given);
    Expect(value, at, '.', given, "TABLE.OLD=NEW");
    rename.from = ReadName(value, at, given);
    Expect(value, at, '=', given, "TABLE.OLD=NEW");
    rename.to = ReadName(value, at, given);
    Expect(value, at, '\0', given, "TABLE.OLD=NEW");
    rename.option = given + origin;
    line.column_renames.push_back(std::move(rename));
  } else if (name == "keep-table") {
    line.kept_tables.push_back({ParseName(value, given), given + origin});
  } else if (name == "set-column") {
    line.column_settings.push_back(ParseColumnSetting(value, given, origin));
  } else if (name == "after-copy") {
    // Reached by "--after-copy=". Whether the script can be read is not looked at here but in
    // CheckAfterCopyScripts.
    if (value.empty()) {
      throw UsageError("'" + given + "': an empty path");
    }
    line.after_copy.push_back({value, given + origin});
  } else if (name == "map") {
    if (!origin.empty()) {
      throw UsageError("'" + given + "': a map file cannot read another");
    }
    // Only the path is noted; ReadMaps opens the file once the whole command line has been read.
    line.maps.push_back(value);
  }
  return true;
}

std::string LongForm(const OptionInfo& option) {
  return std::string("--") + option.long_name;
}

// The option must have a value name, since a null one cannot be appended to the text. Both callers
// ensure it: one has already dealt with switches, and the other lets only map options through,
// which all take a value.
std::string MissingValue(const OptionInfo& option) {
  return "option '" + LongForm(option) + "' needs a value: " + option.value_name;
}

// One argument that starts with "--" and is not "--" itself. Returns false
// when the option ends the reading.
bool ReadLongOption(const std::vector<std::string>& arguments, size_t& at,
                    ParsedCommandLine& parsed) {
  const std::string& argument = arguments[at];
  const size_t equals = argument.find('=');
  // The name lies between the dashes and the first '='. For "--map=x" the '=' is at 5, so three
  // characters are taken from position 2.
  const std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
  const OptionInfo* option = FindLong(name);
  if (option == nullptr) {
    throw UsageError("unknown option '--" + name + "'");
  }
  if (option->value_name == nullptr) {
    if (equals != std::string::npos) {
      throw UsageError("option '" + LongForm(*option) + "' takes no value");
    }
    return Apply(*option, "", argument, parsed);
  }
  if (equals != std::string::npos) {
    // Everything after the first '=' is the value, further '=' included: "--rename-table=a=b"
    // passes "a=b".
    return Apply(*option, argument.substr(equals + 1), argument, parsed);
  }
  if (at + 1 == arguments.size()) {
    throw UsageError(MissingValue(*option));
  }
  // This moves the caller's index too, so that the value is not read again as an argument of its
  // own. The value is taken whatever it looks like, even when it starts with a dash. `argument`
  // still refers to the option itself.
  ++at;
  return Apply(*option, arguments[at], argument + " " + arguments[at], parsed);
}

// The options that are no part of --help: they serve the shell's completion.
// Returns true when `arguments[at]` is one; it ends the reading.
bool ReadHiddenOption(const std::vector<std::string>& arguments, size_t at,
                      ParsedCommandLine& parsed) {
  // These options are not in the table, so this has to run before ReadLongOption, which would call
  // them unknown. Both spellings, with a blank and with '=', are taken here.
  const std::string& argument = arguments[at];
  constexpr std::string_view kListTables = "--list-tables";
  if (argument == kListTables) {
    if (at + 1 == arguments.size()) {
      throw UsageError("option '--list-tables' needs a value: FILE");
    }
    parsed.command_line.list_tables = arguments[at + 1];
    return true;
  }
  if (argument.starts_with(std::string(kListTables) + "=")) {
    parsed.command_line.list_tables = argument.substr(kListTables.size() + 1);
    return true;
  }
  return false;
}

// One argument of short options, such as "-y" or "-yq". Returns false when an
// option ends the reading.
bool ReadShortOptions(const std::string& argument, ParsedCommandLine& parsed) {
  // Each letter is applied by itself and named by itself in messages, so "-yq" acts as "-y -q" and
  // "-qq" counts as quiet twice.
  for (size_t letter = 1; letter < argument.size(); ++letter) {
    const OptionInfo* option = FindShort(argument[letter]);
    if (option == nullptr) {
      throw UsageError(std::string("unknown option '-") + argument[letter] + "'");
    }
    if (!Apply(*option, "", std::string("-") + argument[letter], parsed)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- map files

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The options that describe a conversion, and so may be shipped in a map.
bool BelongsInMap(std::string_view name) {
  // Options about how a run behaves, such as --yes or --dry-run, stay on the command line, and so
  // does --map, which keeps map files from nesting. A name added here also needs its list merged
  // in ReadMaps.
  return name == "rename-table" || name == "rename-column" || name == "keep-table" ||
         name == "set-column" || name == "after-copy";
}

// One line of map file `map`: an option and its value, added to `parsed`.
void ApplyMapLine(const std::string& map, const std::string& folder, const std::string& text,
                  int number, ParsedCommandLine& parsed) {
  const std::string where = "map file '" + map + "', line " + std::to_string(number);
  // The caller has skipped lines without a non-blank character, so this always finds one; the
  // later substr calls rely on it.
  const size_t start = text.find_first_not_of(" \t");
  // The option ends at a blank, or, written as on the command line
  // (--rename-table=a=b), at the first '=' before any blank.
  size_t blank = text.find_first_of(" \t", start);
  // When there is no blank, `blank` is npos and any '=' is smaller. In "--rename-table=a=b" the
  // cut falls at 14, leaving "a=b" as the value; in "--set-column t.c=1" the blank comes first and
  // the '=' stays in the value.
  if (const size_t equals = text.find('=', start); equals < blank) {
    blank = equals;
  }
  const std::string name = text.substr(start, blank == std::string::npos ? blank : blank - start);
  const OptionInfo* option = name.starts_with("--") ? FindLong(name.substr(2)) : nullptr;
  if (option == nullptr || !BelongsInMap(option->long_name)) {
    throw UsageError(where + ": '" + name + "' is not an option of a map file");
  }
  // Exactly one separator is dropped. With two blanks after the option the second belongs to the
  // value, and a bare name would then begin with it.
  std::string value = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  if (value.empty()) {
    throw UsageError(where + ": " + MissingValue(*option));
  }
  // With the map at "maps/up.map", the value "fix.sql" becomes "maps/fix.sql". A map named without
  // a folder gives an empty one, and the value then stays relative to the working directory, where
  // the map itself was found.
  if (std::string_view(option->long_name) == "after-copy" &&
      std::filesystem::path(value).is_relative() && !folder.empty()) {
    value = (std::filesystem::path(folder) / value).string();
  }
  try {
    // The option text passed for messages is the line as it stands in the file, so an after-copy
    // path is quoted there as written and not as resolved.
    Apply(*option, value, text.substr(start), parsed, " (" + where + ")");
  } catch (const UsageError& error) {
    // Apply's errors name only the option; the file and line are added here.
    throw UsageError(where + ": " + error.what());
  }
}

void ApplyMapFile(const std::string& map, ParsedCommandLine& parsed) {
  // Cleared first so that the message below cannot report an error left over from an earlier call.
  errno = 0;
  std::ifstream file(map, std::ios::binary);
  if (!file) {
    throw UsageError("cannot read map file '" + map + "': " + std::strerror(errno));
  }
  const std::string folder = std::filesystem::path(map).parent_path().string();
  std::string text;
  // Skipped lines are counted too, so the number in a message is the one an editor shows.
  for (int number = 1; std::getline(file, text); ++number) {
    // getline removes only "\n"; without this, a file with "\r\n" line ends would carry the "\r"
    // into every value.
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    // An editor's byte-order mark is no part of the first option.
    if (number == 1 && text.starts_with(kByteOrderMark)) {
      // Done before the test for blanks and '#', which would otherwise not recognise a comment on
      // the first line.
      text.erase(0, std::string_view(kByteOrderMark).size());
    }
    const size_t start = text.find_first_not_of(" \t");
    // A '#' marks a comment only as the first non-blank character; later in the line it is part of
    // the value.
    if (start == std::string::npos || text[start] == '#') {
      continue;
    }
    ApplyMapLine(map, folder, text, number, parsed);
  }
  // getline stops the same way at the end of the file and on a read error. Without this check a
  // file that broke off halfway would pass as a shorter one, and some of its options would be
  // missing.
  if (file.bad()) {
    throw UsageError("cannot read map file '" + map + "'");
  }
}

// Puts the entries of `first` before those of `list` and leaves the result in `list`; {a} and {b}
// give {a, b}. The entries are moved, so `first` is not to be used afterwards.
template <typename Entry>
void Prepend(std::vector<Entry>& first, std::vector<Entry>& list) {
  first.insert(first.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
  list = std::move(first);
}

// The maps' options before those of the command line.
void ReadMaps(ParsedCommandLine& parsed) {
  // The maps are gathered in a result of their own, in the order they were named, so that where
  // --map stands among the other options makes no difference.
  ParsedCommandLine maps;
  for (const std::string& map : parsed.command_line.maps) {
    ApplyMapFile(map, maps);
  }
  CommandLine& line = parsed.command_line;
  // The five lists match the options that BelongsInMap admits. A list not merged here would be
  // dropped without a word.
  Prepend(maps.command_line.table_renames, line.table_renames);
  Prepend(maps.command_line.column_renames, line.column_renames);
  Prepend(maps.command_line.kept_tables, line.kept_tables);
  Prepend(maps.command_line.column_settings, line.column_settings);
  Prepend(maps.command_line.after_copy, line.after_copy);
}

// ---------------------------------------------------------------- help

std::string OptionLabel(const OptionInfo& option) {
  // Both forms are six characters wide, so the long names line up whether or not there is a short
  // letter.
  std::string label = option.short_name != '\0' ? std::string("  -") + option.short_name + ", "
                                                : std::string("      ");
  label += LongForm(option);
  if (option.value_name != nullptr) {
    label += std::string(" ") + option.value_name;
  }
  return label;
}

void AppendLines(std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    text += line + "\n";
  }
}

// `text` with its control characters written as escapes, so that a message
// naming an argument that holds a line break still takes one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char byte : text) {
    // A plain char may be signed, and then the bytes of a UTF-8 character would be negative and
    // count as control characters. As unsigned values they are 0x80 or more and pass through
    // unchanged.
    const auto code = static_cast<unsigned char>(byte);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\t') {
      line += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      // Room for the backslash, the x, two hexadecimal digits and the terminating zero; the codes
      // that get here are at most 0x7F.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", code);
      line += escape;
    } else {
      line += byte;
    }
  }
  return line;
}

// Writes `text` to stdout; false when it could not be written.
bool WriteOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // stdout may be buffered, so a full disk or a closed output may show only at the flush; ferror
  // also reports a failure of the fputs before it.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace

// Describes for the user what ReadName, Expect, FindLong and ReadLongOption do, so a change to
// their rules belongs here as well.
const char* const kNamesParagraph =
    "Names are matched byte for byte. A name holding '.', '=' or '\"' is written "
    "as an SQL identifier in double quotes, inner double quotes doubled: \"a.b\" "
    "(in a shell, '\"a.b\"'). Any name may be written so. Long options are not "
    "abbreviated; --name=VALUE and --name VALUE are the same, and \"--\" ends the "
    "options.";

// This view and the two below refer to constant arrays that last as long as the program, so a
// caller may keep them.
std::span<const OptionInfo> Options() {
  return kOptions;
}

std::span<const ExitStatusInfo> ExitStatuses() {
  return kExitStatuses;
}

std::span<const char* const> DescriptionParagraphs() {
  return kDescription;
}

// The whole text must be one name: a bare "a.b" is refused at the '.', and needs double quotes.
// `option` serves only the messages.
std::string ParseName(const std::string& text, const std::string& option) {
  size_t at = 0;
  std::string name = ReadName(text, at, option);
  Expect(text, at, '\0', option, "NAME");
  return name;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  bool options_ended = false;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // A lone "-" is too short to be an option and counts as a path. An empty argument comes this
    // way too, and AddPath refuses it.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      AddPath(parsed.command_line, argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (ReadHiddenOption(arguments, at, parsed)) {
      // An option that ends the reading returns before ReadMaps, so --help does not fail over a
      // map file that cannot be read.
      return parsed;
    } else if (argument[1] == '-' ? !ReadLongOption(arguments, at, parsed)
                                  : !ReadShortOptions(argument, parsed)) {
      return parsed;
    }
  }
  // This has to wait for the end of the loop, since the maps' entries go before all of the command
  // line's, including those written ahead of --map.
  ReadMaps(parsed);
  return parsed;
}

// Takes the merged list, so scripts named in map files are checked as well; the first one with a
// problem ends the check, and an empty problem text means there is none.
void CheckAfterCopyScripts(const CommandLine& command_line) {
  for (const AfterCopyScript& script : command_line.after_copy) {
    if (const std::string problem = ScriptFileProblem(script.path); !problem.empty()) {
      throw UsageError(script.option + ": cannot read '" + script.path + "': " + problem);
    }
  }
}

// Fills each line with as many words as fit, the indent counted in the width. Runs of blanks
// shrink to one, a word longer than the width gets a line to itself unbroken, and a text without
// words gives no lines at all.
std::vector<std::string> WrapText(const std::string& text, size_t width, size_t indent) {
  std::vector<std::string> lines;
  const std::string margin(indent, ' ');
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) {
      continue;
    }
    // The 1 is the blank before the word: at width 79, a line of 75 still takes a word of 3, while
    // a word of 4 starts the next line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += line.empty() ? margin + word : " " + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

std::string HelpText() {
  std::string text = std::string("Usage: ") + kProgramName + " " + kUsageSynopsis + "\n";
  for (const char* paragraph : kDescription) {
    AppendLines(text, WrapText(paragraph, kHelpWidth, 0));
    text += "\n";
  }
  text += "Options:\n";
  for (const OptionInfo& option : kOptions) {
    // front() below needs at least one line, so an option's meaning must not be empty.
    std::vector<std::string> meaning = WrapText(option.meaning, kHelpWidth, kHelpMeaningColumn);
    const std::string label = OptionLabel(option);
    // Two blanks must remain after the label. "--rename-table OLD=NEW" with its six leading
    // columns takes 28 and just fits in 30; "--rename-column TABLE.OLD=NEW" takes 35 and gets its
    // own line above the meaning.
    if (label.size() + 2 <= kHelpMeaningColumn) {
      // The label replaces just as many blanks of the indent, so the meaning keeps its column.
      meaning.front().replace(0, label.size(), label);
    } else {
      text += label + "\n";
    }
    AppendLines(text, meaning);
  }
  text += "\n";
  AppendLines(text, WrapText(kNamesParagraph, kHelpWidth, 0));
  text += "\nExit status:\n";
  for (const ExitStatusInfo& exit_status : kExitStatuses) {
    std::string number = "  " + std::to_string(exit_status.status);
    // Padded to seven columns, which is also the indent of the wrapped meaning, so the number can
    // take the place of the first line's blanks.
    number.resize(7, ' ');
    std::vector<std::string> meaning = WrapText(exit_status.meaning, kHelpWidth, number.size());
    meaning.front().replace(0, number.size(), number);
    AppendLines(text, meaning);
  }
  text += "\nThe manual page varnok-convert(1) has examples.\n";
  return text;
}

std::string VersionText() {
  return std::string(kProgramName) + " " + kProgramVersion + "\n";
}

// An empty result means that the run goes on with `command_line` filled in; a number is the status
// to exit with, and `command_line` is then left untouched.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& command_line) {
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    arguments.emplace_back(argv[index]);
  }
  ParsedCommandLine parsed;
  try {
    parsed = ParseCommandLine(arguments);
    // Checked only for a real run, so that "--after-copy x.sql --help" prints the help even when
    // the script does not exist. It stands inside the try because a bad script is reported as a
    // usage error like any other.
    if (parsed.request == Request::kRun) {
      CheckAfterCopyScripts(parsed.command_line);
    }
  } catch (const UsageError& error) {
    // The message may quote an argument that holds line breaks; OneLine keeps it on one line,
    // apart from the hint that follows.
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, OneLine(error.what()).c_str(),
                 kProgramName);
    return kExitUsage;
  }
  switch (parsed.request) {
    case Request::kRun:
      command_line = std::move(parsed.command_line);
      return std::nullopt;
    case Request::kHelp:
    case Request::kVersion:
      break;
  }
  // Help that could not be written must not end in success, or a script saving it to a file would
  // take a cut-off text for a whole one.
  if (!WriteOut(parsed.request == Request::kHelp ? HelpText() : VersionText())) {
    std::fprintf(stderr, "%s: cannot write to standard output\n", kProgramName);
    return kExitFailed;
  }
  return 0;
}
