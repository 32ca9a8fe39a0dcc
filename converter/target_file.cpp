/*
 * Handles database files by path alone, through POSIX calls: removal ignores what unlink reports,
 * while failing to make a dry-run file throws.
 */
#include "converter/target_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

void RemoveDatabaseFiles(const std::string& path) noexcept {
  for (const std::string_view suffix : kDatabaseFileSuffixes) {
    try {
      unlink((path + std::string(suffix)).c_str());
    } catch (...) {
      // Out of memory for a path: nothing more can be removed either.
      return;
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::string MakeDryRunFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // '/to.db' gives an empty folder, hence '/.to.db.dry-run-XXXXXX'; a bare 'to.db' gives
  // './.to.db.dry-run-XXXXXX'.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "/." + name + ".dry-run-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int descriptor = mkstemp(buffer.data());
  if (descriptor < 0) {
    throw std::runtime_error("Cannot make a file for the dry run beside '" + path +
                             "': " + std::strerror(errno));
  }
  close(descriptor);
  return std::string(buffer.data());
}
