/*
 * Turns the measured results into a Markdown report on standard output. PrintReport is the way in:
 * it prints the machine, then a section for each kind of result that is not empty, then the notes
 * and the closing remarks. The section printers build table rows from small helpers that turn one
 * number into one cell, with a dash where a side was not measured. Nothing is measured or judged
 * here; the only arithmetic is ratios, medians, maxima and changes of unit. The explanatory
 * paragraphs are fixed text and have to be kept in step with the code that runs the candidates.
 */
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

// Takes the first matching line, since the file repeats it for each logical CPU. Some
// architectures have no such line, and then the fallback text is printed.
std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        return line.substr(line.find_first_not_of(" \t", colon + 1));
      }
    }
  }
  return "unknown CPU";
}

// Counts the CPUs this process may be scheduled on, so a run under taskset reports its restricted
// set rather than the whole machine. A failed call gives 0, which is printed as it is.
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
  // Date and time take 16 characters, and a space and the zone's abbreviation follow, so 32 leaves
  // ample room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

// 1234567 -> "1 234 567": readable at a glance in a table of large counts.
std::string Grouped(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the digits still to come are a multiple of three: for 1234567 at i
    // = 1 (six left) and i = 4 (three left). The test for i > 0 keeps 123456 from starting with a
    // space.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ' ';
    }
    grouped += digits[i];
  }
  return grouped;
}

// Shortens only when nothing is lost: 2000000 gives "2M", 1500000 gives "1500k" and 1234 stays
// "1234". Millions must be tested first, because each multiple of a million is also a multiple of
// a thousand.
std::string SizeLabel(int64_t rows) {
  if (rows % 1'000'000 == 0) {
    return std::to_string(rows / 1'000'000) + "M";
  }
  if (rows % 1000 == 0) {
    return std::to_string(rows / 1000) + "k";
  }
  return std::to_string(rows);
}

// Rounds to the given number of decimals, so 2.0 / 3 with two gives "0.67". snprintf() cuts
// anything beyond 31 characters instead of overrunning the buffer.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The dash keeps a side that was not run apart from one that took 0.000 s.
std::string Seconds(const SideResult& side) {
  return side.measured ? Fixed(side.seconds, 3) : "—";
}

// The peak is held in KiB, so 65536 becomes "64.0".
std::string Mebibytes(const SideResult& side) {
  return side.measured ? Fixed(static_cast<double>(side.peak_kib) / 1024.0, 1) : "—";
}

// Only the denominator is checked, so the caller must pass a numerator that comes from a measured
// side.
std::string Ratio(double numerator, const SideResult& denominator) {
  return denominator.measured ? Fixed(numerator / denominator.seconds, 2) : "—";
}

// Builds one line out of several calls, with the line feeds only in the last. The version is taken
// from the first result of each list and stands for all of that list's results, so they should
// come from the same server version.
void PrintMachine(const std::vector<ServerCaseResult>& postgres_results,
                  const std::vector<ServerCaseResult>& maria_results) {
  std::printf("Machine: %d CPUs (nproc), %s, %s; SQLite %s", UsableCpus(), CpuModel().c_str(),
              Kernel().c_str(), LinkedSqliteVersion().c_str());
  if (!postgres_results.empty()) {
    std::printf("; PostgreSQL %s", postgres_results.front().server_version.c_str());
  }
  if (!maria_results.empty()) {
    std::printf("; MariaDB %s", maria_results.front().server_version.c_str());
  }
  std::printf("; %s\n\n", Today().c_str());
}

void PrintHeader(const Options& options) {
  // The minus sign before the cache size is part of the text: SQLite reads a negative cache_size
  // as KiB and a positive one as pages. The cast makes the argument match %lld whatever integer
  // type the option has.
  std::printf(
      "Median of %d run(s), the sides interleaved in each run. tool: `varnok-convert -y -q FROM "
      "TO install.sql` into an absent TO. shell: `%s` running the install script, ATTACH and one "
      "INSERT ... SELECT per table (`SELECT *` where the schema is unchanged), with its default "
      "page cache; shell, same cache: the same script after `PRAGMA main.cache_size=-%lld`, the "
      "tool's page cache for TO; shell, indexes after: the install script in one transaction, "
      "then one transaction that drops the indexes it created, runs the same copies and creates "
      "the indexes again; VACUUM INTO: the shell's `VACUUM INTO` of FROM (fts5 and rtree). "
      "The best shell is the fastest of the three shell sides; the last ratio is the median of "
      "each round's tool time over that round's best shell. Peak RSS is each child's, as "
      "wait4 reports it. Every copy was checked against the shell's: the same row count and "
      "row digest per table, FTS5's integrity check and rtreecheck().\n\n",
      options.runs, options.reference.c_str(), static_cast<long long>(options.cache_kib));
}

