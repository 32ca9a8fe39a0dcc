// The TO file of one run, as the file system sees it: whether the run made
// it, and the copy a dry run writes into instead.

#ifndef VARNOK_CONVERTER_TARGET_FILE_H_
#define VARNOK_CONVERTER_TARGET_FILE_H_

#include <array>
#include <string>
#include <string_view>

// A database is its file and, beside it, the journals SQLite may leave: the
// file's path followed by each of these.
inline constexpr std::array<std::string_view, 4> kDatabaseFileSuffixes = {"", "-journal", "-wal",
                                                                          "-shm"};

// Removes the database at `path` with its journals; what is missing is
// skipped. Never throws.
void RemoveDatabaseFiles(const std::string& path) noexcept;

// Whether a file (of any kind) exists at `path`.
bool FileExists(const std::string& path);

// A new, empty file beside `path` for a dry run to write into, named after it
// ("<folder>/.<name>.dry-run-XXXXXX"); its path. Throws std::runtime_error
// when the folder takes no new file.
std::string MakeDryRunFile(const std::string& path);

#endif  // VARNOK_CONVERTER_TARGET_FILE_H_
