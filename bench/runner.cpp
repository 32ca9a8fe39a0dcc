#include "bench/runner.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/copy_check.h"
#include "bench/copy_plan.h"
#include "bench/dataset_cache.h"
#include "bench/run_support.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// One program that converts a case: how it is started, what it reads on its
// standard input, the TO file it writes and the log of its output.
struct Side {
  SideKind kind = kTool;
  std::vector<std::string> argv;
  std::string input;
  std::string to_path;
  std::string log_path;
};

// What the runs of one side measured. CPU times are in the progress lines
// only: the table compares wall time, which is what an operator waits for.
struct SideRuns {
  std::vector<double> seconds;
  long peak_kib = 0;

  void Add(const ChildOutcome& outcome) {
    seconds.push_back(outcome.seconds);
    peak_kib = std::max(peak_kib, outcome.peak_rss_kib);
  }
};

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(path + suffix);
  }
}

double Elapsed(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

std::string CaseName(const Shape& shape, int64_t size) {
  return shape.name + " at " + std::to_string(size);
}

std::string PrepareDatabase(const Options& options, const Shape& shape, int64_t size,
                            int64_t units) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool generated = false;
  std::fprintf(stderr, "[bench] %s: preparing the old database (%lld %s)...\n",
               CaseName(shape, size).c_str(), static_cast<long long>(units), shape.unit.c_str());
  const std::string path = EnsureOldDatabase(options.work_dir, shape, units, &generated);
  std::fprintf(stderr, "[bench] %s: %s %s in %.1f s\n", CaseName(shape, size).c_str(),
               generated ? "generated" : "reused", path.c_str(), Elapsed(start));
  return path;
}

// What the copy does: the tables FROM and TO's install script both have.
// For a shape meant to be unchanged the two schemas must also be the same
// text, or the reference would not be measuring the path it is meant to.
struct ShapePlan {
  std::vector<TableCopy> copies;
  // The indexes the install script creates on the copied tables.
  std::vector<IndexDefinition> indexes;
};

ShapePlan PlanShape(const Shape& shape, const std::string& install_sql,
                    const std::string& from_path) {
  SqliteFile scratch(":memory:", SqliteFile::Mode::kReadWrite);
  scratch.Exec(install_sql);
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  if (shape.unchanged && scratch.SchemaText() != from.SchemaText()) {
    throw std::runtime_error("shape " + shape.name +
                             ": FROM's schema is not the install script's, yet the shape is "
                             "meant to leave the schema unchanged");
  }
  ShapePlan plan;
  plan.copies = PlanCopy(shape, from.ReadTables(), scratch.ReadTables());
  for (const TableCopy& copy : plan.copies) {
    for (auto& [name, sql] : scratch.CreatedIndexes(copy.name)) {
      plan.indexes.push_back({std::move(name), std::move(sql)});
    }
  }
  return plan;
}

std::vector<std::string> TableNames(const std::vector<TableCopy>& copies) {
  std::vector<std::string> names;
  for (const TableCopy& copy : copies) {
    names.push_back(copy.name);
  }
  return names;
}

int64_t CountRows(const std::string& path, const std::vector<std::string>& tables) {
  SqliteFile file(path, SqliteFile::Mode::kReadOnly);
  int64_t rows = 0;
  for (const std::string& table : tables) {
    rows += file.CountRows(table);
  }
  return rows;
}

// The file names of a side: its TO and its log, named after the shape and
// the side so that a failing run's log is found by its name.
Side NewSide(const Options& options, const Shape& shape, SideKind kind, const std::string& tag) {
  Side side;
  side.kind = kind;
  side.to_path = options.work_dir + "/new-" + tag + ".sdb";
  side.log_path = options.work_dir + "/" + shape.name + "-" + tag + ".log";
  return side;
}

std::vector<Side> CaseSides(const Options& options, const Shape& shape,
                            const std::string& install_sql, const std::string& from_path,
                            const ShapePlan& plan) {
  const std::string install_path = WriteInstallScript(options.work_dir, shape, install_sql);
  const std::string script = ReferenceScript(install_sql, from_path, plan.copies);
  std::vector<Side> sides;

  Side tool = NewSide(options, shape, kTool, "tool");
  tool.argv = {options.tool, "-y", "-q"};
  for (const std::string& option : ToolOptions(shape)) {
    tool.argv.push_back(option);
  }
  tool.argv.insert(tool.argv.end(), {from_path, tool.to_path, install_path});
  sides.push_back(std::move(tool));

  Side shell = NewSide(options, shape, kShell, "shell");
  shell.argv = {options.reference, "-bail", shell.to_path};
  shell.input = script;
  sides.push_back(std::move(shell));

  Side same_cache = NewSide(options, shape, kShellSameCache, "shell-same-cache");
  same_cache.argv = {options.reference, "-bail", same_cache.to_path};
  same_cache.input = SameCacheScript(script, options.cache_kib);
  sides.push_back(std::move(same_cache));

  Side indexes_after = NewSide(options, shape, kShellIndexesAfter, "shell-indexes-after");
  indexes_after.argv = {options.reference, "-bail", indexes_after.to_path};
  indexes_after.input = IndexesAfterScript(install_sql, from_path, plan.copies, plan.indexes);
  sides.push_back(std::move(indexes_after));

  if (shape.times_vacuum_into) {
    Side vacuum = NewSide(options, shape, kVacuumInto, "vacuum-into");
    vacuum.argv = {options.reference, "-bail", "-readonly", from_path};
    vacuum.input = VacuumIntoScript(vacuum.to_path);
    sides.push_back(std::move(vacuum));
  }
  return sides;
}

