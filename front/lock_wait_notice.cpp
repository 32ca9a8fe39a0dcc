/*
 * Turns successive lock-wait reports into console output, comparing each with the holders of the
 * one before to tell a new wait from a continuing one.
 */
#include "front/lock_wait_notice.h"

#include "console/console.h"
#include "database/pg_connection.h"

void LockWaitNotice::operator()(const Database_PgLockWait& wait) {
  const bool on_terminal = Console::IsTerminal(Console::STREAM_OUT);
  if (wait.holders.empty()) {
    if (on_terminal && !holders_.empty()) {
      Console::EndStatus();
    }
    holders_.clear();
    return;
  }
  // Repeated reports naming the same holders warn only once; a changed holder list warns again,
  // even in mid-wait.
  if (wait.holders != holders_) {
    Console::Wrn(
        "The TO database makes the run wait for a lock that another session holds "
        "(server process %s); Ctrl-C cancels the run",
        wait.holders.c_str());
    holders_ = wait.holders;
  }
  if (on_terminal) {
    Console::Status("Waiting for the lock of server process %s: %lld s", wait.holders.c_str(),
                    static_cast<long long>(wait.waited.count()));
  }
}
