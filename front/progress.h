// What the operator sees while the rows of the tables are copied.
//
// Off a terminal (a log, a pipe) every batch gets its own "Copying rows" line,
// printed before the batch is written, so that the last line of a failed run
// names the batch that failed. On a terminal the lines of one table become
// one status line, rewritten as batches complete (rows copied of the total,
// percent, rows per second, time left) a few times a second at most; when the
// table is done the line shows its count and time and stays. After the last
// table a terminal gets one summary line. Off a terminal none of this shows.
//
// A status line never wraps: each has shorter forms, and the first that fits
// the terminal's width as it is at that moment is shown (Console::Status).
// The copy's line gives up the time left first, then the rate, then the
// percentage, then shortens its label, then drops it, then the total; the
// lines that stay give up their time, and the summary then its count of
// tables; then their words go, and the count stays alone. No form cuts a
// number: down to 20 columns one of them fits, and below that a line shows
// nothing but its prefix rather than a number cut short. Counts agree with
// their nouns ("1 row", "2 rows").

#ifndef VARNOK_FRONT_PROGRESS_H_
#define VARNOK_FRONT_PROGRESS_H_

#include <chrono>
#include <cstdint>

class CopyProgress {
 public:
  using Clock = std::chrono::steady_clock;

  CopyProgress();
  // A status line still showing (the copy failed) stays on screen.
  ~CopyProgress();

  CopyProgress(const CopyProgress&) = delete;
  CopyProgress& operator=(const CopyProgress&) = delete;

  // A table of `total` rows begins (after its "Copying table" line). The
  // summary leaves out what are no records (AUTOINCREMENT counters).
  enum class Content { kRecords, kCounters };
  void StartTable(int64_t total, Content content = Content::kRecords);
  // The batch of rows first to end - 1 (counted from 1) is about to be
  // written: off a terminal, the line "    Copying rows <first> to <end>...".
  void StartBatch(int64_t first, int64_t end);
  // `copied` rows of the table are written.
  void FinishBatch(int64_t copied);
  // The table is done: on a terminal its status line shows the final count
  // and time and stays.
  void FinishTable();
  // Every table is done and the copy is being completed (counters, indexes,
  // commit): on a terminal a status line says so, since that takes a while.
  void StartCompletion();
  // The copy is complete: on a terminal, the summary of all tables, in
  // place of the completion's status line.
  void FinishCopy();

 private:
  void ShowStatus(Clock::time_point now);

  const bool on_terminal_;
  const Clock::time_point copy_started_;
  int64_t tables_ = 0;
  int64_t rows_ = 0;
  Clock::time_point table_started_;
  Clock::time_point last_shown_;
  bool counted_ = true;
  int64_t total_ = 0;
  int64_t copied_ = 0;
};

#endif  // VARNOK_FRONT_PROGRESS_H_
