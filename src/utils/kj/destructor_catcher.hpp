#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "logging/severity.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::utils {

// Holds one T and destroys it without letting an exception out. Destroying a kj promise
// cancels the work behind it, and cancellation code may throw; a destructor must not.
template <typename T>
class DestructorCatcher {
public:
  template <typename... Args>
    requires std::is_constructible_v<T, Args...> &&
             (!(sizeof...(Args) == 1 &&
                (std::same_as<std::remove_cvref_t<Args>, DestructorCatcher> && ...)))
  DestructorCatcher(Args&&... args)  // NOLINT: as implicit as the T it holds
      : value_(std::forward<Args>(args)...) {}

  DestructorCatcher(DestructorCatcher&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    requires std::is_move_constructible_v<T>
      : value_(std::move(other.value_)) {}

  DestructorCatcher& operator=(DestructorCatcher&& other)
    requires std::is_move_assignable_v<T>
  {
    value_ = std::move(other.value_);
    return *this;
  }

  DestructorCatcher(const DestructorCatcher&) = delete;
  DestructorCatcher& operator=(const DestructorCatcher&) = delete;

  // Said outright: some compilers let a union member's throwing destructor make the implicit
  // form of this one throwing too.
  ~DestructorCatcher() noexcept {
    try {
      std::destroy_at(&value_);
    } catch (...) {
      logException(logging::Severity::debug, std::current_exception(), "DestructorCatcher dtor");
    }
  }

  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }
  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

private:
  // A union member is not destroyed implicitly, which lets the destructor destroy it inside
  // a try block.
  union {
    T value_;
  };
};

}  // namespace vornak::utils
