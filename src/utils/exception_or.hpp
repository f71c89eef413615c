#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/Exception.hpp"

namespace vornak::utils::ts {

template <typename... F>
struct overloaded : F... {
  using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

namespace detail {
void logMessage(const std::string& text);
}  // namespace detail

// Either a result or the exception that prevented it. Failures cross threads as values and
// are rethrown, unchanged, on the thread that waits for them.
// kj keeps a ready promise's value in a union that it destroys only when set; GCC 12 cannot see
// that and reports the destruction of this variant, inlined into kj's promise nodes, as a use
// of uninitialised memory. The report is false and this class is where the two meet.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <typename T>
class ExceptionOr {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
  template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
  ExceptionOr() : value_(std::monostate{}) {}
  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  ExceptionOr(Stored value) : value_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  ExceptionOr(std::exception_ptr&& error) : value_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  ExceptionOr(const std::exception_ptr& error) : value_(std::in_place_index<1>, error) {}  // NOLINT

  bool hasValue() const noexcept { return value_.index() == 0; }
  bool hasException() const noexcept { return value_.index() == 1; }
  const std::exception_ptr& exception() const { return std::get<1>(value_); }

  // The held value, or the very exception object that was stored, rethrown.
  decltype(auto) unwrap() & { return unwrapImpl(*this); }
  decltype(auto) unwrap() const& { return unwrapImpl(*this); }
  decltype(auto) unwrap() && { return unwrapImpl(*this); }

  ExceptionOr<void> ignoreResult() const;

  const std::variant<Stored, std::exception_ptr>& variant() const noexcept { return value_; }

private:
  template <typename Self>
  static decltype(auto) unwrapImpl(Self& self) {
    if (const auto* error = std::get_if<1>(&self.value_)) {
      std::rethrow_exception(*error);
    }
    if constexpr (!std::is_void_v<T>) {
      return (std::get<0>(self.value_));
    }
  }

  std::variant<Stored, std::exception_ptr> value_;
};
#pragma GCC diagnostic pop

inline ExceptionOr<void> ok() { return ExceptionOr<void>(); }

template <typename T>
ExceptionOr<void> ExceptionOr<T>::ignoreResult() const {
  if (hasException()) {
    return ExceptionOr<void>(exception());
  }
  return ok();
}

// Captures a copy of `exception` of its static type, without a source location.
template <typename E>
ExceptionOr<void> wrapException(E&& exception) {
  try {
    throw std::decay_t<E>(std::forward<E>(exception));
  } catch (...) {
    return ExceptionOr<void>(std::current_exception());
  }
}

inline ExceptionOr<void> wrapCurrentException() {
  if (auto current = std::current_exception()) {
    return ExceptionOr<void>(std::move(current));
  }
  return wrapException(Exception("Attempting to capture an exception, but no exception is active."));
}

template <typename F, typename T = std::invoke_result_t<F>>
ExceptionOr<T> runCatchingExceptions(F work) {
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return ok();
    } else {
      return ExceptionOr<T>(work());
    }
  } catch (...) {
    return ExceptionOr<T>(wrapCurrentException().exception());
  }
}

namespace detail {
void logCollapsedExceptions(const std::vector<std::exception_ptr>& dropped, std::size_t failed);
}  // namespace detail

// The first failure of a range (or success); further failures are logged, then dropped.
template <typename Range>
ExceptionOr<void> collapse(const Range& results) {
  std::exception_ptr first;
  std::vector<std::exception_ptr> dropped;
  std::size_t failed = 0;
  for (const auto& result : results) {
    if (result.hasException()) {
      ++failed;
      if (!first) {
        first = result.exception();
      } else {
        dropped.push_back(result.exception());
      }
    }
  }
  if (!first) {
    return ok();
  }
  if (!dropped.empty()) {
    detail::logCollapsedExceptions(dropped, failed);
  }
  return ExceptionOr<void>(first);
}

}  // namespace vornak::utils::ts
