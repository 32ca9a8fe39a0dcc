// Conversion benchmark: times the whole conversion through the real tool
// against the SQLite shell doing the same copy with one INSERT ... SELECT per
// table, on generated old databases of a few sizes, and prints a Markdown
// table of medians. The shell runs twice per round: as an operator would run
// it (its default page cache), and given the same page cache for TO as the
// tool, so the two ratios separate the copy method from the cache size.
//
//   conversion_bench [--runs N] [--sizes 50000,500000,5000000] [--cache-kib N]
//                    [--tool PATH] [--reference PATH] [--work-dir DIR]
//
// It measures and reports; it judges nothing. A run of any side that does not
// exit with status 0 stops the benchmark, since its timing would be of
// something other than a complete conversion.
//
// The benchmark does its own SQLite work (generating data, reading schemas,
// counting rows) through bench/sqlite_file.h, on SQLite's C API directly, and
// uses nothing of database/ or converter/: a fault in the code it measures
// must not be able to bend the measurement or the check of its result.
//
// `--sizes 2000 --runs 1` is a smoke run of the harness itself: a few seconds.

#include <malloc.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/dataset.h"
#include "bench/sqlite_file.h"

#ifndef VARNOK_CONVERT_PATH
#define VARNOK_CONVERT_PATH "varnok-convert"
#endif
#ifndef VARNOK_BENCH_WORK_DIR
#define VARNOK_BENCH_WORK_DIR "bench-data"
#endif

namespace bench {
namespace {

namespace fs = std::filesystem;

// The page cache the tool gives TO, in KiB: the same-cache reference gets this
// much. It must equal the copy engine's own TO cache size (converter/); when
// that changes, change this with it, or pass --cache-kib.
constexpr int64_t kToolCacheKib = 8192;

struct Options {
  int runs = 3;
  int64_t cache_kib = kToolCacheKib;
  std::vector<int64_t> sizes = {50'000, 500'000, 5'000'000};
  std::string tool = VARNOK_CONVERT_PATH;
  std::string reference = "sqlite3";
  std::string work_dir = VARNOK_BENCH_WORK_DIR;
};

std::string Usage() {
  return "usage: conversion_bench [--runs N] [--sizes ROWS[,ROWS...]] [--cache-kib N]\n"
         "                        [--tool PATH] [--reference PATH] [--work-dir DIR]\n"
         "  --runs       runs per case; the median is reported (default 3)\n"
         "  --sizes      total rows of each old database (default 50000,500000,5000000)\n"
         "  --cache-kib  TO page cache of the same-cache reference; must equal the tool's\n"
         "               (default " +
         std::to_string(kToolCacheKib) +
         ")\n"
         "  --tool       the converter to time (default: the one of this build)\n"
         "  --reference  the SQLite shell (default: sqlite3 on PATH)\n"
         "  --work-dir   where the generated databases are kept (default: in the build dir)\n";
}

int64_t ParseCount(const std::string& text, int64_t minimum, const char* what) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < minimum) {
    throw std::invalid_argument(std::string(what) + " must be a whole number of at least " +
                                std::to_string(minimum) + ", not '" + text + "'");
  }
  return value;
}

std::vector<int64_t> ParseSizes(const std::string& list) {
  std::vector<int64_t> sizes;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    sizes.push_back(ParseCount(item, 100, "--sizes"));
  }
  if (sizes.empty()) {
    throw std::invalid_argument("--sizes needs at least one size");
  }
  return sizes;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fputs(Usage().c_str(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      throw std::invalid_argument("unknown option or missing value: " + flag);
    }
    const std::string value = argv[++i];
    if (flag == "--runs") {
      options.runs = static_cast<int>(ParseCount(value, 1, "--runs"));
    } else if (flag == "--sizes") {
      options.sizes = ParseSizes(value);
    } else if (flag == "--cache-kib") {
      options.cache_kib = ParseCount(value, 1, "--cache-kib");
    } else if (flag == "--tool") {
      options.tool = value;
    } else if (flag == "--reference") {
      options.reference = value;
    } else if (flag == "--work-dir") {
      options.work_dir = value;
    } else {
      throw std::invalid_argument("unknown option: " + flag);
    }
  }
  return options;
}

// ---------------------------------------------------------------- the copy plan