// Takes its argument by value because it sorts it; the caller's rounds keep their order. Of {5, 1,
// 3} it returns 3, and of {1, 2, 4, 8} the mean of the middle two, 3. An empty list gives 0 and
// must be caught first, since the indexing below would run past its end.
double MedianOf(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintTable(const std::vector<CaseResult>& results) {
  // The titles, the alignment row and the row format below each describe the same 17 columns in
  // the same order. A column added to one must be added to the other two, with its argument in the
  // matching place.
  std::printf(
      "| shape | size | rows | tool (s) | shell (s) | shell, same cache (s) | shell, indexes after "
      "(s) | VACUUM INTO (s) | tool / shell | tool / best shell | tool / best shell, median of "
      "rounds | tool / VACUUM INTO | tool peak RSS (MiB) | shell peak RSS (MiB) | same-cache peak "
      "RSS (MiB) | indexes-after peak RSS (MiB) | VACUUM INTO peak RSS (MiB) |\n");
  std::printf(
      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const CaseResult& result : results) {
    const SideResult& tool = result.side(kTool);
    std::vector<double> ratios = result.round_ratios;
    // The two figures against the best shell can differ. Say the tool took 2, 3 and 10 s and the
    // only shell side 4, 2 and 8 s: the medians give 3 / 4 = 0.75, while the rounds give 0.50,
    // 1.50 and 1.25, whose median is 1.25. The strings made for the arguments live until the whole
    // call ends, so their c_str() pointers stay valid while it prints.
    std::printf(
        "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %s | %s | %s | %s | %s | %s "
        "|\n",
        result.shape->name.c_str(), SizeLabel(result.size).c_str(), Grouped(result.rows).c_str(),
        Seconds(tool).c_str(), Seconds(result.side(kShell)).c_str(),
        Seconds(result.side(kShellSameCache)).c_str(),
        Seconds(result.side(kShellIndexesAfter)).c_str(), Seconds(result.side(kVacuumInto)).c_str(),
        Ratio(tool.seconds, result.side(kShell)).c_str(), tool.seconds / result.BestShellSeconds(),
        MedianOf(ratios), Ratio(tool.seconds, result.side(kVacuumInto)).c_str(),
        Mebibytes(tool).c_str(), Mebibytes(result.side(kShell)).c_str(),
        Mebibytes(result.side(kShellSameCache)).c_str(),
        Mebibytes(result.side(kShellIndexesAfter)).c_str(),
        Mebibytes(result.side(kVacuumInto)).c_str());
  }
}

// Two seconds for 4000000 rows is 0.5 µs a row. The row count must be above zero for the figure to
// mean anything.
double MicrosecondsPerRow(double seconds, const CaseResult& result) {
  return seconds / static_cast<double>(result.rows) * 1e6;
}

// For each shape run at more than one size: how the cost of a row grows from
// the smallest to the largest, for the tool and for the best shell side.
void PrintPerRowCosts(const std::vector<CaseResult>& results) {
  bool any = false;
  for (size_t i = 0; i < results.size(); ++i) {
    const Shape* shape = results[i].shape;
    // Shapes are told apart by address, so all results of one shape must point to the same Shape
    // object. A shape already seen at a lower index is skipped, which gives one line per shape in
    // order of first appearance.
    if (std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const CaseResult& earlier) { return earlier.shape == shape; })) {
      continue;  // reported with its first size
    }
    // Both start at this result and move only on a strictly smaller or larger row count, so equal
    // counts keep the earlier one. The pointers stay valid because the vector is not changed here.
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
    // True when the shape ran at one size only, or when all its runs had the same number of rows;
    // there is no growth to show then.
    if (smallest == largest) {
      continue;
    }
    // The heading waits for the first shape that has something to report, so a run with a single
    // size per shape prints none.
    if (!any) {
      std::printf("\nPer-row cost at the largest size over that at the smallest:\n\n");
      any = true;
    }
    const double tool_small = MicrosecondsPerRow(smallest->side(kTool).seconds, *smallest);
    const double tool_large = MicrosecondsPerRow(largest->side(kTool).seconds, *largest);
    // The best shell is asked for at each size separately, so the two figures may come from
    // different shell sides.
    const double shell_small = MicrosecondsPerRow(smallest->BestShellSeconds(), *smallest);
    const double shell_large = MicrosecondsPerRow(largest->BestShellSeconds(), *largest);
    // A ratio of 1.00 means the cost of a row does not depend on the size. With 1.00 µs at the
    // smallest and 1.50 µs at the largest it prints 1.50, so half as much again per row.
    std::printf(
        "- %s, %s over %s: tool %.2f (%.2f → %.2f µs/row); best shell %.2f (%.2f → %.2f "
        "µs/row)\n",
        shape->name.c_str(), SizeLabel(largest->size).c_str(), SizeLabel(smallest->size).c_str(),
        tool_large / tool_small, tool_small, tool_large, shell_large / shell_small, shell_small,
        shell_large);
  }
}

