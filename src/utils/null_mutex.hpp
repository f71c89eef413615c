#pragma once

namespace vornak::utils::detail {

// For lock-parameterised templates whose instance is used from one thread only.
struct NullMutex {
  void lock() noexcept {}
  void unlock() noexcept {}
  bool try_lock() noexcept { return true; }
};

}  // namespace vornak::utils::detail
