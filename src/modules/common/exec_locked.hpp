#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

namespace detail {
// The value of a request that carries none.
struct NoType {};
}  // namespace detail

// For a caller waiting for a module thread: the thread counts as stuck once `progress`, a mark
// it advances as it gets on with its work, has stood still for the stall time.
template <class Progress>
class StallWatch {
public:
  StallWatch(std::chrono::milliseconds stall, Progress progress)
      : stall_(stall), progress_(std::move(progress)), mark_(progress_()),
        giveUp_(std::chrono::steady_clock::now() + stall) {}

  // Until when a wait may block before it looks at the progress again.
  std::chrono::steady_clock::time_point nextLook() const {
    return std::min(giveUp_, std::chrono::steady_clock::now() + look);
  }
  bool stalled() {
    const auto now = std::chrono::steady_clock::now();
    if (const auto seen = progress_(); seen != mark_) {
      mark_ = seen;
      giveUp_ = now + stall_;
      return false;
    }
    return now >= giveUp_;
  }

private:
  static constexpr std::chrono::milliseconds look{100};
  const std::chrono::milliseconds stall_;
  Progress progress_;
  std::uint64_t mark_;
  std::chrono::steady_clock::time_point giveUp_;
};

// One kind of request from callers to a module thread. The caller puts a value in, marks the
// slot requested and waits with a time-out; the module thread looks at the mark once per pass,
// does the work and wakes the caller. The module thread never waits for
// a caller. A request that timed out stays marked and is still served at a later pass.
template <class T>
class AsymmetricLock {
public:
  // `handler`, which may be empty, runs on the caller's thread after every wait.
  AsymmetricLock(std::string name, std::function<void()> handler)
      : name_(std::move(name)), handler_(std::move(handler)) {}
  AsymmetricLock(const AsymmetricLock&) = delete;
  AsymmetricLock& operator=(const AsymmetricLock&) = delete;

  const std::string& name() const { return name_; }
  bool requested() const { return requested_; }

  // Whether the module thread served the request before `progress` (a mark that the module
  // thread advances as it gets on with its work) stood still for `stall`: a thread that is busy
  // is waited for, one that is stuck is not. A failure of the handler, then one of the served
  // work, is thrown here.
  template <class Progress>
  bool request(const T& value, std::chrono::milliseconds stall, Progress progress) {
    std::unique_lock lock(mutex_);
    if constexpr (!std::is_same_v<T, detail::NoType>) {
      value_ = value;
    }
    error_ = nullptr;
    ++ticket_;
    requested_ = true;
    const bool served = doWait(lock, StallWatch(stall, std::move(progress)));
    if (handler_) {
      handler_();
    }
    if (error_) {
      std::rethrow_exception(error_);
    }
    return served;
  }

  // The module thread's side: calls `work(value)` when a request is pending. The work runs
  // without the slot's mutex, so that a caller waiting for it can give up (a stop, a time-out)
  // instead of waiting for the mutex; a request made meanwhile stays marked for the next pass.
  template <class Work>
  void serve(Work&& work) {
    if (!requested_) {
      return;
    }
    T value{};
    uint64_t serving = 0;
    {
      std::lock_guard lock(mutex_);
      if constexpr (!std::is_same_v<T, detail::NoType>) {
        value = value_;
      }
      serving = ticket_;
    }
    std::exception_ptr error;
    try {
      work(value);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (ticket_ != serving) {
        return;
      }
      error_ = error;
      requested_ = false;
    }
    served_.notify_all();
  }

private:
  template <class Progress>
  bool doWait(std::unique_lock<std::mutex>& lock, StallWatch<Progress> watch) {
    while (!threading::waitUntilStoppable(served_, lock, watch.nextLook(), [this] { return !requested_; })) {
      if (watch.stalled()) {
        return false;
      }
    }
    return true;
  }

  const std::string name_;
  const std::function<void()> handler_;
  T value_{};
  std::exception_ptr error_;
  // Counts the requests, so that a serve ends only the request it took.
  uint64_t ticket_ = 0;
  std::atomic<bool> requested_{false};
  std::condition_variable served_;
  std::mutex mutex_;
};

// A caller gives up waiting for a module thread that has shown no progress for this long.
inline constexpr std::chrono::milliseconds requestTimeout{5000};

// The caller's side with the module rules: nothing while the module is stopping; a wait that
// lasts while the module thread gets on with its work (`threadProgress`), however long its
// own work keeps it from serving; QVAPIException "Timeout during <slot> in <module> module."
// once the thread has shown no progress for 5 s without serving; and only a warning when the
// module began to stop meanwhile.
template <class Module, class T>
void execLocked(Module& module, AsymmetricLock<T>& slot, const T& value) {
  if (module.isStopRequested()) {
    return;
  }
  const bool served = slot.request(value, requestTimeout, [&module] { return module.threadProgress(); });
  if (module.isStopRequested()) {
    logging::warning() << "Thread exited during locked " << slot.name() << " of " << module.name() << " module.";
    return;
  }
  if (!served) {
    QV_THROW(QVAPIException("Timeout during " + slot.name() + " in " + module.name() + " module."));
  }
}

}  // namespace vornak
