// Script files: an SQL script is read from a regular file only.
//
// A script runner reads its file twice (the first reading checks it whole
// before anything runs), which a FIFO, a terminal or another device cannot
// give: the second reading would find nothing, or wait for a writer that
// never comes. A folder opens on Linux, and reads as an error only later.
// So every script is opened without waiting (a FIFO opens at once) and kept
// only when the opened file is a regular one.

#ifndef VARNOK_DATABASE_SCRIPT_FILE_H_
#define VARNOK_DATABASE_SCRIPT_FILE_H_

#include <cstdio>
#include <memory>
#include <string>

// Why the file at `path` cannot be read as an SQL script: the system's text
// when it cannot be opened ("No such file or directory", "Permission
// denied"), "it is a folder", or "it is not a regular file" (a FIFO, a
// device, a socket); empty when it can. Opens the file and closes it again;
// reads nothing of it.
std::string ScriptFileProblem(const std::string& path);

namespace database_detail {

struct ScriptFileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using ScriptFile = std::unique_ptr<std::FILE, ScriptFileCloser>;

// `path` opened for reading from its start when it is a regular file; null
// otherwise, with `problem` set as ScriptFileProblem would say it.
ScriptFile OpenScriptFile(const std::string& path, std::string& problem);

// The whole script at `path`, read from a regular file only. Throws
// std::runtime_error "Cannot read SQL script '<path>': <why>" when it cannot
// be opened or read (ScriptFileProblem's words), and "SQL script '<path>'
// contains a zero byte" for a script that a server would read only up to it.
std::string ReadScriptFile(const std::string& path);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_SCRIPT_FILE_H_
