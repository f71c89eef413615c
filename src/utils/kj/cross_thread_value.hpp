#pragma once

#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include <kj/async.h>
#include <kj/debug.h>
#include <kj/exception.h>

#include "logging/severity.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {
namespace kj_asio::detail {

// One owned kj fulfiller that may be called from any thread.
template <typename T>
struct FulfillerWrapper {
  kj::Own<kj::CrossThreadPromiseFulfiller<T>> fulfiller;

  template <typename U>
  void fulfill(U&& value) {
    fulfiller->fulfill(std::forward<U>(value));
  }
  void reject(kj::Exception&& exception) { fulfiller->reject(std::move(exception)); }
};

}  // namespace kj_asio::detail

namespace utils {

// Waiting fulfillers, first in first out. Each operation takes the front one out first, so
// that it is disposed of even when fulfilling it throws.
template <typename T, template <typename> class Wrapper>
class BasicFulfillerQueue {
public:
  void push(Wrapper<T>&& wrapper) { queue_.push_back(std::move(wrapper)); }

  template <typename U>
  void fulfill(U&& value) {
    pop().fulfill(std::forward<U>(value));
  }
  template <typename E>
  void reject(E&& exception) {
    pop().reject(std::forward<E>(exception));
  }
  Wrapper<T> pop() {
    Wrapper<T> front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }
  std::size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }

private:
  std::deque<Wrapper<T>> queue_;
};

}  // namespace utils

namespace kj_asio {
namespace detail {

template <typename T>
class CrossThreadWaiterQueue {
public:
  // A promise on the calling thread's event loop, fulfilled from whichever thread resolves
  // the queue.
  kj::Promise<T> wait() {
    auto paf = kj::newPromiseAndCrossThreadFulfiller<T>();
    queue_.push(FulfillerWrapper<T>{std::move(paf.fulfiller)});
    return std::move(paf.promise);
  }

  // Fulfils every waiter, in the order of their waits, with a copy of `value`.
  void fulfillAll(const T& value) {
    while (!queue_.empty()) {
      T copy = value;
      queue_.fulfill(std::move(copy));
    }
  }

  void rejectAll(kj::Exception&& exception) {
    while (!queue_.empty()) {
      queue_.reject(kj::cp(exception));
    }
  }

  bool empty() const { return queue_.empty(); }

private:
  utils::BasicFulfillerQueue<T, FulfillerWrapper> queue_;
};

}  // namespace detail

// A value that one thread sets (or rejects) and any number of threads await, each as a kj
// promise on its own event loop. A rejection is final; a later set replaces an earlier value.
// Waiters still pending when it is destroyed are rejected, so none hangs.
template <typename T>
class CrossThreadValue {
public:
  struct Nothing {};

  CrossThreadValue() = default;
  CrossThreadValue(const CrossThreadValue&) = delete;
  CrossThreadValue& operator=(const CrossThreadValue&) = delete;

  ~CrossThreadValue() {
    try {
      std::lock_guard lock(mutex_);
      waiters_.rejectAll(KJ_EXCEPTION(FAILED, "Awaited value will not be produced."));
    } catch (...) {
      logException(logging::Severity::debug, std::current_exception(), "CrossThreadValue dtor");
    }
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<kj::Exception>(state_)) {
      return;
    }
    state_.template emplace<T>(std::move(value));
    waiters_.fulfillAll(std::get<T>(state_));
  }

  void reject(kj::Exception exception) {
    std::lock_guard lock(mutex_);
    state_.template emplace<kj::Exception>(std::move(exception));
    waiters_.rejectAll(kj::cp(std::get<kj::Exception>(state_)));
  }

  // A promise on the calling thread's event loop: pending until the value is known, otherwise
  // already resolved with a copy of the value or broken with a copy of the failure.
  kj::Promise<T> get() {
    std::lock_guard lock(mutex_);
    if (const auto* value = std::get_if<T>(&state_)) {
      return T(*value);
    }
    if (const auto* failure = std::get_if<kj::Exception>(&state_)) {
      return kj::cp(*failure);
    }
    return waiters_.wait();
  }

private:
  std::variant<Nothing, T, kj::Exception> state_;
  detail::CrossThreadWaiterQueue<T> waiters_;
  std::mutex mutex_;
};

// A CrossThreadValue without a value: a one-shot cross-thread event.
class CrossThreadSignal {
public:
  void fulfill() { value_.set(std::monostate{}); }
  kj::Promise<void> wait() {
    return value_.get().then([](std::monostate) {});
  }

private:
  CrossThreadValue<std::monostate> value_;
};

}  // namespace kj_asio
}  // namespace vornak
