#pragma once

#include <chrono>
#include <thread>

namespace vornak::test {

// Polls a condition that another thread makes true, every millisecond for up to `wait`;
// false if it never held.
template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vornak::test
