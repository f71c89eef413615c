#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

namespace detail {
// The value of a request that carries none.
struct NoType {};
}  // namespace detail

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

  // Whether the module thread served the request within `timeout`. A failure of the handler,
  // then one of the served work, is thrown here.
  bool request(const T& value, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if constexpr (!std::is_same_v<T, detail::NoType>) {
      value_ = value;
    }
    error_ = nullptr;
    ++ticket_;
    requested_ = true;
    const bool served = doWait(lock, timeout);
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
  bool doWait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    threading::waitUntilStoppable(served_, lock, deadline, [this] { return !requested_; });
    return !requested_;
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

inline constexpr std::chrono::milliseconds requestTimeout{5000};

// The caller's side with the module rules: nothing while the module is stopping, a 5 s wait,
// QVAPIException "Timeout during <slot> in <module> module." when the module thread did not
// serve in time, and only a warning when the module began to stop meanwhile.
template <class Module, class T>
void execLocked(Module& module, AsymmetricLock<T>& slot, const T& value) {
  if (module.isStopRequested()) {
    return;
  }
  const bool served = slot.request(value, requestTimeout);
  if (module.isStopRequested()) {
    logging::warning() << "Thread exited during locked " << slot.name() << " of " << module.name() << " module.";
    return;
  }
  if (!served) {
    QV_THROW(QVAPIException("Timeout during " + slot.name() + " in " + module.name() + " module."));
  }
}

}  // namespace vornak
