// CheckWorker: the one thread on which a copy checks FROM's records beside
// the moves that SQLite makes as stored (transfer.h), for as long as FROM is
// read directly. A thread of its own per table would cost every table a
// thread's start and end, more than a small table's whole move.
//
// A check runs on FROM's own connection while the work runs on TO's: a
// check that fails stops the work (an interrupt of TO's connection), and
// work that fails stops the check (an interrupt of FROM's), so that neither
// waits for the other longer than a step. FROM's connection is used by one
// thread at a time: by the worker only while a check runs.

#ifndef VARNOK_SQLITE_ENGINE_CHECK_WORKER_H_
#define VARNOK_SQLITE_ENGINE_CHECK_WORKER_H_

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "database/database.h"

namespace sqlite_engine_detail {

class CheckWorker {
 public:
  // `checked` is FROM's own connection; it outlives the worker. The thread
  // starts with the first check.
  explicit CheckWorker(Database& checked);
  // Stops a running check and ends the thread.
  ~CheckWorker();

  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // One check beside one piece of work, from its start to its end.
  class Beside {
   public:
    // Starts `check` on the worker; a failure of it interrupts `work`.
    Beside(CheckWorker& worker, std::function<void()> check, Database& work);
    // A check still running is stopped and waited for.
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    // After the work succeeded: waits for the check and throws its failure.
    void Finish();
    // After the work failed: a damaged FROM found by the check is the
    // failure to report (the work was stopped for it, or failed on that very
    // damage); else the work's own. A work that failed on its own lets the
    // check end, so that the same damage is named the same way whichever
    // found it first; a stopped work stops the check.
    void ThrowFound(bool let_the_check_end);

   private:
    CheckWorker& worker_;
    bool waited_ = false;
  };

 private:
  void Run();
  // Waits for the current check; returns its failure, if any.
  std::exception_ptr Wait();

  Database& checked_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> check_;
  Database* work_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace sqlite_engine_detail

#endif  // VARNOK_SQLITE_ENGINE_CHECK_WORKER_H_
