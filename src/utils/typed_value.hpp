#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <utility>

namespace vornak::utils {

// A value of type T made a distinct type by the empty tag type Tag, so that two parameters of
// the same representation (two strings, two flags) cannot be swapped by accident. Compared and
// hashed as the held value.
template <typename T, typename Tag>
class TypedValue {
public:
  using ValueType = T;

  TypedValue() = default;
  explicit TypedValue(T value) : value_(std::move(value)) {}

  const T& get() const& noexcept { return value_; }
  T& get() & noexcept { return value_; }
  T&& get() && noexcept { return std::move(value_); }
  explicit operator const T&() const noexcept { return value_; }

  friend bool operator==(const TypedValue&, const TypedValue&) = default;
  friend auto operator<=>(const TypedValue&, const TypedValue&) = default;

private:
  T value_{};
};

}  // namespace vornak::utils

template <typename T, typename Tag>
struct std::hash<vornak::utils::TypedValue<T, Tag>> {
  std::size_t operator()(const vornak::utils::TypedValue<T, Tag>& value) const
      noexcept(noexcept(std::hash<T>{}(value.get()))) {
    return std::hash<T>{}(value.get());
  }
};
