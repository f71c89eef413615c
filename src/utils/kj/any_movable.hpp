#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vornak {

// Owns at most one object of any movable type, for holders that need only keep it alive.
class AnyMovable {
public:
  AnyMovable() = default;

  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AnyMovable> &&
             std::is_move_constructible_v<std::remove_cvref_t<T>>)
  explicit AnyMovable(T&& object)
      : object_(std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(object))) {}

  AnyMovable(AnyMovable&&) noexcept = default;
  AnyMovable& operator=(AnyMovable&&) noexcept = default;
  AnyMovable(const AnyMovable&) = delete;
  AnyMovable& operator=(const AnyMovable&) = delete;

  bool empty() const { return object_ == nullptr; }

private:
  std::shared_ptr<void> object_;
};

}  // namespace vornak
