#pragma once

#include <chrono>
#include <thread>

namespace vornak::test {

// Polls a condition that another thread makes true, for up to 10 s; false if it never held.
template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace vornak::test
