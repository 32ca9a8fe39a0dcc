// Runs one program as a child process and measures it: wall time from just
// before the fork to just after the wait, and the child's peak resident set.
//
// The child reads `input` from a pipe as its standard input (written whole,
// then closed, so the child sees end of file after it) and writes standard
// output and error to `log_path`. The program is found on PATH when its name
// has no slash.
//
// The kernel counts the child's resident set from the moment of the fork, so
// the caller must itself be small when it calls this, or the peak reported is
// its own.

#ifndef VARNOK_BENCH_CHILD_PROCESS_H_
#define VARNOK_BENCH_CHILD_PROCESS_H_

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct ChildOutcome {
  // Exit status, or 128 + signal number when a signal ended the child;
  // 127 when the program could not be started.
  int status = 0;
  double seconds = 0;
  // User plus system CPU time: what the wall time leaves over went to waits.
  double cpu_seconds = 0;
  long peak_rss_kib = 0;
};

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input,
                      const std::string& log_path);

// A child whose standard output is read here, line by line, as it writes it:
// for reading back a large result without holding it (a PostgreSQL table
// through psql). Its standard input is /dev/null and its standard error goes
// to `log_path`. The destructor of a stream not read to its end kills the
// child and waits for it, so that no child outlives its reader.
class ChildOutput {
 public:
  ChildOutput(const std::vector<std::string>& argv, const std::string& log_path);
  ~ChildOutput();
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // The next line without its line feed; false at the end of the output.
  bool ReadLine(std::string& line);
  // Waits for the child; its exit status as ChildOutcome::status has it.
  int Finish();

 private:
  int pid_ = -1;
  std::FILE* output_ = nullptr;
};

// Runs the child to its end and returns all it wrote on its standard output;
// throws std::runtime_error, naming `log_path`, when it exits non-zero.
std::string ChildOutputText(const std::vector<std::string>& argv, const std::string& log_path);

}  // namespace bench

#endif  // VARNOK_BENCH_CHILD_PROCESS_H_
