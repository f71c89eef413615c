#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <kj/async.h>
#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/destructor_catcher.hpp"

namespace vornak::kj_asio {

template <typename T>
class Hopefully;

namespace detail {

template <typename T>
struct IsHopefully : std::false_type {};
template <typename T>
struct IsHopefully<Hopefully<T>> : std::true_type {};
template <typename T>
inline constexpr bool isHopefully = IsHopefully<std::remove_cvref_t<T>>::value;

// What `f` returns when it continues a step that yields X.
template <typename F, typename X>
struct ContinuationResult {
  using type = std::invoke_result_t<F&, X&&>;
};
template <typename F>
struct ContinuationResult<F, void> {
  using type = std::invoke_result_t<F&>;
};
template <typename F, typename X>
using ContinuationResultT = typename ContinuationResult<F, X>::type;

// Calls `f` with the value of a successful step, or with nothing after a step without one. A
// function template of its own, so that the branch not taken is never checked against `f`.
template <typename X, typename F>
decltype(auto) continueWith(F& f, utils::ts::ExceptionOr<X>& incoming) {
  if constexpr (std::is_void_v<X>) {
    return f();
  } else {
    return f(std::move(incoming.unwrap()));
  }
}

template <typename R>
struct IfOkInvoke;

template <typename R>
struct IfOkInvoke<Hopefully<R>> {
  // An already completed result that carries the failure of the previous step.
  static Hopefully<R> ifException(utils::ts::ExceptionOr<void>&& failure);
};

}  // namespace detail

// The continuation that `then` installs: calls `f` with the value of a successful step and
// passes a failure on untouched. Whatever `f` throws becomes the failure of the result.
template <typename F>
auto ifOk(F&& f) {
  return [f = std::forward<F>(f)]<typename X>(utils::ts::ExceptionOr<X>&& incoming) mutable {
    using R = detail::ContinuationResultT<F, X>;
    if constexpr (detail::isHopefully<R>) {
      if (incoming.hasException()) {
        return detail::IfOkInvoke<R>::ifException(incoming.ignoreResult());
      }
      try {
        return R(detail::continueWith(f, incoming));
      } catch (...) {
        return detail::IfOkInvoke<R>::ifException(utils::ts::wrapCurrentException());
      }
    } else {
      using Result = utils::ts::ExceptionOr<R>;
      if (incoming.hasException()) {
        return Result(incoming.exception());
      }
      try {
        if constexpr (std::is_void_v<R>) {
          detail::continueWith(f, incoming);
          return utils::ts::ok();
        } else {
          return Result(detail::continueWith(f, incoming));
        }
      } catch (...) {
        return Result(utils::ts::wrapCurrentException().exception());
      }
    }
  };
}

// An asynchronous result that does not break in normal operation: its kj promise yields a
// value or the exception that prevented it, so that failures reach the waiting thread with
// their own type, message and code. The kj promise itself breaks only for cancellation, an
// ended event loop or a time-out added with preciseTimeoutAfter.
//
// Belongs to the thread and event loop that created it. Destroying it before it completes
// cancels the work behind it.
template <typename T>
class Hopefully {
public:
  using Value = T;
  using Promise = kj::Promise<utils::ts::ExceptionOr<T>>;

  Hopefully(Promise&& promise)  // NOLINT: a kj promise of a result is a Hopefully
      : promise_(std::move(promise)) {}

  // Completes with whatever the inner result completes with.
  Hopefully(kj::Promise<Hopefully<T>>&& nested)  // NOLINT
      : promise_(nested.then([](Hopefully<T>&& inner) { return std::move(inner).takePromise(); })) {}

  // An already completed result. Unless T is void, `result` must hold a failure.
  Hopefully(utils::ts::ExceptionOr<void> result)  // NOLINT
      : promise_(completed(std::move(result))) {}

  Hopefully(Hopefully&&) noexcept = default;
  Hopefully& operator=(Hopefully&&) = default;

  // Continues with `f` on success: `f` takes the value (nothing for void) and may return a
  // plain value, nothing, or another Hopefully, which is flattened.
  template <typename F>
  auto then(F&& f) && {
    using R = detail::ContinuationResultT<F, T>;
    if constexpr (detail::isHopefully<R>) {
      return R(std::move(*this).takePromise().then(ifOk(std::forward<F>(f))));
    } else {
      return Hopefully<R>(std::move(*this).takePromise().then(ifOk(std::forward<F>(f))));
    }
  }

  Hopefully<void> ignoreResult() && {
    return Hopefully<void>(std::move(*this).takePromise().then(
        [](utils::ts::ExceptionOr<T>&& result) { return result.ignoreResult(); }));
  }

  // Resolves once the result is known and hands a failure to `handler` as an Exception
  // (foreign failures converted). A break of the kj promise passes through without calling
  // `handler`.
  template <typename Handler>
    requires std::is_void_v<T>
  kj::Promise<void> catch_(Handler&& handler) && {
    return std::move(*this).takePromise().then(
        [handler = std::forward<Handler>(handler)](utils::ts::ExceptionOr<void>&& result) mutable {
          try {
            result.unwrap();
          } catch (const Exception& e) {
            handler(e);
          } catch (const kj::Exception& e) {
            handler(Exception(std::string("Unexpected exception occurred: ") +
                              e.getDescription().cStr()));
          } catch (const std::exception& e) {
            handler(Exception(std::string("std::exception occurred: ") + e.what()));
          } catch (...) {
            handler(Exception("Unexpected exception occurred."));
          }
        });
  }

  // The kj promise, for kj's own operations (joins, waits, time-outs, attachments).
  Promise takePromise() && { return std::move(*promise_); }

private:
  static Promise completed(utils::ts::ExceptionOr<void>&& result) {
    if constexpr (std::is_void_v<T>) {
      return Promise(std::move(result));
    } else {
      if (result.hasException()) {
        return Promise(utils::ts::ExceptionOr<T>(result.exception()));
      }
      return Promise(utils::ts::ExceptionOr<T>(
          utils::ts::wrapException(Exception("A result without a value was given where a value "
                                             "was expected."))
              .exception()));
    }
  }

  utils::DestructorCatcher<Promise> promise_;
};

namespace detail {

template <typename R>
Hopefully<R> IfOkInvoke<Hopefully<R>>::ifException(utils::ts::ExceptionOr<void>&& failure) {
  return Hopefully<R>(std::move(failure));
}

}  // namespace detail

// A callable that returns `value` (moved); `done.then(doReturn(v))` turns a Hopefully<void>
// into a Hopefully that yields v.
template <typename V>
auto doReturn(V&& value) {
  return [value = std::forward<V>(value)]() mutable { return std::move(value); };
}

// A Hopefully that has already completed with `value`.
template <typename T>
Hopefully<T> ready(T value) {
  return Hopefully<T>(kj::Promise<utils::ts::ExceptionOr<T>>(utils::ts::ExceptionOr<T>(std::move(value))));
}

// A Hopefully<T> that has already failed with `exception`.
template <typename T, typename E>
Hopefully<T> failed(E&& exception) {
  return Hopefully<T>(utils::ts::wrapException(std::forward<E>(exception)));
}

// Never completes; it only ends by being destroyed.
inline Hopefully<void> neverDone() {
  return Hopefully<void>(
      kj::Promise<void>(kj::NEVER_DONE).then([] { return utils::ts::ok(); }));
}

}  // namespace vornak::kj_asio
