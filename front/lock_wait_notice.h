// What the operator sees while TO's server makes a statement of the run wait
// for a lock that another session holds (an application still connected, an
// open transaction in another client): without it, a run that waits looks
// like a run that hangs.
//
// The first report of a wait is a warning line, for logs and pipes as for a
// terminal: who holds the lock, and that Ctrl-C cancels. On a terminal a
// status line then counts the seconds waited, and stays when the wait ends.

#ifndef VARNOK_FRONT_LOCK_WAIT_NOTICE_H_
#define VARNOK_FRONT_LOCK_WAIT_NOTICE_H_

#include <string>

struct Database_PgLockWait;

class LockWaitNotice {
 public:
  // One report of Database_PgConnection::WatchLockWaits.
  void operator()(const Database_PgLockWait& wait);

 private:
  std::string holders_;  // of the wait being shown; empty between waits
};

#endif  // VARNOK_FRONT_LOCK_WAIT_NOTICE_H_
