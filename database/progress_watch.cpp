#include "database/progress_watch.h"

#include <sqlite3.h>

#include <exception>
#include <utility>

#include "database/connection.h"

Database_ProgressWatch::Database_ProgressWatch(Database& database, int steps,
                                               std::function<void(int64_t)> on_progress)
    : database_(database), steps_(steps), on_progress_(std::move(on_progress)) {
  sqlite3_progress_handler(database_.Handle(), steps_, &Database_ProgressWatch::Called, this);
}

Database_ProgressWatch::~Database_ProgressWatch() {
  try {
    sqlite3_progress_handler(database_.Handle(), 0, nullptr, nullptr);
  } catch (const std::exception&) {
    // A closed connection calls nobody.
  }
}

// Never stops the statement (SQLite would take a non-zero result for an
// interrupt): stopping is Database::Interrupt's job. An exception must not
// cross SQLite's C frames, so a failing watch is only silenced.
int Database_ProgressWatch::Called(void* self) noexcept {
  auto* watch = static_cast<Database_ProgressWatch*>(self);
  watch->done_ += watch->steps_;
  try {
    watch->on_progress_(watch->done_);
  } catch (...) {
  }
  return 0;
}
