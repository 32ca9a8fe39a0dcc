// Choosing a file by name on the console.
//
// PickFile asks for one file and returns its full path, absolute and lexically
// normalised (no "." or ".." segments, no doubled '/'); a relative name is
// taken from the current folder and a leading '~' stands for the home folder.
// An empty answer or the end of input is a cancel and throws
// std::runtime_error("You didn't pick a file!").
//
// A name pasted from a shell or a file manager, in quotes ('my file.sdb',
// "my file.sdb") or with backslash escapes (my\ file.sdb), is read as the
// shell would read it (ShellWord, front/shell_word.h) when the name as it
// stands names nothing, for a file that must exist as for one that need not
// (a new TO). A name that names something as it stands keeps its quotes and
// backslashes, which a file's name may hold, and so does one that is no shell
// word (it's.sdb).
//
// A name it cannot use gets a warning on stderr that says why ("File not
// found: ...", "Folder not found: ...", "Not a file: ...") and names the full
// path it looked at: for a pasted name, the path as the shell reads it,
// without its quotes. On a terminal the
// chooser then asks again. Off a terminal it throws the cancel's
// std::runtime_error right after the warning, without reading another line:
// in a script the next line answers the next question, so asking again would
// shift every answer after it onto the wrong question. It never creates
// anything.
//
// Off a terminal nothing is printed but those warnings: one line is read from
// stdin through stdio, so that later reads of stdin go on after it; its line
// end (LF or CR LF) is not part of the name. Such a dialogue can be scripted.
//
// On a terminal the operator edits the answer on a prompt line that shows the
// title and the filter's first display text; Tab completes folder names and the
// names of files that match the filter's first pattern (of all files when no
// file matches it); Up and Down recall the answers given earlier in the run.
// The prompt and the completion lists are written to the terminal itself
// (/dev/tty), so they are seen also when stdout and stderr go to a log; the
// log's transcript does not change. The line is read, shown and edited in the
// characters of the locale (LC_CTYPE, which the program takes from the
// environment). A typed byte that is not valid in the locale is kept as it
// is: it shows as an escape ("\U+DCxx") and stays one byte of the answer.
// One editor serves the whole run and is torn down at exit
// (front/line_editor.h). The paths are resolved and checked as
// front/usable_path.h says.

#ifndef VARNOK_FRONT_FILE_CHOOSER_H_
#define VARNOK_FRONT_FILE_CHOOSER_H_

#include <span>
#include <string>
#include <string_view>

// One choice of a filter: the text shown to the operator and the file-name
// pattern it stands for ('*' and '?' wildcards, letter case ignored; "*.*"
// stands for every file).
struct FilterChoice {
  std::string_view display_text;
  std::string_view pattern;
};
// The choices in the order offered; the first one is active.
using FileFilter = std::span<const FilterChoice>;

inline constexpr FilterChoice kDatabaseFilter[] = {
    {"SQLite Database (*.sdb)", "*.SDB"},
    {"All Files (*.*)", "*.*"},
};
inline constexpr FilterChoice kScriptFilter[] = {
    {"SQL Files (*.sql)", "*.SQL"},
    {"All Files (*.*)", "*.*"},
};

// `must_exist` accepts only an existing file; otherwise the name of a file that
// does not exist yet is accepted too, in a folder that exists. An answer that
// `taken_as_written` accepts (a database server's address) is no file name:
// it is returned as typed, unchecked.
using AnswerTest = bool (*)(std::string_view answer);
std::string PickFile(const std::string& title, FileFilter filter, bool must_exist,
                     AnswerTest taken_as_written = nullptr);

// A name given in advance (on the command line) in place of a typed answer:
// resolved and checked exactly as PickFile resolves and checks an answer.
// Returns the full path and prints nothing; for a name it cannot use it warns
// as PickFile does and throws std::runtime_error("You didn't pick a file!").
// An empty name is a cancel and throws the same.
std::string AcceptFile(const std::string& name, bool must_exist,
                       AnswerTest taken_as_written = nullptr);

#endif  // VARNOK_FRONT_FILE_CHOOSER_H_