void PrintPostgresHeader(const Options& options) {
  // Only the number of runs and the name of the shell are filled in. The targets are stated for
  // the reader, who compares them with the table's floor ratio and peak RSS; no code here tests
  // them. The text is a printf format, so a literal percent sign would have to be doubled.
  std::printf(
      "PostgreSQL: median of %d run(s), the candidates interleaved in each run, each from the same "
      "TO: the schema installed and the rows of a load already in (a template copied before "
      "every run, then a checkpoint; untimed), on a throwaway server of the benchmark's own with "
      "the server's default settings. tool: `varnok-convert --yes FROM URI`. pipeline: TRUNCATE, "
      "per table `%s -csv FROM \"SELECT ...\" | psql -c \"\\copy t (...) FROM STDIN WITH "
      "(FORMAT csv)\"` (a blob as `'\\x' || hex(blob)`), then setval of each sequence to "
      "max(id). floor: the server's own `COPY t FROM 'file'` of files prepared beforehand in "
      "COPY's text format, in one transaction with the TRUNCATE, the foreign key and the "
      "non-unique index dropped before and made again after, the sequences set: the time the "
      "server itself needs on one connection. Targets: the tool at most 1.10x the floor, its "
      "peak RSS at most 64 MiB. After every run TO was read back and compared with FROM value by "
      "value (doubles bit for bit, blobs byte for byte); values changed is the most of any run, "
      "and sequences right means every sequence's next value was above FROM's largest id, its "
      "AUTOINCREMENT counter and TO's largest id after every run. CPU is the child's user + "
      "system time (the pipeline's: all its processes), not the server's.\n\n",
      options.runs, options.reference.c_str());
}

void PrintMariaHeader(const Options& options) {
  // Printed in full whatever the results hold, including the account of the check made before the
  // rounds, so it is true only while the MariaDB runner works as described. The quotes and
  // backslashes are escaped for C++, and the reader sees the command with one level fewer.
  std::printf(
      "MariaDB: median of %d run(s), the candidates interleaved in each run, each from the same "
      "TO: the schema installed, its tables empty (the database dropped, made and installed "
      "again before every run, then every dirty page written out; untimed), on a throwaway "
      "server of the benchmark's own with the server's compiled-in settings (texts utf8mb4). "
      "tool: `varnok-convert --yes FROM 'mariadb://root@localhost/DB?socket=...'`. pipeline: per "
      "table `%s -csv -nullvalue NULL FROM \"SELECT ...\" | mariadb --local-infile=1 -e "
      "\"LOAD DATA LOCAL INFILE '/dev/stdin' INTO TABLE t ... FIELDS TERMINATED BY ',' "
      "OPTIONALLY ENCLOSED BY '\\\"' ESCAPED BY ''\"` (a blob as hex() and UNHEX()), "
      "AUTO_INCREMENT left where the loads put it. floor: the server's own "
      "`LOAD DATA LOCAL INFILE` of files prepared beforehand in its default format, in one "
      "transaction with foreign_key_checks and unique_checks off, then each AUTO_INCREMENT set "
      "above FROM's counter: the time the server itself needs on one connection. Targets: the "
      "tool at most 1.2x the floor, its peak RSS at most 64 MiB. After every run TO was read "
      "back and compared with FROM value by value (doubles bit for bit, blobs byte for byte); "
      "values changed is the most of any run, and AUTO_INCREMENT right means every table's "
      "next id was above FROM's largest id, its AUTOINCREMENT counter and TO's largest id "
      "after every run; before the rounds the check was shown a floor load with a double one "
      "step off, a longer blob and text, a later timestamp, a missing row and a counter too "
      "low, and counted each. CPU is the child's user + system time (the pipeline's: all its "
      "processes), not the server's.\n\n",
      options.runs, options.reference.c_str());
}

