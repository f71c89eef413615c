#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <kj/async.h>
#include <kj/function.h>

#include "utils/exception_or.hpp"
#include "utils/kj/executors/async_behavior.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/io_provider.hpp"

namespace vornak::kj_asio {
namespace detail {

class TypeErasedExecutor {
public:
  virtual std::unique_ptr<TypeErasedExecutor> doClone() const = 0;
  virtual ~TypeErasedExecutor() = default;
  // Runs `f` and returns when it has run.
  virtual void doExecute(kj::Function<void()> f) = 0;
  virtual Hopefully<void> doExecuteAsync(kj::Function<void()> f) = 0;
  // Runs `f`, then waits until the promise it returned has completed.
  virtual void doWait(kj::Function<kj::Promise<void>()> f) = 0;
  virtual IoProvider& doGetIoProvider() const = 0;
  virtual AsyncBehavior doAsyncBehavior() const = 0;
};

template <typename E>
class TypeErasedExecutorImpl final : public TypeErasedExecutor {
public:
  explicit TypeErasedExecutorImpl(E executor) : executor_(std::move(executor)) {}

  std::unique_ptr<TypeErasedExecutor> doClone() const override {
    return std::make_unique<TypeErasedExecutorImpl>(executor_);
  }
  void doExecute(kj::Function<void()> f) override { executor_.run(std::move(f)); }
  Hopefully<void> doExecuteAsync(kj::Function<void()> f) override {
    return executor_.executeAsync(std::move(f));
  }
  void doWait(kj::Function<kj::Promise<void>()> f) override { executor_.execute(std::move(f)); }
  IoProvider& doGetIoProvider() const override { return executor_.ioProvider(); }
  AsyncBehavior doAsyncBehavior() const override { return executor_.asyncBehavior(); }

private:
  E executor_;
};

}  // namespace detail

// Where asynchronous work runs and how a caller waits for it, as one copyable value. Not
// synchronised: each thread uses its own copy.
class AnyExecutor {
public:
  explicit AnyExecutor(std::unique_ptr<detail::TypeErasedExecutor> impl) : impl_(std::move(impl)) {}
  AnyExecutor(const AnyExecutor& other) : impl_(other.impl_->doClone()) {}
  AnyExecutor& operator=(const AnyExecutor& other) {
    impl_ = other.impl_->doClone();
    return *this;
  }
  AnyExecutor(AnyExecutor&&) noexcept = default;
  AnyExecutor& operator=(AnyExecutor&&) noexcept = default;

  AsyncBehavior asyncBehavior() const { return impl_->doAsyncBehavior(); }

  // Runs `f`, which returns a Hopefully, and blocks until it has completed. Failures of the
  // work come back inside the result with their own type; only a loop that could not carry
  // the work out throws.
  template <typename F>
  auto execute(F&& f) {
    using Work = std::remove_cvref_t<std::invoke_result_t<F&>>;
    using R = typename Work::Value;
    std::optional<utils::ts::ExceptionOr<R>> result;
    impl_->doWait([&]() -> kj::Promise<void> {
      Work work = [&]() -> Work {
        try {
          return f();
        } catch (...) {
          return Work(utils::ts::wrapCurrentException());
        }
      }();
      return std::move(work).takePromise().then(
          [&result](utils::ts::ExceptionOr<R>&& outcome) { result.emplace(std::move(outcome)); });
    });
    if (!result) {
      throw std::bad_optional_access();
    }
    return std::move(*result);
  }

  // Runs `f` to completion where this executor runs its work.
  void run(kj::Function<void()> f) { impl_->doExecute(std::move(f)); }
  Hopefully<void> executeAsync(kj::Function<void()> f) { return impl_->doExecuteAsync(std::move(f)); }

  friend IoProvider& getIoProviderOf(const AnyExecutor& executor) {
    return executor.impl_->doGetIoProvider();
  }

private:
  std::unique_ptr<detail::TypeErasedExecutor> impl_;
};

IoProvider& getIoProviderOf(const AnyExecutor& executor);

}  // namespace vornak::kj_asio
