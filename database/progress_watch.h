// Database_ProgressWatch: a call now and then while one long statement runs,
// for a caller that wants to show how far it has got (a status line).
//
// SQLite counts the steps of its virtual machine; the watch is called after
// about every `steps` of them, on the thread that runs the statement, inside
// the statement. It must not use the connection. How many steps a row costs
// depends on the statement: the caller that knows its statement estimates.

#ifndef VARNOK_DATABASE_PROGRESS_WATCH_H_
#define VARNOK_DATABASE_PROGRESS_WATCH_H_

#include <cstdint>
#include <functional>

class Database;

class Database_ProgressWatch {
 public:
  // From now until the watch ends, `on_progress(steps_so_far)` runs after
  // about every `steps` steps of the statements of `database`. One watch per
  // connection at a time; `database` outlives it.
  Database_ProgressWatch(Database& database, int steps, std::function<void(int64_t)> on_progress);
  ~Database_ProgressWatch();

  Database_ProgressWatch(const Database_ProgressWatch&) = delete;
  Database_ProgressWatch& operator=(const Database_ProgressWatch&) = delete;

 private:
  static int Called(void* self) noexcept;

  Database& database_;
  const int steps_;
  int64_t done_ = 0;
  std::function<void(int64_t)> on_progress_;
};

#endif  // VARNOK_DATABASE_PROGRESS_WATCH_H_
