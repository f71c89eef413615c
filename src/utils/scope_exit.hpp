#pragma once

#include <functional>
#include <utility>

namespace vornak::utils {

// Runs its action when it ends. Never throws: an exception of the action is logged at debug
// severity ("ScopeExit dtor") and dropped. A moved-from guard runs nothing.
class ScopeExit {
public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ScopeExit(ScopeExit&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;
  ~ScopeExit();

private:
  std::function<void()> action_;
};

}  // namespace vornak::utils