// A table both schemas have, with the columns both have, in FROM's order.
struct CommonTable {
  std::string name;
  std::vector<std::string> columns;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<CommonTable> CommonTables(const TableColumns& from, const TableColumns& to) {
  std::vector<CommonTable> common;
  for (const auto& [table, from_columns] : from) {
    const auto found = to.find(table);
    if (found == to.end()) {
      continue;
    }
    const std::set<std::string> to_columns(found->second.begin(), found->second.end());
    CommonTable entry{table, {}};
    for (const std::string& column : from_columns) {
      if (to_columns.count(column) != 0) {
        entry.columns.push_back(column);
      }
    }
    if (!entry.columns.empty()) {
      common.push_back(std::move(entry));
    }
  }
  return common;
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string list;
  for (const std::string& column : columns) {
    list += (list.empty() ? "" : ", ") + QuoteIdentifier(column);
  }
  return list;
}

// What an operator would type into the shell: the install script as it is,
// then one plain INSERT ... SELECT per table, nothing tuned.
std::string ReferenceScript(const std::string& install_sql, const std::string& old_path,
                            const std::vector<CommonTable>& tables) {
  std::string script = install_sql + "\nATTACH " + QuoteLiteral(old_path) + " AS old;\n";
  for (const CommonTable& table : tables) {
    const std::string columns = ColumnList(table.columns);
    script += "INSERT INTO main." + QuoteIdentifier(table.name) + " (" + columns + ") SELECT " +
              columns + " FROM old." + QuoteIdentifier(table.name) + ";\n";
  }
  return script;
}

// The same script with TO's page cache set first, so that the shell and the
// tool differ in how they copy and not in how much of TO they keep in memory.
// A negative cache_size is in KiB and lasts for this connection only.
std::string SameCacheScript(const std::string& reference_script, int64_t cache_kib) {
  return "PRAGMA main.cache_size=-" + std::to_string(cache_kib) + ";\n" + reference_script;
}

// The tool's dialogue: FROM, TO, the install script (asked for because TO is
// new), Enter at the confirmation, Enter at the closing prompt.
std::string ToolInput(const std::string& from, const std::string& to, const std::string& install) {
  return from + "\n" + to + "\n" + install + "\n\n\n";
}

// ---------------------------------------------------------------- measuring

// One program that converts a case: how it is started, what it reads on its
// standard input, the TO file it writes and the log of its output.
struct Side {
  std::string label;
  std::vector<std::string> argv;
  std::string input;
  std::string to_path;
  std::string log_path;
};

// Indexes into a case's sides, in the order of the table's columns.
enum SideIndex : size_t { kTool = 0, kReference = 1, kSameCacheReference = 2, kSideCount = 3 };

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct SideResult {
  double seconds = 0;  // median wall time
  long peak_kib = 0;   // highest peak resident set of any run

  static SideResult Of(const SideRuns& runs) { return {Median(runs.seconds), runs.peak_kib}; }
};

struct CaseResult {
  int64_t rows = 0;
  SideResult sides[kSideCount];
  // This process's own resident set at the forks (see RunChild).
  long bench_rss_kib = 0;
  std::vector<std::string> warnings;

  const SideResult& tool() const { return sides[kTool]; }
};

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(path + suffix);
  }
}