std::string ServerSeconds(const ServerCandidateResult& candidate) {
  return candidate.measured ? Fixed(candidate.seconds, 3) : "—";
}

// Unlike Ratio(), this takes both sides as results and gives a dash if either was not measured.
std::string ServerRatio(const ServerCandidateResult& candidate,
                        const ServerCandidateResult& floor) {
  return candidate.measured && floor.measured ? Fixed(candidate.seconds / floor.seconds, 2) : "—";
}

// A measured 0 says that every value came back unchanged; the dash says that nothing was compared.
std::string ServerChanged(const ServerCandidateResult& candidate) {
  return candidate.measured ? std::to_string(candidate.values_changed) : "—";
}

std::string ServerCounters(const ServerCandidateResult& candidate) {
  return candidate.measured ? (candidate.sequences_right ? "yes" : "no") : "—";
}

// `counters` names what gives the next id ("sequences", "AUTO_INCREMENT").
void PrintServerTable(const std::vector<ServerCaseResult>& results, const char* counters) {
  // One result with the earlier build is enough to give the whole table its extra columns, because
  // a Markdown table needs the same number of cells in each row.
  const bool before = std::any_of(results.begin(), results.end(), [](const auto& result) {
    return result.candidate(kServerToolBefore).measured;
  });
  // Without the earlier build there are 12 columns. With it there are 15: its time, its ratio to
  // the floor and its peak RSS. The last two columns do not multiply; they gain one more entry
  // between the slashes.
  std::printf(
      "| shape | size | rows | tool (s) |%s pipeline (s) | floor (s) | tool / floor |%s "
      "pipeline / floor | tool CPU (s) | tool peak RSS (MiB) |%s values changed: tool /%s "
      "pipeline / floor | %s right: tool /%s pipeline / floor |\n",
      before ? " tool before (s) |" : "", before ? " tool before / floor |" : "",
      before ? " tool before peak RSS (MiB) |" : "", before ? " tool before /" : "", counters,
      before ? " tool before /" : "");
  // The three optional pieces stand where the titles above have theirs, so that each column keeps
  // its own alignment.
  std::printf("|---|---|---:|---:|%s---:|---:|---:|%s---:|---:|---:|%s---|---|\n",
              before ? "---:|" : "", before ? "---:|" : "", before ? "---:|" : "");
  for (const ServerCaseResult& result : results) {
    const ServerCandidateResult& tool = result.candidate(kServerTool);
    const ServerCandidateResult& tool_before = result.candidate(kServerToolBefore);
    const ServerCandidateResult& pipeline = result.candidate(kServerPipeline);
    const ServerCandidateResult& floor = result.candidate(kServerFloor);
    // The row is printed in pieces so that the optional cells can go between the fixed ones. Only
    // the last piece ends the line.
    std::printf("| %s | %s | %s | %s |", result.shape->name.c_str(), SizeLabel(result.size).c_str(),
                Grouped(result.rows).c_str(), ServerSeconds(tool).c_str());
    if (before) {
      std::printf(" %s |", ServerSeconds(tool_before).c_str());
    }
    std::printf(" %s | %s | %s |", ServerSeconds(pipeline).c_str(), ServerSeconds(floor).c_str(),
                ServerRatio(tool, floor).c_str());
    if (before) {
      std::printf(" %s |", ServerRatio(tool_before, floor).c_str());
    }
    std::printf(" %s | %s | %s |", ServerRatio(pipeline, floor).c_str(),
                Fixed(tool.cpu_seconds, 3).c_str(),
                Fixed(static_cast<double>(tool.peak_kib) / 1024.0, 1).c_str());
    if (before) {
      std::printf(" %s |", Fixed(static_cast<double>(tool_before.peak_kib) / 1024.0, 1).c_str());
    }
    // The text carries its own separator and is empty without the earlier build, so one format
    // serves both: "0 / 3 / 0" without it and "0 / 0 / 3 / 0" with it.
    const std::string changed_before = before ? ServerChanged(tool_before) + " / " : "";
    const std::string sequences_before = before ? ServerCounters(tool_before) + " / " : "";
    std::printf(
        " %s / %s%s / %s | %s / %s%s / %s |\n", ServerChanged(tool).c_str(), changed_before.c_str(),
        ServerChanged(pipeline).c_str(), ServerChanged(floor).c_str(), ServerCounters(tool).c_str(),
        sequences_before.c_str(), ServerCounters(pipeline).c_str(), ServerCounters(floor).c_str());
  }
  // The machine may be shared: a candidate's time can differ from round to
  // round by more than the candidates differ, while the ratio of one round,
  // whose candidates ran back to back, is the steadier figure.
  std::printf("\nEach round's time over that round's floor:\n\n");
  for (const ServerCaseResult& result : results) {
    const ServerCandidateResult& floor = result.candidate(kServerFloor);
    // The floor is left out because its ratio to itself would be 1.00 in every round.
    for (const ServerCandidate kind : {kServerTool, kServerToolBefore, kServerPipeline}) {
      const ServerCandidateResult& candidate = result.candidate(kind);
      if (!candidate.measured) {
        continue;
      }
      std::string ratios;
      for (size_t run = 0; run < candidate.run_seconds.size(); ++run) {
        // The same index must mean the same round in both lists, and the floor needs an entry for
        // each of the candidate's rounds. Rounds of 1.2 and 1.5 s over floors of 1.0 and 1.2 s
        // print as "1.20, 1.25".
        ratios += (ratios.empty() ? "" : ", ") +
                  Fixed(candidate.run_seconds[run] / floor.run_seconds[run], 2);
      }
      std::printf("- %s at %s, %s: %s\n", result.shape->name.c_str(),
                  SizeLabel(result.size).c_str(), ServerCandidateName(kind), ratios.c_str());
    }
  }
  std::printf("\nThe %s after the last run:\n\n", counters);
  for (const ServerCaseResult& result : results) {
    // The floor is listed this time, since its counters are set by its own script and are worth
    // seeing beside the others.
    for (const ServerCandidate kind :
         {kServerTool, kServerToolBefore, kServerPipeline, kServerFloor}) {
      if (result.candidate(kind).measured) {
        std::printf("- %s at %s, %s: %s\n", result.shape->name.c_str(),
                    SizeLabel(result.size).c_str(), ServerCandidateName(kind),
                    result.candidate(kind).sequences.c_str());
      }
    }
  }
}

}  // namespace

