// The TO file of one run, as the file system sees it: whether the run made
// it, the copy a dry run writes into instead, and the copies that earlier dry
// runs left behind.

#ifndef VARNOK_SQLITE_ENGINE_TARGET_FILE_H_
#define VARNOK_SQLITE_ENGINE_TARGET_FILE_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "converter/signal_watch.h"
#include "database/database_files.h"

// Removes the database at `path` with its journals; what is missing is
// skipped. Never throws.
void RemoveDatabaseFiles(const std::string& path) noexcept;

// Whether a file (of any kind) exists at `path`.
bool FileExists(const std::string& path);

// Whether the two paths name one file (the same path, or links to one file).
bool IsSameFile(const std::string& a, const std::string& b);

// A new, empty file beside `path` for a dry run to write into, named after it
// ("<folder>/.<name>.dry-run-XXXXXX"). While the object lives, the file is
// locked, so that another run can tell it from the copy of a run that died;
// the destructor removes it with its journals. Throws std::runtime_error when
// the folder takes no new file.
class DryRunFile {
 public:
  explicit DryRunFile(const std::string& path);
  ~DryRunFile();
  DryRunFile(const DryRunFile&) = delete;
  DryRunFile& operator=(const DryRunFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_descriptor_;
};

// The bytes of a TO that exists without tables, taken before an install
// script fills it in, so that a run that ends without a conversion can put
// TO back exactly as it was. Only a file without a write-ahead log and of at
// most kMaxBytes is kept (a file without tables is a page or a few); for any
// other, Restore does nothing.
// A signal that ends the program before the copy writes restores it too
// (SignalUndo).
class TargetSnapshot final : public SignalUndo {
 public:
  static constexpr std::size_t kMaxBytes = 64u << 20;

  explicit TargetSnapshot(const std::string& path);
  TargetSnapshot(const TargetSnapshot&) = delete;
  TargetSnapshot& operator=(const TargetSnapshot&) = delete;

  void Undo() const noexcept override { Restore(); }

  // Writes the kept bytes back and removes the journals that did not exist
  // before. Call once every connection to the file is closed, or from a
  // signal handler that ends the program: it allocates nothing and calls only
  // async-signal-safe functions. Never throws; returns false when nothing was
  // kept or the file could not be written back.
  bool Restore() const noexcept;

 private:
  // The database's file and its journals, in kDatabaseFileSuffixes' order.
  std::array<std::string, kDatabaseFileSuffixes.size()> files_;
  std::array<bool, kDatabaseFileSuffixes.size()> existed_{};
  bool kept_ = false;
  std::string bytes_;
};

// The database at a path with its journals, removed by a signal that ends
// the program before the copy writes (a TO the run created, a dry run's
// copy). The paths are spelled out when the object is made, so that the
// handler allocates nothing; a path too long to hold is left.
class FilesRemovedOnSignal final : public SignalUndo {
 public:
  explicit FilesRemovedOnSignal(const std::string& path) noexcept;
  FilesRemovedOnSignal(const FilesRemovedOnSignal&) = delete;
  FilesRemovedOnSignal& operator=(const FilesRemovedOnSignal&) = delete;

  void Undo() const noexcept override;

 private:
  static constexpr std::size_t kPathBytes = 4096 + 16;
  // Each a zero-terminated path, or empty.
  std::array<std::array<char, kPathBytes>, kDatabaseFileSuffixes.size()> paths_{};
};

// Removes, with their journals, the dry-run copies of `path` that no live run
// holds (a dry run that was killed leaves its copy behind), and returns their
// paths. Never throws; what cannot be removed is left.
std::vector<std::string> RemoveStaleDryRunCopies(const std::string& path) noexcept;

#endif  // VARNOK_SQLITE_ENGINE_TARGET_FILE_H_
