/*
 * Hands one check at a time to a thread started on first use, through fields guarded by mutex_.
 * Beside's constructor fills them and sets running_; Run takes the check, runs it unlocked and
 * clears running_; Wait sleeps until then and takes the failure. Both sides share one condition
 * variable, so each wait tests its own predicate.
 */
#include "sqlite_engine/check_worker.h"

#include <utility>

#include "engine/failures.h"

namespace sqlite_engine_detail {

CheckWorker::CheckWorker(Database& checked) : checked_(checked) {}

CheckWorker::~CheckWorker() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (running_) {
      checked_.Interrupt();
    }
  }
  changed_.notify_all();
  thread_.join();
}

void CheckWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (running_ && check_); });
    if (stopping_) {
      return;
    }
    std::function<void()> check = std::move(check_);
    Database* work = work_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      check();
    } catch (...) {
      failure = std::current_exception();
      // Sent while running_ is still true: Wait cannot return before it, so the interrupt cannot
      // land on work begun after that wait.
      work->Interrupt();
    }
    lock.lock();
    failure_ = failure;
    running_ = false;
    changed_.notify_all();
  }
}

std::exception_ptr CheckWorker::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !running_; });
  return std::exchange(failure_, nullptr);
}

CheckWorker::Beside::Beside(CheckWorker& worker, std::function<void()> check, Database& work)
    : worker_(worker) {
  if (!worker_.thread_.joinable()) {
    worker_.thread_ = std::thread([&worker = worker_] { worker.Run(); });
  }
  {
    const std::lock_guard<std::mutex> lock(worker_.mutex_);
    worker_.check_ = std::move(check);
    worker_.work_ = &work;
    worker_.failure_ = nullptr;
    worker_.running_ = true;
  }
  worker_.changed_.notify_all();
}

CheckWorker::Beside::~Beside() {
  if (!waited_) {
    {
      const std::lock_guard<std::mutex> lock(worker_.mutex_);
      // Tested under the mutex, since a late interrupt would hit whatever uses the connection
      // after the check.
      if (worker_.running_) {
        worker_.checked_.Interrupt();
      }
    }
    worker_.Wait();
  }
}

void CheckWorker::Beside::Finish() {
  waited_ = true;
  if (const std::exception_ptr failure = worker_.Wait()) {
    std::rethrow_exception(failure);
  }
}

void CheckWorker::Beside::ThrowFound(bool let_the_check_end) {
  if (!let_the_check_end) {
    const std::lock_guard<std::mutex> lock(worker_.mutex_);
    if (worker_.running_) {
      worker_.checked_.Interrupt();
    }
  }
  waited_ = true;
  if (const std::exception_ptr failure = worker_.Wait()) {
    try {
      // Rethrown only to sort it by type: a SourceFailure goes on to the caller, anything else is
      // dropped and the caller keeps its own error.
      std::rethrow_exception(failure);
    } catch (const SourceFailure&) {
      throw;
    } catch (...) {
      // The check was stopped with the work, or failed for the work's reason.
    }
  }
}

}  // namespace sqlite_engine_detail
