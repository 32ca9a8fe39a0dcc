// The command line of varnok-convert: what a run was asked to do before the
// dialogue starts.
//
// GNU style: short options (-y) may be bundled (-yq), long options take their
// value as --name=value or --name value, options and paths may be mixed, and
// "--" ends the options. Long options must be spelled out in full: a script
// that says --re must not silently mean --rename-table today and fail to mean
// anything once a second option starts with the same letters.
//
// --map FILE reads options from a file, one a line: the long option, one
// blank and its value as the rest of the line, taken verbatim (no quoting or
// escapes; a final CR is the line's end). Blank lines and lines whose first
// character that is not a blank is '#' are skipped. Only the options that
// describe a conversion may stand there (--rename-table, --rename-column,
// --keep-table, --set-column, --after-copy); a relative SCRIPT path is read
// relative to the map file's folder. The files' options come first, in the
// order of the --map options, then those of the command line, whatever their
// places: an --after-copy of the command line runs after those of the maps.
// An option given there is named, in later messages, as written followed by
// " (map file 'FILE', line N)"; a line that cannot be read as such an option
// is a usage error "map file 'FILE', line N: ...".
//
// The names in --rename-table, --rename-column and --keep-table are matched
// byte for byte later. A name holding '.', '=' or '"' must be written as an SQL
// identifier in double quotes ("a.b", inner double quotes doubled); any name
// may be written so. An empty name or an unbalanced quote is a usage error.

#ifndef VARNOK_FRONT_COMMAND_LINE_H_
#define VARNOK_FRONT_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/choices.h"

struct CommandLine {
  bool yes = false;                            // -y, --yes
  bool dry_run = false;                        // -n, --dry-run
  bool quiet = false;                          // -q, --quiet
  bool quiet_twice = false;                    // -qq: warnings only when the run fails
  std::vector<std::string> paths;              // FROM, TO, INSTALL_SQL as given (0 to 3)
  std::vector<TableRename> table_renames;      // --rename-table OLD=NEW (repeatable)
  std::vector<ColumnRename> column_renames;    // --rename-column TABLE.OLD=NEW (repeatable)
  std::vector<KeptTable> kept_tables;          // --keep-table NAME (repeatable)
  std::vector<ColumnSetting> column_settings;  // --set-column TABLE.COLUMN=EXPRESSION
  std::vector<AfterCopyScript> after_copy;     // --after-copy SCRIPT (repeatable, in order)
  // --map FILE (repeatable): each file's options are already in the lists
  // above, before those of the command line.
  std::vector<std::string> maps;
  // --list-tables FILE, for the shell's completion and not in --help: print
  // FILE's tables (front/table_list.h) instead of a run. It ends the
  // reading of the arguments.
  std::optional<std::string> list_tables;
};

// Exit statuses of the program.
inline constexpr int kExitConverted = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130;

// Reads the arguments and checks the after-copy scripts
// (CheckAfterCopyScripts). For --help/-h prints the help to stdout and returns 0;
// for --version/-V prints "varnok-convert 1.0" to stdout and returns 0; for a
// usage error prints one line "varnok-convert: <what is wrong>" (control
// characters of the arguments shown as escapes such as "\n") and
// "Try 'varnok-convert --help'." to stderr and returns 2. When the help or the
// version cannot be written (a full disk, a closed pipe) it says so on stderr
// and returns 1. Otherwise fills `command_line` and returns std::nullopt.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& command_line);

// ---------------------------------------------------------------- the parts

// A usage error; what() is the one line that follows "varnok-convert: ".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the arguments ask for. The first --help or --version wins over
// everything after it, as the options are read from left to right.
enum class Request { kRun, kHelp, kVersion };
struct ParsedCommandLine {
  Request request = Request::kRun;
  CommandLine command_line;  // complete only for kRun
};

// `arguments` without the program name; reads the --map files. Throws
// UsageError.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Throws UsageError for the first after-copy script of `command_line` (in
// the order they run) that cannot be read as a script: missing, unreadable,
// a folder, a FIFO or a device (database/script_file.h). The message names
// the option as given and the path as it would be opened: "--after-copy
// fix.sql: cannot read 'fix.sql': it is a folder". ReadCommandLine calls it
// for a run, before anything opens, so that a run cannot fail on it after
// the confirmation.
void CheckAfterCopyScripts(const CommandLine& command_line);

// One name of --rename-table, --rename-column or --keep-table: bare, or in
// double quotes with inner double quotes doubled. Throws UsageError naming
// `option` when `text` is empty, unbalanced or holds '.', '=' or '"' bare.
std::string ParseName(const std::string& text, const std::string& option);

// One option of the program: the one table that both --help and the manual
// page are written from.
// Only switches have a short name, so that "-yq" is always two switches.
struct OptionInfo {
  char short_name;         // '\0' when there is none; only for switches
  const char* long_name;   // without the dashes
  const char* value_name;  // nullptr for a switch
  const char* meaning;     // one paragraph, without line breaks
};
std::span<const OptionInfo> Options();

// One exit status and what it means, for --help and the manual page.
struct ExitStatusInfo {
  int status;
  const char* meaning;
};
std::span<const ExitStatusInfo> ExitStatuses();

inline constexpr const char* kProgramName = "varnok-convert";
inline constexpr const char* kProgramVersion = VARNOK_VERSION;  // set by the build
inline constexpr const char* kUsageSynopsis = "[OPTION]... [FROM [TO [INSTALL_SQL]]]";

// What the program does, and how the paths and names are given: paragraphs
// shared by --help and the manual page, without line breaks.
std::span<const char* const> DescriptionParagraphs();
extern const char* const kNamesParagraph;

std::string HelpText();     // lines under 80 columns, ending in a newline
std::string VersionText();  // "varnok-convert 1.0\n"

// `text` broken at spaces into lines of at most `width` columns, each line
// starting with `indent` blanks. A word longer than the width gets a line of
// its own.
std::vector<std::string> WrapText(const std::string& text, size_t width, size_t indent);

#endif  // VARNOK_FRONT_COMMAND_LINE_H_
