// The line editor of the file prompts on a terminal, the one file that
// speaks to the terminal library (libedit).
//
// The operator edits the answer on a prompt line; Tab completes the path
// before the cursor (CompletePath, with the folder and home of the moment)
// and lists the choices when the completion is ambiguous; Up and Down recall
// the answers given earlier in the run. The prompt and the completion lists
// are written to the terminal itself (/dev/tty), so they are seen also when
// stdout and stderr go to a log; without it, to whichever of stdout and
// stderr is a terminal. The line is read, shown and edited in the characters
// of the locale (LC_CTYPE); a typed byte that is not valid in the locale is
// kept as it is (wide_text.h): it shows as an escape ("\U+DCxx") and stays
// one byte of the answer. One editor serves the whole run and is torn down at
// exit, which gives the terminal its settings back; so does an interruption.

#ifndef VARNOK_FRONT_LINE_EDITOR_H_
#define VARNOK_FRONT_LINE_EDITOR_H_

#include <optional>
#include <string>
#include <string_view>

// One answer to `prompt`, without its line end, Tab completing files that
// match `pattern`; nothing at the end of input. What stdout and stderr hold
// is flushed before the prompt. Where the editor cannot be set up, the answer
// is read as ReadAnswerLine(stdin) reads it.
std::optional<std::string> ReadEditedAnswer(const std::string& prompt, std::string_view pattern);

#endif  // VARNOK_FRONT_LINE_EDITOR_H_
