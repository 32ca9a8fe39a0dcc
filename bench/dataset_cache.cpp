/*
 * Keeps generated databases in a folder and makes one only when no file of its name is there.
 * EnsureOldDatabase builds the name, has GenerateInChild write a ".partial" file in a forked
 * process, and renames it once that process has exited with 0. Because a name alone decides reuse,
 * a change to what a shape's fill writes needs a new generator_version, or old files keep being
 * served.
 */
#include "bench/dataset_cache.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

void Generate(const std::string& path, const Shape& shape, int64_t units) {
  SqliteFile db(path, SqliteFile::Mode::kReadWrite);
  // A half-written file is discarded anyway, so it needs neither journal nor
  // syncs; a large cache keeps the random-order keys from thrashing the disk.
  db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-524288;");
  const ShapeSchema schema = shape.schema(units);
  db.Exec(schema.from_tables);
  db.Exec("BEGIN");
  shape.fill(db, units);
  db.Exec(schema.from_indexes);
  db.Exec("COMMIT");
}

void GenerateInChild(const std::string& path, const Shape& shape, int64_t units) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    int status = 0;
    // An exception must not leave this block: it would unwind into the caller's code, and the
    // child would go on as a second benchmark.
    try {
      Generate(path, shape, units);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "generating %s: %s\n", path.c_str(), error.what());
      status = 1;
    }
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  // A child ended by a signal counts as failed too; the reason for an exception was already
  // printed by the child.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("could not generate " + path);
  }
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

std::string EnsureOldDatabase(const std::string& work_dir, const Shape& shape, int64_t units,
                              bool* generated) {
  char stamp[64];
  // 2000 units at generator version 1 give "-2000-seed", 16 hex digits and "-v1.sdb". The longest
  // stamp takes 60 bytes with its terminator.
  std::snprintf(stamp, sizeof stamp, "-%lld-seed%016llx-v%d.sdb", static_cast<long long>(units),
                static_cast<unsigned long long>(kSeed), shape.generator_version);
  // Named after the dataset, not the shape, so shapes with the same dataset share one file.
  const std::string path = work_dir + "/old-" + shape.dataset + stamp;
  *generated = !FileExists(path);
  if (*generated) {
    const std::string partial = path + ".partial";
    // A partial file left by an interrupted run already has tables, on which CREATE TABLE would
    // fail.
    std::remove(partial.c_str());
    GenerateInChild(partial, shape, units);
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + partial + " to " + path);
    }
  }
  return path;
}

std::string WriteInstallScript(const std::string& work_dir, const Shape& shape,
                               const std::string& install_sql) {
  const std::string path = work_dir + "/install-" + shape.name + ".sql";
  std::ofstream script(path, std::ios::binary | std::ios::trunc);
  script << install_sql;
  // Closed before the test, so that an error in writing out the last buffer is seen as well.
  script.close();
  if (!script) {
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

}  // namespace bench
