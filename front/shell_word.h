// A typed name read as a shell reads one word, as a path comes when it is
// pasted from a shell or a file manager ('my file.sdb', my\ file.sdb).

#ifndef VARNOK_FRONT_SHELL_WORD_H_
#define VARNOK_FRONT_SHELL_WORD_H_

#include <optional>
#include <string>
#include <string_view>

// `text` read as a shell reads one word: the blanks (spaces, tabs) around it
// dropped, the bytes between single quotes taken as they are, between double
// quotes with \" \\ \$ and \` standing for their second byte, and elsewhere a
// backslash standing for the byte after it. Nothing when the text is no such
// word: a quote left open, a blank outside quotes, a backslash at the end.
// Nothing else of a shell ('~', '$', '*') has a meaning here.
std::optional<std::string> ShellWord(std::string_view text);

#endif  // VARNOK_FRONT_SHELL_WORD_H_
