#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "logging/exception_logging.hpp"

namespace vornak::threading {

// Sole owner of a Runnable that stops it when the owner goes. A failing stop (a join time-out)
// is logged, never thrown.
template <typename T>
class RunnableOwner {
public:
  template <typename... Args>
    requires std::constructible_from<T, Args...>
  explicit RunnableOwner(Args&&... args) : runnable_(std::make_shared<T>(std::forward<Args>(args)...)) {}

  ~RunnableOwner() {
    if (runnable_) {
      vornak::detail::doTryAndCatch([this] { runnable_->stop(); }, "RunnableOwner dtor");
    }
  }

  RunnableOwner(RunnableOwner&&) noexcept = default;
  RunnableOwner(const RunnableOwner&) = delete;
  RunnableOwner& operator=(const RunnableOwner&) = delete;
  RunnableOwner& operator=(RunnableOwner&&) = delete;

  T& operator*() const { return *runnable_; }
  T* operator->() const { return runnable_.get(); }
  T* get() const { return runnable_.get(); }

private:
  std::shared_ptr<T> runnable_;
};

// Shared access to one owned Runnable; the Runnable is stopped when the last copy goes.
template <typename T>
class SharedRunnable {
public:
  SharedRunnable() = default;
  explicit SharedRunnable(std::shared_ptr<RunnableOwner<T>> owner) : owner_(std::move(owner)) {}

  T& operator*() const { return **owner_; }
  T* operator->() const { return owner_->get(); }
  T* get() const { return owner_ ? owner_->get() : nullptr; }
  explicit operator bool() const { return owner_ != nullptr; }
  void reset() { owner_.reset(); }

private:
  std::shared_ptr<RunnableOwner<T>> owner_;
};

template <typename T, typename... Args>
SharedRunnable<T> makeSharedRunnable(Args&&... args) {
  return SharedRunnable<T>(std::make_shared<RunnableOwner<T>>(std::forward<Args>(args)...));
}

}  // namespace vornak::threading
