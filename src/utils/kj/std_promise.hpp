#pragma once

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "utils/exception_or.hpp"

namespace vornak::utils {

// Receiver of one result.
template <typename T>
class FulfillerImpl {
public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  virtual ~FulfillerImpl() = default;
  virtual void fulfill(Value&& value) = 0;
  virtual void reject(std::exception_ptr&& error) = 0;
};

// Delivers a result to a StdPromise through the standard promise and future. A failure travels
// as a value holding the exception, never through the standard promise's own exception path.
template <typename T>
class StdFulfiller final : public FulfillerImpl<T> {
public:
  using Result = std::unique_ptr<ts::ExceptionOr<T>>;
  using typename FulfillerImpl<T>::Value;

  std::future<Result> future() { return promise_.get_future(); }

  void fulfill(Value&& value) override {
    if constexpr (std::is_void_v<T>) {
      promise_.set_value(std::make_unique<ts::ExceptionOr<T>>());
    } else {
      promise_.set_value(std::make_unique<ts::ExceptionOr<T>>(std::move(value)));
    }
  }
  void reject(std::exception_ptr&& error) override {
    promise_.set_value(std::make_unique<ts::ExceptionOr<T>>(std::move(error)));
  }

private:
  std::promise<Result> promise_;
};

// The sending side of a one-shot result: the first fulfil or reject counts, later ones do
// nothing.
template <typename T>
class GenericFulfiller {
public:
  using Value = typename FulfillerImpl<T>::Value;

  GenericFulfiller() = default;
  explicit GenericFulfiller(std::shared_ptr<FulfillerImpl<T>> impl) : impl_(std::move(impl)) {}

  void fulfill(Value value = {}) {
    if (auto impl = std::exchange(impl_, nullptr)) {
      impl->fulfill(std::move(value));
    }
  }

  template <typename E>
  void reject(E&& exception) {
    if (auto impl = std::exchange(impl_, nullptr)) {
      std::exception_ptr error = ts::wrapException(std::forward<E>(exception)).exception();
      impl->reject(std::move(error));
    }
  }

  bool used() const { return impl_ == nullptr; }

private:
  std::shared_ptr<FulfillerImpl<T>> impl_;
};

// The receiving side of a one-shot result, for threads that block instead of running an event
// loop. Any number of threads may call get, at once and as often as they like; all see the
// same outcome.
template <typename T>
class StdPromise {
public:
  using Result = std::unique_ptr<ts::ExceptionOr<T>>;

  explicit StdPromise(std::future<Result> future) : future_(future.share()) {}

  // Blocks until the result is there; a failure is rethrown, the very object every time.
  // A fulfiller that went away without a result makes this throw std::future_error.
  decltype(auto) get() const { return future_.get()->unwrap(); }

private:
  std::shared_future<Result> future_;
};

template <typename T>
struct PromiseAndFulfiller {
  StdPromise<T> promise;
  GenericFulfiller<T> fulfiller;
};

template <typename T>
PromiseAndFulfiller<T> makePromiseAndFulfiller() {
  auto impl = std::make_shared<StdFulfiller<T>>();
  StdPromise<T> promise(impl->future());
  return PromiseAndFulfiller<T>{std::move(promise), GenericFulfiller<T>(std::move(impl))};
}

}  // namespace vornak::utils
