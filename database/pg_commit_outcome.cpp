#include "database/pg_commit_outcome.h"

#include <algorithm>
#include <thread>

#include "database/exception.h"
#include "database/pg_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAskAgainAfter{1000};
// How often a wait between two attempts looks at `stop`.
constexpr std::chrono::milliseconds kStopCheck{50};

// What one attempt found: an outcome, or why there is none yet and whether
// asking again may tell.
struct Attempt {
  Database_PgCommitOutcome outcome;
  bool ask_again = false;
};

Attempt AskOnce(Database_PgConnection& connection, const std::string& transaction_id) {
  try {
    if (connection.Lost()) {
      connection.Reconnect();
    }
    const Database_PgResult status =
        connection.Execute("SELECT pg_catalog.txid_status($1::bigint)", {transaction_id});
    if (status.IsNull(0, 0)) {
      return {{Database_PgCommitOutcome::kUnknown,
               "the server no longer knows transaction " + transaction_id},
              false};
    }
    if (status.Text(0, 0) == "committed") {
      return {{Database_PgCommitOutcome::kCommitted, ""}, false};
    }
    if (status.Text(0, 0) == "aborted") {
      return {{Database_PgCommitOutcome::kAborted, ""}, false};
    }
    return {{Database_PgCommitOutcome::kUnknown,
             "the server still reports transaction " + transaction_id + " in progress"},
            true};
  } catch (const Database_Exception& error) {
    return {{Database_PgCommitOutcome::kUnknown, "the server could not be asked: " + error.message()},
            true};
  }
}

// Waits until the next attempt is due; false when `stop` was set or the
// deadline has come.
bool AwaitNextAttempt(Clock::time_point deadline, const std::atomic<bool>& stop) {
  const Clock::time_point next = std::min(deadline, Clock::now() + kAskAgainAfter);
  while (Clock::now() < next) {
    if (stop.load()) {
      return false;
    }
    std::this_thread::sleep_for(kStopCheck);
  }
  return !stop.load() && Clock::now() < deadline;
}

}  // namespace

Database_PgCommitOutcome FindCommitOutcome(Database_PgConnection& connection,
                                           const std::string& transaction_id,
                                           std::chrono::milliseconds patience,
                                           const std::atomic<bool>& stop) {
  const Clock::time_point deadline = Clock::now() + patience;
  while (true) {
    Attempt attempt = AskOnce(connection, transaction_id);
    if (!attempt.ask_again || !AwaitNextAttempt(deadline, stop)) {
      return attempt.outcome;
    }
  }
}
