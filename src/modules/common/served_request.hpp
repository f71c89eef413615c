#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "threading/stop_check.hpp"

namespace vornak {

// A caller's request that the module thread serves at its next pass (a read into the caller's
// tree, a save under a name). The thread serves under the request's mutex, so that a request the
// caller gave up and withdrew is never served afterwards: a read's tree is the caller's own.
// Unlike `AsymmetricLock`, an unserved request does not outlive the caller's wait.
template <class What>
class ServedRequest {
public:
  // Asks and waits in slices of `slice` while `keepWaiting()` holds: a thread that ends meanwhile
  // never serves, nor one the caller gives up on; a stop ends the wait too (rethrown after the
  // withdrawal). True when served, rethrowing what the serving threw; false when withdrawn
  // unserved.
  template <class KeepWaiting>
  bool ask(What what, std::chrono::milliseconds slice, KeepWaiting&& keepWaiting) {
    std::unique_lock lock(mutex_);
    asked_ = std::move(what);
    error_ = nullptr;
    std::exception_ptr stopped;
    while (!served_.wait_for(lock, slice, [this] { return !asked_; })) {
      if (!keepWaiting()) {
        break;
      }
      try {
        threading::checkStop();
      } catch (const threading::WaitStopped&) {
        stopped = std::current_exception();
        break;
      }
    }
    if (!asked_) {
      if (auto error = std::exchange(error_, nullptr)) {
        std::rethrow_exception(error);
      }
      return true;
    }
    asked_.reset();
    lock.unlock();
    if (stopped) {
      std::rethrow_exception(stopped);
    }
    return false;
  }

  // The module thread's side: `work(what)` for a waiting request; what it throws goes to the
  // caller.
  template <class Work>
  void serve(Work&& work) {
    std::lock_guard lock(mutex_);
    if (!asked_) {
      return;
    }
    try {
      work(*asked_);
    } catch (const std::exception&) {
      error_ = std::current_exception();
    }
    asked_.reset();
    served_.notify_all();
  }

  // Wakes a waiting caller to look again whether the thread still runs.
  void wake() { served_.notify_all(); }

private:
  std::mutex mutex_;
  std::condition_variable served_;
  std::optional<What> asked_;
  std::exception_ptr error_;
};

}  // namespace vornak
