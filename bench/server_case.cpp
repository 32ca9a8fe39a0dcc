/*
 * Times the candidates of a database-server case against one another and gathers what each run
 * cost and left in TO. For each run the loop resets TO, starts the candidate as a child process,
 * checks the outcome and only then adds it to that candidate's tally. Tallies are kept by position
 * in the candidate list and moved to slots by kind once the rounds are over. A failure throws from
 * inside the loop, so the candidates' results are then never filled in. The quoting helpers turn
 * an argument list into text a POSIX shell splits back into the same words.
 */
#include "bench/server_case.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "bench/child_process.h"
#include "bench/run_support.h"

namespace bench {

namespace {

// While the rounds run, `result` gathers only worst cases and the last counters; its medians and
// `measured` are set after the last round.
struct CandidateRuns {
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
  ServerCandidateResult result;
};

void PrintRun(const std::string& name, int run, int runs, const ServerRun& candidate,
              const ChildOutcome& outcome, const Exactness& exactness) {
  std::fprintf(stderr,
               "[bench] %s: run %d/%d: %s %.3f s (CPU %.3f s, %.1f MiB); %lld of the values "
               "changed%s%s; %s\n",
               name.c_str(), run, runs, ServerCandidateName(candidate.kind), outcome.seconds,
               outcome.cpu_seconds, static_cast<double>(outcome.peak_rss_kib) / 1024.0,
               static_cast<long long>(exactness.values_changed),
               exactness.first_difference.empty() ? "" : ", first: ",
               exactness.first_difference.c_str(), exactness.sequences.c_str());
}

}  // namespace

const char* ServerCandidateName(ServerCandidate candidate) {
  switch (candidate) {
    case kServerTool:
      return "tool";
    case kServerToolBefore:
      return "tool before";
    case kServerPipeline:
      return "pipeline";
    case kServerFloor:
      return "floor";
    case kServerCandidates:
      break;
  }
  return "?";
}

void RunServerRounds(const std::string& name, int runs, const std::vector<ServerRun>& candidates,
                     const std::function<void()>& reset, const std::function<Exactness()>& check,
                     ServerCaseResult& result) {
  std::vector<CandidateRuns> measured(candidates.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t step = 0; step < candidates.size(); ++step) {
      // With four candidates, run 0 goes 0, 1, 2, 3 and run 1 goes 1, 2, 3, 0.
      const size_t index = (static_cast<size_t>(run) + step) % candidates.size();
      const ServerRun& candidate = candidates[index];
      reset();
      ReleaseFreedMemory();
      result.bench_rss_kib = std::max(result.bench_rss_kib, OwnRssKib());
      const ChildOutcome outcome = RunChild(candidate.argv, candidate.input, candidate.log_path);
      if (outcome.status != 0) {
        throw std::runtime_error(name + ": the " + ServerCandidateName(candidate.kind) +
                                 " exited with status " + std::to_string(outcome.status) +
                                 "; see " + candidate.log_path);
      }
      const Exactness exactness = check();
      // An empty FROM rightly leaves TO empty, so only a FROM with rows makes this a failure.
      if (exactness.rows_to == 0 && exactness.rows_from > 0) {
        throw std::runtime_error(name + ": the " + ServerCandidateName(candidate.kind) +
                                 " left TO empty; see " + candidate.log_path);
      }
      PrintRun(name, run + 1, runs, candidate, outcome, exactness);
      // Tested after PrintRun, so the progress line has already shown the first difference when
      // this throws.
      if (candidate.kind == kServerFloor &&
          (exactness.values_changed != 0 || !exactness.sequences_right)) {
        throw std::runtime_error(name +
                                 ": the floor, the benchmark's own load, did not leave FROM's "
                                 "values and counters in TO: a fault of the benchmark");
      }
      CandidateRuns& mine = measured[index];
      mine.seconds.push_back(outcome.seconds);
      mine.cpu_seconds.push_back(outcome.cpu_seconds);
      mine.result.peak_kib = std::max(mine.result.peak_kib, outcome.peak_rss_kib);
      mine.result.values_changed = std::max(mine.result.values_changed, exactness.values_changed);
      // One run with a wrong counter makes this false for good.
      mine.result.sequences_right = mine.result.sequences_right && exactness.sequences_right;
      mine.result.sequences = exactness.sequences;
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    ServerCandidateResult& slot = result.candidates[candidates[i].kind];
    // The copy brings `measured` as false, so the fields below must be set after it. A kind that
    // was not among the candidates keeps its default slot.
    slot = measured[i].result;
    slot.measured = true;
    slot.seconds = Median(measured[i].seconds);
    slot.run_seconds = measured[i].seconds;
    slot.cpu_seconds = Median(measured[i].cpu_seconds);
  }
}

std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // it's becomes 'it'\''s', and an empty text becomes '', still one word.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

std::string ShellCommand(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& argument : argv) {
    // Even an empty first argument adds two quotes, so this is true for the first word only.
    if (!command.empty()) {
      command += ' ';
    }
    command += ShellWord(argument);
  }
  return command;
}

}  // namespace bench
