// Breaking a prefixed line into rows that fit a terminal's width, at word
// boundaries, so that a terminal never breaks a word in two.
//
// The text follows a prefix that takes `prefix_columns` columns. Each row
// after the first (a continuation, or a line of the text after its own line
// break) starts with blanks up to where the text starts: the prefix's columns
// and the text's own leading blanks and tabs. Rows break at runs of blanks, which the
// break drops; blanks within a row stay as they are. A word longer than a row
// is cut where the row ends. Columns are counted by the characters of the
// locale (LC_CTYPE) and their widths on a terminal; a byte that starts no
// character counts one column, and a tab takes the columns to the next tab
// stop.
//
// Nothing changes when the width is not known (0), when the text fits, or
// when the window is too narrow to leave a useful row after the indentation.

#ifndef VARNOK_CONSOLE_LINE_WRAP_H_
#define VARNOK_CONSOLE_LINE_WRAP_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace Console {

// `text` with a newline and the indentation inserted at each break, for a
// terminal `columns` wide.
std::string WrapToWidth(std::string_view text, size_t prefix_columns, size_t columns);

// The column the cursor stands at after `text` (no line breaks in it) is
// written from column `column` (counted from 0), as above: a tab goes on to
// the next multiple of 8.
size_t EndColumn(std::string_view text, size_t column);

// The columns `text` takes from the start of a row.
size_t ColumnsOf(std::string_view text);

}  // namespace Console

#endif  // VARNOK_CONSOLE_LINE_WRAP_H_