// Every side is timed against a FROM file already in the page cache, so the
// first run is not the only one that pays for reading the disk.
void WarmPageCache(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

// SQLite's caches of the benchmark's own reads go back to the system, so the
// next child does not start out with them (see RunChild).
void ReleaseFreedMemory() {
  malloc_trim(0);
}

// Resident set of this process now, from /proc/self/statm (in pages).
long OwnRssKib() {
  std::ifstream statm("/proc/self/statm");
  long size_pages = 0;
  long resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// One conversion from an absent TO file.
ChildOutcome TimeOnce(const Side& side) {
  RemoveDatabase(side.to_path);
  const ChildOutcome outcome = RunChild(side.argv, side.input, side.log_path);
  if (outcome.status != 0) {
    throw std::runtime_error(side.label + " exited with status " + std::to_string(outcome.status) +
                             "; see " + side.log_path);
  }
  return outcome;
}

// Row counts of every side's copy against FROM: a conversion that "succeeds"
// while dropping rows would make its timing meaningless, so it is flagged.
std::vector<std::string> CompareCounts(const std::string& from_path, const std::vector<Side>& sides,
                                       const std::vector<CommonTable>& tables) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  std::vector<std::string> warnings;
  for (const Side& side : sides) {
    SqliteFile copy(side.to_path, SqliteFile::Mode::kReadOnly);
    for (const CommonTable& table : tables) {
      if (table.name == "sqlite_sequence") {
        continue;  // refilled by the inserts themselves, so its count varies by design
      }
      const int64_t expected = from.CountRows(table.name);
      const int64_t copied = copy.CountRows(table.name);
      if (copied != expected) {
        warnings.push_back(side.label + ", table " + table.name + ": FROM " +
                           std::to_string(expected) + " rows, TO " + std::to_string(copied));
      }
    }
  }
  return warnings;
}

double Elapsed(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

std::string PrepareDatabase(const Options& options, int64_t rows) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool generated = false;
  std::fprintf(stderr, "[bench] %lld rows: preparing the old database...\n",
               static_cast<long long>(rows));
  const std::string path = EnsureOldDatabase(options.work_dir, rows, &generated);
  std::fprintf(stderr, "[bench] %lld rows: %s %s in %.1f s\n", static_cast<long long>(rows),
               generated ? "generated" : "reused", path.c_str(), Elapsed(start));
  return path;
}

// The tables the copy fills: those of FROM that TO's install script also
// creates, with their common columns.
std::vector<CommonTable> TablesToCopy(const std::string& from_path,
                                      const std::string& install_sql) {
  const TableColumns to_schema = [&] {
    SqliteFile scratch(":memory:", SqliteFile::Mode::kReadWrite);
    scratch.Exec(install_sql);
    return scratch.ReadTables();
  }();
  const TableColumns from_schema = SqliteFile(from_path, SqliteFile::Mode::kReadOnly).ReadTables();
  return CommonTables(from_schema, to_schema);
}

// A run of the shell on `script` into a TO file of its own; `name` makes the
// file's and the log's names.
Side ShellSide(const Options& options, std::string label, std::string script,
               const std::string& name) {
  const std::string to_path = options.work_dir + "/new-" + name + ".sdb";
  return {std::move(label),
          {options.reference, "-bail", to_path},
          std::move(script),
          to_path,
          options.work_dir + "/" + name + ".log"};
}

// The tool and both shell references for one old database, indexed by SideIndex.
std::vector<Side> CaseSides(const Options& options, const std::string& from_path,
                            const std::string& install_path, const std::string& script) {
  std::vector<Side> sides(kSideCount);
  const std::string tool_to = options.work_dir + "/new-tool.sdb";
  sides[kTool] = {"tool",
                  {options.tool},
                  ToolInput(from_path, tool_to, install_path),
                  tool_to,
                  options.work_dir + "/tool.log"};
  sides[kReference] = ShellSide(options, "reference", script, "reference");
  sides[kSameCacheReference] = ShellSide(options, "same-cache reference",
                                         SameCacheScript(script, options.cache_kib), "same-cache");
  return sides;
}

void PrintRun(int64_t rows, int run, int runs, const std::vector<Side>& sides,
              const ChildOutcome (&outcomes)[kSideCount]) {
  std::fprintf(stderr, "[bench] %lld rows: run %d/%d:", static_cast<long long>(rows), run, runs);
  for (size_t i = 0; i < kSideCount; ++i) {
    std::fprintf(stderr, "%s %s %.3f s (CPU %.3f s, %.1f MiB)", i == 0 ? "" : ";",
                 sides[i].label.c_str(), outcomes[i].seconds, outcomes[i].cpu_seconds,
                 static_cast<double>(outcomes[i].peak_rss_kib) / 1024.0);
  }
  std::fprintf(stderr, "\n");
}

CaseResult MeasureCase(const Options& options, int64_t rows, const std::string& install_path,
                       const std::string& install_sql) {
  const std::string from_path = PrepareDatabase(options, rows);
  const std::vector<CommonTable> tables = TablesToCopy(from_path, install_sql);
  const std::vector<Side> sides =
      CaseSides(options, from_path, install_path, ReferenceScript(install_sql, from_path, tables));
  ReleaseFreedMemory();

  WarmPageCache(from_path);
  SideRuns runs[kSideCount];
  CaseResult result;
  result.rows = PlanRows(rows).Total();
  // Every run times each side once, back to back, so they share the machine's
  // state; the order rotates from run to run, so no side is always the first
  // one or always the one that follows another's writes.
  for (int run = 0; run < options.runs; ++run) {
    ChildOutcome outcomes[kSideCount];
    for (size_t step = 0; step < kSideCount; ++step) {
      const size_t side = (static_cast<size_t>(run) + step) % kSideCount;
      result.bench_rss_kib = std::max(result.bench_rss_kib, OwnRssKib());
      outcomes[side] = TimeOnce(sides[side]);
      runs[side].Add(outcomes[side]);
    }
    PrintRun(rows, run + 1, options.runs, sides, outcomes);
  }
  for (size_t side = 0; side < kSideCount; ++side) {
    result.sides[side] = SideResult::Of(runs[side]);
  }
  result.warnings = CompareCounts(from_path, sides, tables);
  ReleaseFreedMemory();
  for (const Side& side : sides) {
    RemoveDatabase(side.to_path);
  }
  return result;
}

// ---------------------------------------------------------------- report

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        return line.substr(line.find_first_not_of(" \t", colon + 1));
      }
    }
  }
  return "unknown CPU";
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string Kernel() {
  utsname name{};
  if (uname(&name) != 0) {
    return "unknown kernel";
  }
  return std::string(name.sysname) + " " + name.release;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

// 1234567 -> "1 234 567": readable at a glance in a table of large counts.
std::string Grouped(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ' ';
    }
    grouped += digits[i];
  }
  return grouped;
}

