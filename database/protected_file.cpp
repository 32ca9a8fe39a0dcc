#include "database/protected_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "database/database_files.h"

namespace database_detail {

namespace {

namespace fs = std::filesystem;

// More symlinks in a row than this and the path is taken as it stands, as
// the system gives up (ELOOP) at about this many.
constexpr int kMostSymlinksFollowed = 40;

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileId{info.st_dev, info.st_ino};
}

struct ProtectedEntry {
  const Database_ProtectedFile* owner;
  std::string path;
  std::optional<FileId> id_when_protected;
};

// The protections alive, for the file layer's calls from any connection on
// any thread. Never destroyed: a connection may still close during the
// program's exit.
struct Registry {
  std::mutex mutex;
  std::vector<ProtectedEntry> entries;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A file that SQLite names, as the checks see it.
struct NamedFile {
  std::string resolved;
  std::optional<FileId> id;  // when it exists
  // When its name is a companion's: the id of the database it would be the
  // companion of, when that exists.
  std::optional<FileId> companion_of;
};

NamedFile Name(std::string_view name) {
  NamedFile file{ResolvedPath(name), std::nullopt, std::nullopt};
  file.id = IdOf(file.resolved);
  for (const std::string_view suffix : kCompanionSuffixes) {
    if (EndsWith(file.resolved, suffix)) {
      file.companion_of = IdOf(file.resolved.substr(0, file.resolved.size() - suffix.size()));
    }
  }
  return file;
}

// What `file` is to one protection.
Protection ProtectionBy(const ProtectedEntry& entry, const NamedFile& file) {
  if (file.resolved == entry.path) {
    return Protection::kDatabase;
  }
  for (const std::string_view suffix : kCompanionSuffixes) {
    if (file.resolved == entry.path + std::string(suffix)) {
      return Protection::kCompanion;
    }
  }
  // The database may have been replaced since it was protected: both count.
  for (const std::optional<FileId>& database : {entry.id_when_protected, IdOf(entry.path)}) {
    if (database && file.id == database) {
      return Protection::kDatabase;
    }
    if (database && file.companion_of == database) {
      return Protection::kCompanion;
    }
  }
  if (file.id) {
    for (const std::string_view suffix : kCompanionSuffixes) {
      if (IdOf(entry.path + std::string(suffix)) == file.id) {
        return Protection::kCompanion;
      }
    }
  }
  return Protection::kNone;
}

}  // namespace

std::string ResolvedPath(std::string_view name) {
  std::error_code ignored;
  fs::path path = fs::absolute(fs::path(name), ignored);
  for (int followed = 0; followed < kMostSymlinksFollowed; ++followed) {
    fs::path folder = fs::weakly_canonical(path.parent_path(), ignored);
    if (folder.empty()) {
      folder = path.parent_path();
    }
    const fs::path candidate = folder / path.filename();
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(candidate, unreadable);
    if (unreadable) {  // not a symlink (or none that can be read)
      return candidate.lexically_normal().string();
    }
    path = target.is_absolute() ? target : folder / target;
  }
  return path.lexically_normal().string();
}

Protection ProtectionOf(std::string_view name) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.entries.empty()) {
    return Protection::kNone;
  }
  const NamedFile file = Name(name);
  Protection found = Protection::kNone;
  for (const ProtectedEntry& entry : registry.entries) {
    const Protection protection = ProtectionBy(entry, file);
    if (protection == Protection::kDatabase) {
      return protection;
    }
    if (protection == Protection::kCompanion) {
      found = protection;
    }
  }
  return found;
}

}  // namespace database_detail

Database_ProtectedFile::Database_ProtectedFile(const std::string& path)
    : resolved_path_(database_detail::ResolvedPath(path)) {
  auto& registry = database_detail::TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.entries.push_back({this, resolved_path_, database_detail::IdOf(resolved_path_)});
}

bool Database_ProtectedFile::IsFileOf(const std::string& path, const std::string& database) {
  const std::string resolved = database_detail::ResolvedPath(database);
  const database_detail::ProtectedEntry entry{nullptr, resolved, database_detail::IdOf(resolved)};
  return database_detail::ProtectionBy(entry, database_detail::Name(path)) !=
         database_detail::Protection::kNone;
}

Database_ProtectedFile::~Database_ProtectedFile() {
  auto& registry = database_detail::TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  std::erase_if(registry.entries, [this](const database_detail::ProtectedEntry& entry) {
    return entry.owner == this;
  });
}
