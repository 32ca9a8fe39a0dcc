// What the cases whose TO is a database server (PostgreSQL, MariaDB) share:
// their candidates, what each candidate's runs come to, and the loop that
// runs them in interleaved rounds.
//
// In each round every candidate runs once, back to back, in an order that
// rotates from round to round; before each run TO is put back into the
// case's starting state (untimed) and after it TO is read back and compared
// with FROM value by value. A candidate that exits non-zero, or leaves TO
// empty, stops the benchmark; one that changes values is reported with their
// count. The floor is the benchmark's own load: a floor run that leaves any
// value or counter otherwise is a fault of the benchmark, which stops it.

#ifndef VARNOK_BENCH_SERVER_CASE_H_
#define VARNOK_BENCH_SERVER_CASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/shapes.h"

namespace bench {

// The tool (and, with --tool-before, a second build of it), the pipeline
// operators use today, and the floor: the server's own bulk load of files
// prepared beforehand.
enum ServerCandidate : size_t {
  kServerTool = 0,
  kServerToolBefore,
  kServerPipeline,
  kServerFloor,
  kServerCandidates
};

const char* ServerCandidateName(ServerCandidate candidate);

// What one candidate left in TO, against FROM.
struct Exactness {
  int64_t rows_from = 0;
  int64_t rows_to = 0;
  // Values of FROM that TO holds otherwise, or not at all (a missing row's
  // values count, and so do a surplus row's).
  int64_t values_changed = 0;
  // Every counter (a sequence, an AUTO_INCREMENT) gives next a value above
  // FROM's largest id, FROM's AUTOINCREMENT counter and TO's largest id.
  bool sequences_right = true;
  // The first difference found, for the progress line; empty when none.
  std::string first_difference;
  // Each counter's next value against what it must be above, e.g.
  // "accounts_id_seq next 1000001 <= 1000017".
  std::string sequences;
};

struct ServerCandidateResult {
  bool measured = false;
  double seconds = 0;               // median wall time
  std::vector<double> run_seconds;  // each round's, in the order of the rounds
  double cpu_seconds = 0;           // median user + system time of the process and its children
  long peak_kib = 0;                // highest peak resident set of any run
  // The most values changed in any run, and whether every run left every
  // counter right.
  int64_t values_changed = 0;
  bool sequences_right = true;
  std::string sequences;  // the last run's counters, for the notes
};

struct ServerCaseResult {
  const Shape* shape = nullptr;
  int64_t size = 0;
  int64_t rows = 0;
  std::string server_version;
  ServerCandidateResult candidates[kServerCandidates];
  long bench_rss_kib = 0;

  const ServerCandidateResult& candidate(ServerCandidate kind) const { return candidates[kind]; }
};

// One candidate's command: a child process, its standard input, its log.
struct ServerRun {
  ServerCandidate kind = kServerTool;
  std::vector<std::string> argv;
  std::string input;
  std::string log_path;
};

// Runs `candidates` in `runs` interleaved rounds, calling `reset` before
// each run and `check` after it, and fills `result`'s candidates and the
// benchmark's own resident set. `name` heads the progress lines.
void RunServerRounds(const std::string& name, int runs, const std::vector<ServerRun>& candidates,
                     const std::function<void()>& reset, const std::function<Exactness()>& check,
                     ServerCaseResult& result);

// Text as one word of a POSIX shell: in single quotes, inner ones closed,
// escaped and reopened.
std::string ShellWord(const std::string& text);
// The words as one command line of a POSIX shell.
std::string ShellCommand(const std::vector<std::string>& argv);

}  // namespace bench

#endif  // VARNOK_BENCH_SERVER_CASE_H_
