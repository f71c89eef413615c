#pragma once

#include <chrono>
#include <thread>

namespace vornak::test {

// Polls a condition that another thread makes true, once per `every` for up to `wait`; false if
// it never held. A condition that reads a module's results is polled less often, so that the
// polling does not crowd the module's own thread.
template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds wait = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace vornak::test
