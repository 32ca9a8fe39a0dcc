#include "database/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The system's text for the call that just failed.
std::string SystemProblem() {
  return std::strerror(errno);
}

// Why a file of this type is no script; empty for a regular file.
std::string TypeProblem(mode_t mode) {
  if (S_ISREG(mode)) {
    return {};
  }
  return S_ISDIR(mode) ? "it is a folder" : "it is not a regular file";
}

// Why the file open on `descriptor` is no script; empty when it is one, which
// is then read the usual way (a regular file never makes a read wait).
std::string ProblemOfOpened(int descriptor) {
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0) {
    return SystemProblem();
  }
  if (std::string problem = TypeProblem(opened.st_mode); !problem.empty()) {
    return problem;
  }
  if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    return SystemProblem();
  }
  return {};
}

}  // namespace

namespace database_detail {

// The type is looked at before the open, so that no device is opened, and
// again on the open file, as the name may have been given another file in
// between: O_NONBLOCK keeps such a FIFO from making the open wait.
ScriptFile OpenScriptFile(const std::string& path, std::string& problem) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    problem = SystemProblem();
    return nullptr;
  }
  problem = TypeProblem(named.st_mode);
  if (!problem.empty()) {
    return nullptr;
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    problem = SystemProblem();
    return nullptr;
  }
  problem = ProblemOfOpened(descriptor);
  std::FILE* file = problem.empty() ? fdopen(descriptor, "rb") : nullptr;
  if (file == nullptr) {
    if (problem.empty()) {
      problem = SystemProblem();
    }
    close(descriptor);
  }
  return ScriptFile(file);
}

}  // namespace database_detail

std::string ScriptFileProblem(const std::string& path) {
  std::string problem;
  database_detail::OpenScriptFile(path, problem);
  return problem;
}

namespace database_detail {

std::string ReadScriptFile(const std::string& path) {
  std::string problem;
  const ScriptFile file = OpenScriptFile(path, problem);
  if (!file) {
    throw std::runtime_error("Cannot read SQL script '" + path + "': " + problem);
  }
  std::string script;
  char block[64 * 1024];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, file.get())) > 0;) {
    script.append(block, read);
  }
  if (std::ferror(file.get()) != 0) {
    throw std::runtime_error("Cannot read SQL script '" + path + "': " + SystemProblem());
  }
  if (script.find('\0') != std::string::npos) {
    throw std::runtime_error("SQL script '" + path + "' contains a zero byte");
  }
  return script;
}

}  // namespace database_detail
