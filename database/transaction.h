// Database_Transaction: a scope guard over one SQL transaction. BEGIN when
// constructed, COMMIT on Commit(), ROLLBACK when destroyed still active (in
// particular when an exception leaves the scope).
//
// A COMMIT or ROLLBACK that throws leaves the guard active, so its destructor
// still rolls back. The destructor never throws: a failing ROLLBACK there is
// ignored (SQLite may have ended the transaction itself after an error).
// SQLite allows one transaction per connection: a second guard on the same
// Database fails in its constructor and leaves the first one intact.

#ifndef VARNOK_DATABASE_TRANSACTION_H_
#define VARNOK_DATABASE_TRANSACTION_H_

#include <string>

class Database;

class Database_Transaction {
 public:
  // When the transaction takes the database's write lock.
  //   kDeferred ("BEGIN"): at its first write. A transaction that has read
  //   first must then upgrade its read lock, and SQLite refuses that at once,
  //   without waiting for the busy timeout, while another connection holds
  //   the write lock: Database_QueryFailed "database is locked" (Busy).
  //   kImmediate ("BEGIN IMMEDIATE"): at once, waiting for it as for every
  //   other lock (the connection's busy timeout, 5 s); later writes need no
  //   upgrade. For a transaction that reads, then writes.
  enum class Kind { kDeferred, kImmediate };

  // Runs Database::Begin() or Database::BeginImmediate(); throws its
  // Database_QueryFailed (no guard exists). The Database must outlive the
  // guard.
  explicit Database_Transaction(Database& database, Kind kind = Kind::kDeferred);
  ~Database_Transaction();

  Database_Transaction(const Database_Transaction&) = delete;
  Database_Transaction& operator=(const Database_Transaction&) = delete;

  // Each issues its statement only while the guard is active.
  void Commit();
  void Rollback();
  // Runs one SQL text on the guarded connection and discards its rows.
  void RawQuery(const std::string& sql);

 private:
  Database& database_;
  bool active_ = false;
};

#endif  // VARNOK_DATABASE_TRANSACTION_H_
