#include "front/usable_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "database/pg_connection.h"
#include "front/shell_word.h"

namespace {

bool StartsWithHome(std::string_view name) {
  return name == "~" || name.starts_with("~/");
}

// The folder part of a normalised absolute path ("/" for a name in the root).
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Warns and returns false for a name the operator has to correct.
bool IsUsableChoice(const std::string& path, bool must_exist) {
  const std::string folder = ParentFolder(path);
  if (!IsFolder(folder)) {
    Console::Wrn("Folder not found: %s", folder.c_str());
    return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      Console::Wrn("Not a file: %s", path.c_str());
      return false;
    }
    return true;
  }
  if (errno == ENOENT && must_exist) {
    Console::Wrn("File not found: %s", path.c_str());
    return false;
  }
  // Any other reason (no permission, say) is reported by the open that follows.
  return true;
}

// Nothing is there; a path that cannot be looked at (no permission) may be.
bool IsMissing(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::optional<std::string> CheckedPath(std::string path, bool must_exist) {
  if (!IsUsableChoice(path, must_exist)) {
    return std::nullopt;
  }
  return path;
}

// `name` without its password when it reads as a database server's
// address, also one mistyped with one slash or none (`mariadb:/user:pw@host`,
// `mysql:user:pw@host`): a scheme, ':', and a user's part before an '@'.
// Nothing for a name that does not.
std::optional<std::string> ServerAddressShown(const std::string& name) {
  if (const std::string shown = Database_PgConnection::WithoutPassword(name); shown != name) {
    return shown;
  }
  const std::size_t colon = name.find(':');
  if (colon == 0 || colon == std::string::npos ||
      !std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  const std::size_t user = name.find_first_not_of('/', colon + 1);
  const std::size_t at = name.rfind('@');
  if (user == std::string::npos || at == std::string::npos || at < user) {
    return std::nullopt;
  }
  const std::size_t password = name.find(':', user);
  if (password == std::string::npos || password > at) {
    return name;
  }
  return name.substr(0, password) + name.substr(at);
}

}  // namespace

std::string CurrentFolder() {
  return std::filesystem::current_path().string();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return "/";
}

std::string AbsolutePath(const std::string& name, const std::string& current_folder,
                         const std::string& home) {
  std::string full;
  if (StartsWithHome(name)) {
    full = home + "/" + name.substr(1);
  } else if (name.starts_with('/')) {
    full = name;
  } else {
    full = current_folder + "/" + name;
  }

  std::vector<std::string_view> segments;
  const std::string_view rest(full);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string normalised;
  for (const std::string_view segment : segments) {
    normalised += '/';
    normalised += segment;
  }
  return normalised.empty() ? "/" : normalised;
}

std::optional<std::string> UsablePath(const std::string& name, bool must_exist) {
  // A server's address is no file, and it may hold a password: it is
  // named without it, never as a path made of it.
  if (const std::optional<std::string> shown = ServerAddressShown(name);
      shown && IsMissing(AbsolutePath(name, CurrentFolder(), HomeFolder()))) {
    Console::Wrn("Not a file: %s (a database server's address)", shown->c_str());
    return std::nullopt;
  }
  const std::string current_folder = CurrentFolder();
  const std::string home = HomeFolder();
  const std::string literal = AbsolutePath(name, current_folder, home);
  const std::optional<std::string> word = ShellWord(name);
  if (!word || word->empty() || *word == name || !IsMissing(literal)) {
    return CheckedPath(literal, must_exist);
  }
  return CheckedPath(AbsolutePath(*word, current_folder, home), must_exist);
}
