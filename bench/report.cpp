#include "bench/report.h"

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "bench/sqlite_file.h"

namespace bench {

namespace {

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

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Seconds(const SideResult& side) {
  return side.measured ? Fixed(side.seconds, 3) : "—";
}

std::string Mebibytes(const SideResult& side) {
  return side.measured ? Fixed(static_cast<double>(side.peak_kib) / 1024.0, 1) : "—";
}

std::string Ratio(double numerator, const SideResult& denominator) {
  return denominator.measured ? Fixed(numerator / denominator.seconds, 2) : "—";
}

void PrintHeader(const Options& options) {
  std::printf("Machine: %d CPUs (nproc), %s, %s; SQLite %s; %s\n\n", UsableCpus(),
              CpuModel().c_str(), Kernel().c_str(), LinkedSqliteVersion().c_str(), Today().c_str());
  std::printf(
      "Median of %d run(s), the sides interleaved in each run. tool: `varnok-convert -y -q FROM "
      "TO install.sql` into an absent TO. shell: `%s` running the install script, ATTACH and one "
      "INSERT ... SELECT per table (`SELECT *` where the schema is unchanged), with its default "
      "page cache; shell, same cache: the same script after `PRAGMA main.cache_size=-%lld`, the "
      "tool's page cache for TO; VACUUM INTO: the shell's `VACUUM INTO` of FROM (fts5 only). "
      "The ratio is the tool's time over the faster shell side's. Peak RSS is each child's, as "
      "wait4 reports it. Every copy was checked against the shell's: the same row count and "
      "row digest per table.\n\n",
      options.runs, options.reference.c_str(), static_cast<long long>(options.cache_kib));
}

void PrintTable(const std::vector<CaseResult>& results) {
  std::printf(
      "| shape | size | rows | tool (s) | shell (s) | shell, same cache (s) | VACUUM INTO (s) | "
      "tool / faster shell | tool / VACUUM INTO | tool peak RSS (MiB) | shell peak RSS (MiB) | "
      "same-cache peak RSS (MiB) | VACUUM INTO peak RSS (MiB) |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const CaseResult& result : results) {
    const SideResult& tool = result.side(kTool);
    std::printf(
        "| %s | %s | %s | %s | %s | %s | %s | %.2f | %s | %s | %s | %s | %s |\n",
        result.shape->name.c_str(), SizeLabel(result.size).c_str(), Grouped(result.rows).c_str(),
        Seconds(tool).c_str(), Seconds(result.side(kShell)).c_str(),
        Seconds(result.side(kShellSameCache)).c_str(), Seconds(result.side(kVacuumInto)).c_str(),
        tool.seconds / result.FasterShellSeconds(),
        Ratio(tool.seconds, result.side(kVacuumInto)).c_str(), Mebibytes(tool).c_str(),
        Mebibytes(result.side(kShell)).c_str(), Mebibytes(result.side(kShellSameCache)).c_str(),
        Mebibytes(result.side(kVacuumInto)).c_str());
  }
}

double MicrosecondsPerRow(double seconds, const CaseResult& result) {
  return seconds / static_cast<double>(result.rows) * 1e6;
}

// For each shape run at more than one size: how the cost of a row grows from
// the smallest to the largest, for the tool and for the faster shell side.
void PrintPerRowCosts(const std::vector<CaseResult>& results) {
  bool any = false;
  for (size_t i = 0; i < results.size(); ++i) {
    const Shape* shape = results[i].shape;
    if (std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const CaseResult& earlier) { return earlier.shape == shape; })) {
      continue;  // reported with its first size
    }
    const CaseResult* smallest = &results[i];
    const CaseResult* largest = &results[i];
    for (const CaseResult& other : results) {
      if (other.shape == shape && other.rows < smallest->rows) {
        smallest = &other;
      }
      if (other.shape == shape && other.rows > largest->rows) {
        largest = &other;
      }
    }
    if (smallest == largest) {
      continue;
    }
    if (!any) {
      std::printf("\nPer-row cost at the largest size over that at the smallest:\n\n");
      any = true;
    }
    const double tool_small = MicrosecondsPerRow(smallest->side(kTool).seconds, *smallest);
    const double tool_large = MicrosecondsPerRow(largest->side(kTool).seconds, *largest);
    const double shell_small = MicrosecondsPerRow(smallest->FasterShellSeconds(), *smallest);
    const double shell_large = MicrosecondsPerRow(largest->FasterShellSeconds(), *largest);
    std::printf(
        "- %s, %s over %s: tool %.2f (%.2f → %.2f µs/row); faster shell %.2f (%.2f → %.2f "
        "µs/row)\n",
        shape->name.c_str(), SizeLabel(largest->size).c_str(), SizeLabel(smallest->size).c_str(),
        tool_large / tool_small, tool_small, tool_large, shell_large / shell_small, shell_small,
        shell_large);
  }
}

}  // namespace

void PrintReport(const Options& options, const std::vector<CaseResult>& results,
                 const std::vector<std::string>& notes, double total_seconds) {
  PrintHeader(options);
  PrintTable(results);
  PrintPerRowCosts(results);
  std::printf("\n");
  for (const std::string& note : notes) {
    std::printf("%s\n", note.c_str());
  }
  long bench_rss_kib = 0;
  for (const CaseResult& result : results) {
    bench_rss_kib = std::max(bench_rss_kib, result.bench_rss_kib);
  }
  std::printf(
      "The kernel counts the benchmark's own resident set at each fork into the child's peak; "
      "it was at most %.1f MiB. The whole run took %.0f s, generating data included.\n",
      static_cast<double>(bench_rss_kib) / 1024.0, total_seconds);
}

}  // namespace bench