std::string SizeLabel(int64_t rows) {
  if (rows % 1'000'000 == 0) {
    return std::to_string(rows / 1'000'000) + "M";
  }
  if (rows % 1000 == 0) {
    return std::to_string(rows / 1000) + "k";
  }
  return std::to_string(rows);
}

void PrintReport(const Options& options, const std::vector<int64_t>& sizes,
                 const std::vector<CaseResult>& results) {
  std::printf("Machine: %d CPUs (nproc), %s, %s; SQLite %s; %s\n\n", UsableCpus(),
              CpuModel().c_str(), Kernel().c_str(), LinkedSqliteVersion().c_str(), Today().c_str());
  std::printf(
      "Median of %d run(s), the three sides interleaved in each run. reference: `%s` running "
      "the install script, ATTACH and one INSERT ... SELECT per table, with its default page "
      "cache; same-cache reference: the same script after `PRAGMA main.cache_size=-%lld` "
      "(%lld KiB; --cache-kib must match the tool's page cache for TO).\n\n",
      options.runs, options.reference.c_str(), static_cast<long long>(options.cache_kib),
      static_cast<long long>(options.cache_kib));
  const auto smallest =
      static_cast<size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
  const auto per_row_us = [](const CaseResult& result) {
    return result.tool().seconds / static_cast<double>(result.rows) * 1e6;
  };
  const double base_cost = per_row_us(results[smallest]);
  std::printf(
      "| size | rows | tool (s) | reference (s) | same-cache reference (s) | ratio to reference | "
      "ratio to same-cache | tool µs/row | per-row cost vs %s | tool peak RSS (MiB) |\n",
      SizeLabel(sizes[smallest]).c_str());
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  long bench_rss_kib = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const CaseResult& result = results[i];
    const double tool = result.tool().seconds;
    const double reference = result.sides[kReference].seconds;
    const double same_cache = result.sides[kSameCacheReference].seconds;
    std::printf("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.1f |\n",
                SizeLabel(sizes[i]).c_str(), Grouped(result.rows).c_str(), tool, reference,
                same_cache, tool / reference, tool / same_cache, per_row_us(result),
                per_row_us(result) / base_cost,
                static_cast<double>(result.tool().peak_kib) / 1024.0);
    bench_rss_kib = std::max(bench_rss_kib, result.bench_rss_kib);
  }
  std::printf(
      "\nPeak RSS is the child's, as wait4 reports it; the kernel counts the benchmark's own "
      "resident set at the fork into it, and that was at most %.1f MiB.\n",
      static_cast<double>(bench_rss_kib) / 1024.0);
  for (size_t i = 0; i < results.size(); ++i) {
    for (const std::string& warning : results[i].warnings) {
      std::printf("WARNING at %s: %s\n", SizeLabel(sizes[i]).c_str(), warning.c_str());
    }
  }
}

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  fs::create_directories(options.work_dir);
  options.work_dir = fs::absolute(options.work_dir).string();
  if (options.tool.find('/') != std::string::npos && !fs::exists(options.tool)) {
    throw std::runtime_error("no converter at " + options.tool +
                             " (build the varnok-convert target, or pass --tool)");
  }
  const std::string install_path = WriteInstallScript(options.work_dir);
  const std::string install_sql = ReadFile(install_path);
  std::vector<CaseResult> results;
  for (const int64_t rows : options.sizes) {
    results.push_back(MeasureCase(options, rows, install_path, install_sql));
  }
  PrintReport(options, options.sizes, results);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "conversion_bench: %s\n", error.what());
    return 1;
  }
}
