// The path rules of the file chooser: which full path a typed name stands
// for, and whether the chooser can use it.

#ifndef VARNOK_FRONT_USABLE_PATH_H_
#define VARNOK_FRONT_USABLE_PATH_H_

#include <optional>
#include <string>

// The folder a relative name is taken from, and the one a leading '~' stands
// for: $HOME, else the user's entry in the password database, else "/".
std::string CurrentFolder();
std::string HomeFolder();

// `name` made absolute against `current_folder` (itself absolute) and
// normalised lexically. A leading "~" or "~/" is replaced by `home`.
std::string AbsolutePath(const std::string& name, const std::string& current_folder,
                         const std::string& home);

// The full path of `name` when the chooser can use it; otherwise a warning on
// stderr that says why ("File not found: ...", "Folder not found: ...", "Not
// a file: ...") and nothing. The one check of a typed answer and of a name
// given in advance; it never creates anything.
//
// `must_exist` accepts only an existing file; otherwise the name of a file
// that does not exist yet is accepted too, in a folder that exists. The name
// as it stands comes first, since a file's name may hold quotes and
// backslashes; where it names nothing, a name that reads as a shell word
// (ShellWord) stands for that word, and a warning names the path so read.
// A database server's address that names no file is refused, and named
// without its password.
std::optional<std::string> UsablePath(const std::string& name, bool must_exist);

#endif  // VARNOK_FRONT_USABLE_PATH_H_
