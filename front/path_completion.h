// What Tab does on a file prompt: the last segment of a typed path completed
// from the entries of its folder, files chosen by the filter's pattern.

#ifndef VARNOK_FRONT_PATH_COMPLETION_H_
#define VARNOK_FRONT_PATH_COMPLETION_H_

#include <string>
#include <string_view>
#include <vector>

// The pattern that stands for every file, whatever its name.
inline constexpr std::string_view kEveryFile = "*.*";

// Whether the file name `name` matches `pattern` ('*' and '?' wildcards),
// letter case ignored. kEveryFile matches every name, one without a '.' too.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// What Tab does to the text `typed` (the part of the line before the cursor).
struct Completion {
  std::string insertion;             // text to insert at the cursor, often empty
  std::vector<std::string> choices;  // names to show when the typed text is ambiguous
};
// Completes the last path segment of `typed` from the entries of its folder
// (relative to `current_folder`; '~' as in AbsolutePath): folders always, with
// a trailing '/', and files matching `pattern`, or every file when no file
// with that beginning matches. Hidden entries only when the segment starts
// with '.'. The insertion ends on a whole character of the locale. `choices`
// is filled only when more than one entry fits and the common beginning adds
// nothing.
Completion CompletePath(const std::string& typed, std::string_view pattern,
                        const std::string& current_folder, const std::string& home);

#endif  // VARNOK_FRONT_PATH_COMPLETION_H_
