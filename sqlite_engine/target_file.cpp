/*
 * Handles the database file that a run writes to, together with its journals, through plain POSIX
 * calls rather than SQLite. A dry run's copy is marked by a flock held for the object's lifetime,
 * and the cleanup of stale copies probes that same lock to tell a live copy from a dead one.
 * Snapshot and signal removal both prepare everything in their constructors, so that their undo
 * step, which may run in a signal handler, only reads members and makes system calls.
 */
#include "sqlite_engine/target_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

constexpr std::string_view kDryRunMarker = ".dry-run-";
constexpr std::size_t kUniqueLetters = 6;  // mkstemp's XXXXXX

struct Split {
  std::string folder;
  std::string name;
};

// "a.db" gives {".", "a.db"}, "/a.db" gives {"/", "a.db"} and "/x/a.db" gives {"/x", "a.db"}.
Split SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat a_info {};
  struct stat b_info {};
  return stat(a.c_str(), &a_info) == 0 && stat(b.c_str(), &b_info) == 0 &&
         a_info.st_dev == b_info.st_dev && a_info.st_ino == b_info.st_ino;
}

// Whether no process holds the lock of a dry-run copy: its run has ended.
bool Abandoned(const std::string& copy) {
  const int descriptor = open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) {
    // A copy that is already gone counts as abandoned, so journals left without it are still
    // removed. Any other failure, a symbolic link included, keeps it.
    return errno == ENOENT;
  }
  const bool unlocked = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  close(descriptor);
  return unlocked;
}

}  // namespace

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
  // lstat, so a symbolic link counts as existing even when it points nowhere.
  return lstat(path.c_str(), &info) == 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  return a == b || SameFile(a, b);
}

DryRunFile::DryRunFile(const std::string& path) {
  const Split split = SplitPath(path);
  std::string pattern = split.folder + "/." + split.name + std::string(kDryRunMarker) +
                        std::string(kUniqueLetters, 'X');
  // mkostemp overwrites the X's in place, so afterwards `pattern` holds the real name.
  lock_descriptor_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (lock_descriptor_ < 0) {
    throw std::runtime_error("Cannot make a file for the dry run beside '" + path +
                             "': " + std::strerror(errno));
  }
  // flock, not fcntl: SQLite's own locks on the file are fcntl locks, which
  // this one neither takes nor disturbs. The descriptor stays open until the
  // copy is removed, because closing it would drop SQLite's fcntl locks.
  flock(lock_descriptor_, LOCK_EX | LOCK_NB);
  path_ = std::move(pattern);
}

DryRunFile::~DryRunFile() {
  // The files go before the lock does: released first, the copy would look abandoned to another
  // run while it is still being removed.
  RemoveDatabaseFiles(path_);
  close(lock_descriptor_);
}

TargetSnapshot::TargetSnapshot(const std::string& path) {
  for (std::size_t i = 0; i < kDatabaseFileSuffixes.size(); ++i) {
    files_[i] = path + std::string(kDatabaseFileSuffixes[i]);
    existed_[i] = FileExists(files_[i]);
  }
  struct stat info {};
  if (existed_[2] || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxBytes) {
    return;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    return;
  }
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes_.append(buffer, got);
  }
  // fread returns 0 at the end and on an error alike; a partial read must not count as kept, or
  // Restore would cut the file short.
  kept_ = std::ferror(file.get()) == 0;
}

bool TargetSnapshot::Restore() const noexcept {
  if (!kept_) {
    return false;
  }
  // Starts at 1, past the database itself. A journal left by the run could be rolled back by
  // SQLite into the restored bytes.
  for (std::size_t i = 1; i < files_.size(); ++i) {
    if (!existed_[i]) {
      unlink(files_[i].c_str());
    }
  }
  const int descriptor = open(files_[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  bool written = true;
  for (std::size_t at = 0; at < bytes_.size();) {
    const ssize_t count = write(descriptor, bytes_.data() + at, bytes_.size() - at);
    if (count <= 0) {
      if (count < 0 && errno == EINTR) {
        continue;
      }
      written = false;
      break;
    }
    at += static_cast<std::size_t>(count);
  }
  // fsync and close stand first in their conditions, so both run even after a failed write.
  written = fsync(descriptor) == 0 && written;
  return close(descriptor) == 0 && written;
}

std::vector<std::string> RemoveStaleDryRunCopies(const std::string& path) noexcept {
  std::vector<std::string> removed;
  try {
    const Split split = SplitPath(path);
    const std::string prefix = "." + split.name + std::string(kDryRunMarker);
    // A set, because a copy and its journals all lead to the same name, which is then handled
    // once.
    std::set<std::string> copies;
    {
      const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(split.folder.c_str()), &closedir);
      if (!folder) {
        return removed;
      }
      while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (name.size() < prefix.size() + kUniqueLetters || !name.starts_with(prefix)) {
          continue;
        }
        // For "a.db" the prefix has 14 characters, so ".a.db.dry-run-Ab12Cd-journal" leaves
        // "-journal" after the first 20.
        const std::string_view rest = name.substr(prefix.size() + kUniqueLetters);
        for (const std::string_view suffix : kDatabaseFileSuffixes) {
          if (rest == suffix) {
            copies.insert(split.folder + "/" +
                          std::string(name.substr(0, prefix.size() + kUniqueLetters)));
          }
        }
      }
    }
    for (const std::string& copy : copies) {
      if (Abandoned(copy)) {
        RemoveDatabaseFiles(copy);
        removed.push_back(copy);
      }
    }
  } catch (...) {
    // Out of memory: what was not removed stays for a later run.
  }
  return removed;
}

FilesRemovedOnSignal::FilesRemovedOnSignal(const std::string& path) noexcept {
  for (std::size_t i = 0; i < kDatabaseFileSuffixes.size(); ++i) {
    const std::string_view suffix = kDatabaseFileSuffixes[i];
    // Strictly less, which leaves a byte of the zeroed array as terminator; a longer path leaves
    // its slot empty, and Undo skips it.
    if (path.size() + suffix.size() < kPathBytes) {
      std::memcpy(paths_[i].data(), path.data(), path.size());
      std::memcpy(paths_[i].data() + path.size(), suffix.data(), suffix.size());
    }
  }
}

void FilesRemovedOnSignal::Undo() const noexcept {
  for (const auto& path : paths_) {
    if (path[0] != '\0') {
      unlink(path.data());
    }
  }
}
