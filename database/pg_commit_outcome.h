// What became of a transaction whose COMMIT lost its connection: the server
// may have committed it and lost only the reply, or not. The answer comes
// from the server itself (txid_status of the transaction's id, noted before
// the COMMIT), asked again on a new connection by the same name: while the
// server cannot be reached, or still reports the transaction in progress,
// it is asked again about once a second, until it answers, until
// `patience` has passed, or until `stop` is set (an operator's Ctrl-C; a
// connection attempt already under way finishes first).

#ifndef VARNOK_DATABASE_PG_COMMIT_OUTCOME_H_
#define VARNOK_DATABASE_PG_COMMIT_OUTCOME_H_

#include <atomic>
#include <chrono>
#include <string>

class Database_PgConnection;

struct Database_PgCommitOutcome {
  enum Kind {
    kCommitted,
    kAborted,
    // Not found out: the server could not be reached, still reported the
    // transaction in progress, or no longer knows the id.
    kUnknown,
  };
  Kind kind = kUnknown;
  // For kUnknown: why, as a phrase ("the server could not be reached: ...").
  std::string why;
};

// `connection` is the one whose COMMIT failed; it is opened again in place
// (Database_PgConnection::Reconnect) and, when the server answers, is usable
// afterwards. `transaction_id` is txid_current() of the transaction, as the
// server wrote it.
Database_PgCommitOutcome FindCommitOutcome(Database_PgConnection& connection,
                                           const std::string& transaction_id,
                                           std::chrono::milliseconds patience,
                                           const std::atomic<bool>& stop);

#endif  // VARNOK_DATABASE_PG_COMMIT_OUTCOME_H_
