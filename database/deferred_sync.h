// A scope in which commits on one connection are not synced to disk, ended by
// one sync of the database file.
//
// Many small transactions each synced cost a disk flush apiece; for a bulk load
// whose success is reported only at its end, one flush at the end gives the
// same durability for what is reported. While the scope is open a power cut
// may lose or damage what it committed; after Finish() returns, everything
// committed is on disk.

#ifndef VARNOK_DATABASE_DEFERRED_SYNC_H_
#define VARNOK_DATABASE_DEFERRED_SYNC_H_

#include <cstdint>

class Database;

class Database_DeferredSync {
 public:
  // Remembers the connection's `synchronous` level and lowers it to OFF.
  // Throws Database_QueryFailed (closed connection, SQLite refusing, in
  // particular inside a transaction). The Database must outlive the scope.
  explicit Database_DeferredSync(Database& database);
  // Without Finish(): as Finish(), every failure swallowed (the scope is left
  // by an exception already, which is the one that matters; the committed
  // work is still made durable where possible).
  ~Database_DeferredSync();

  Database_DeferredSync(const Database_DeferredSync&) = delete;
  Database_DeferredSync& operator=(const Database_DeferredSync&) = delete;

  // Restores the remembered level, then syncs the database once (a full
  // sync; in WAL mode the -wal file, then the main file) through SQLite's own
  // file handles: a second descriptor for the
  // same file would drop SQLite's POSIX locks on it when closed. Throws
  // Database_QueryFailed with SQLite's code when the level cannot be restored
  // or the sync fails: then nothing may be reported durable. Runs once; later
  // calls do nothing.
  void Finish();

 private:
  Database& database_;
  const int64_t previous_level_;
  bool finished_ = false;
};

#endif  // VARNOK_DATABASE_DEFERRED_SYNC_H_