// One conversion from an absent TO file.
ChildOutcome TimeOnce(const Shape& shape, const Side& side) {
  RemoveDatabase(side.to_path);
  const ChildOutcome outcome = RunChild(side.argv, side.input, side.log_path);
  if (outcome.status != 0) {
    throw std::runtime_error(shape.name + ": " + SideName(side.kind) + " exited with status " +
                             std::to_string(outcome.status) + "; see " + side.log_path);
  }
  return outcome;
}

void PrintRun(const std::string& name, int run, int runs, const std::vector<Side>& sides,
              const std::vector<ChildOutcome>& outcomes) {
  std::fprintf(stderr, "[bench] %s: run %d/%d:", name.c_str(), run, runs);
  for (size_t i = 0; i < sides.size(); ++i) {
    std::fprintf(stderr, "%s %s %.3f s (CPU %.3f s, %.1f MiB)", i == 0 ? "" : ";",
                 SideName(sides[i].kind), outcomes[i].seconds, outcomes[i].cpu_seconds,
                 static_cast<double>(outcomes[i].peak_rss_kib) / 1024.0);
  }
  std::fprintf(stderr, "\n");
}

void CheckResult(const Shape& shape, const std::string& from_path,
                 const std::vector<std::string>& tables, const std::vector<Side>& sides) {
  std::vector<CopyToCheck> copies;
  CopyToCheck shell;
  for (const Side& side : sides) {
    copies.push_back({std::string("the ") + SideName(side.kind) + " side", side.to_path});
    if (side.kind == kShell) {
      shell = copies.back();
    }
  }
  CheckCopies(shape.name, from_path, tables, shell, copies);
}

}  // namespace

const char* SideName(SideKind side) {
  switch (side) {
    case kTool:
      return "tool";
    case kShell:
      return "shell";
    case kShellSameCache:
      return "shell, same cache";
    case kShellIndexesAfter:
      return "shell, indexes after";
    case kVacuumInto:
      return "VACUUM INTO";
    case kSideKinds:
      break;
  }
  return "?";
}

double CaseResult::BestShellSeconds() const {
  return std::min(
      {sides[kShell].seconds, sides[kShellSameCache].seconds, sides[kShellIndexesAfter].seconds});
}

CaseResult MeasureCase(const Options& options, const Shape& shape, int64_t size) {
  CaseResult result;
  result.shape = &shape;
  result.size = size;
  result.units = shape.UnitsFor(size);
  const std::string from_path = PrepareDatabase(options, shape, size, result.units);
  const std::string install_sql = shape.schema(result.units).install;
  const ShapePlan plan = PlanShape(shape, install_sql, from_path);
  const std::vector<std::string> tables = TableNames(plan.copies);
  result.rows = CountRows(from_path, tables);
  const std::vector<Side> sides = CaseSides(options, shape, install_sql, from_path, plan);
  ReleaseFreedMemory();

  WarmPageCache(from_path);
  std::vector<SideRuns> runs(sides.size());
  // Every run times each side once, back to back, so they share the machine's
  // state; the order rotates from run to run, so no side is always the first
  // one or always the one that follows another's writes.
  for (int run = 0; run < options.runs; ++run) {
    std::vector<ChildOutcome> outcomes(sides.size());
    for (size_t step = 0; step < sides.size(); ++step) {
      const size_t side = (static_cast<size_t>(run) + step) % sides.size();
      result.bench_rss_kib = std::max(result.bench_rss_kib, OwnRssKib());
      outcomes[side] = TimeOnce(shape, sides[side]);
      runs[side].Add(outcomes[side]);
    }
    PrintRun(CaseName(shape, size), run + 1, options.runs, sides, outcomes);
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    result.sides[sides[i].kind] = {true, Median(runs[i].seconds), runs[i].peak_kib};
  }
  // sides[0] is the tool's, sides[1] to [3] the shell's three.
  for (int run = 0; run < options.runs; ++run) {
    const auto round = static_cast<size_t>(run);
    const double best =
        std::min({runs[1].seconds[round], runs[2].seconds[round], runs[3].seconds[round]});
    result.round_ratios.push_back(runs[0].seconds[round] / best);
  }
  CheckResult(shape, from_path, tables, sides);
  ReleaseFreedMemory();
  for (const Side& side : sides) {
    RemoveDatabase(side.to_path);
  }
  return result;
}

}  // namespace bench
