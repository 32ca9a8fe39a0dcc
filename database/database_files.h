// The files of one SQLite database: the database's own file and, beside it,
// the journals SQLite may leave. Each file's path is the database's path
// followed by one of these suffixes, the database's own first.

#ifndef VARNOK_DATABASE_DATABASE_FILES_H_
#define VARNOK_DATABASE_DATABASE_FILES_H_

#include <array>
#include <span>
#include <string_view>

inline constexpr std::array<std::string_view, 4> kDatabaseFileSuffixes = {"", "-journal", "-wal",
                                                                          "-shm"};

// The journals' suffixes alone.
inline constexpr std::span<const std::string_view> kCompanionSuffixes =
    std::span(kDatabaseFileSuffixes).subspan(1);

#endif  // VARNOK_DATABASE_DATABASE_FILES_H_
