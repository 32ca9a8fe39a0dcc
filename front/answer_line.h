// One answer of the operator read off a terminal or a pipe: the one reader
// that every prompt uses when no line editor reads (the file prompts off a
// terminal, the confirmation everywhere).

#ifndef VARNOK_FRONT_ANSWER_LINE_H_
#define VARNOK_FRONT_ANSWER_LINE_H_

#include <cstdio>
#include <optional>
#include <string>

// The next line of `input` without its line end ("\n" or "\r\n"); a last
// line without one counts as a line. Nothing at the end of input. Reads
// through stdio, so that the bytes after the line stay buffered for whoever
// reads `input` next.
std::optional<std::string> ReadAnswerLine(std::FILE* input);

#endif  // VARNOK_FRONT_ANSWER_LINE_H_