void PrintReport(const Options& options, const std::vector<CaseResult>& results,
                 const std::vector<ServerCaseResult>& postgres_results,
                 const std::vector<ServerCaseResult>& maria_results,
                 const std::vector<std::string>& notes, double total_seconds) {
  // Comes first and without a condition, so a report with no results still names the machine. The
  // server lists are passed for their versions alone.
  PrintMachine(postgres_results, maria_results);
  if (!results.empty()) {
    PrintHeader(options);
    PrintTable(results);
    PrintPerRowCosts(results);
    std::printf("\n");
  }
  if (!postgres_results.empty()) {
    PrintPostgresHeader(options);
    PrintServerTable(postgres_results, "sequences");
    std::printf("\n");
  }
  if (!maria_results.empty()) {
    PrintMariaHeader(options);
    PrintServerTable(maria_results, "AUTO_INCREMENT");
    std::printf("\n");
  }
  // Notes are printed as data through %s, so a percent sign in one of them cannot be taken for a
  // conversion.
  for (const std::string& note : notes) {
    std::printf("%s\n", note.c_str());
  }
  // The largest value over all three lists is kept, because the closing remark speaks for the
  // whole run.
  long bench_rss_kib = 0;
  for (const CaseResult& result : results) {
    bench_rss_kib = std::max(bench_rss_kib, result.bench_rss_kib);
  }
  // Looping over addresses visits both lists without copying them.
  for (const auto* server_results : {&postgres_results, &maria_results}) {
    for (const ServerCaseResult& result : *server_results) {
      bench_rss_kib = std::max(bench_rss_kib, result.bench_rss_kib);
    }
  }
  // This gives the reader a lower bound for the peak RSS columns: a child's figure close to it may
  // reflect the benchmark's own memory at the fork rather than what the child used.
  std::printf(
      "The kernel counts the benchmark's own resident set at each fork into the child's peak; "
      "it was at most %.1f MiB. The whole run took %.0f s, generating data included.\n",
      static_cast<double>(bench_rss_kib) / 1024.0, total_seconds);
}

}  // namespace bench
