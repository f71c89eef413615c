/*
 * Lets a thread's blocking waits end early by asking a per-thread callback between short slices.
 * Scopes install the callback, wait loops take their next wake-up from nextStopCheck, and
 * checkStop turns a yes into WaitStopped.
 */
#include "threading/stop_check.hpp"

#include <algorithm>
#include <thread>

namespace vornak::threading {
namespace {

thread_local const std::function<bool()>* currentCheck = nullptr;

}  // namespace

ScopedStopCheck::ScopedStopCheck(std::function<bool()> shouldStop)
    : check_(std::move(shouldStop)), previous_(currentCheck) {
  currentCheck = &check_;
}

// The outer check is captured before the delegated constructor replaces it; read inside the
// lambda, currentCheck would be this very check and recurse without end.
ScopedStopCheck::ScopedStopCheck(BesidesCurrent, std::function<bool()> shouldStop)
    : ScopedStopCheck([current = currentCheck, shouldStop = std::move(shouldStop)] {
        return shouldStop() || (current != nullptr && (*current)());
      }) {}

ScopedStopCheck::~ScopedStopCheck() { currentCheck = previous_; }

bool hasStopCheck() noexcept { return currentCheck != nullptr; }

void checkStop() {
  if (currentCheck != nullptr && (*currentCheck)()) {
    QV_THROW(WaitStopped());
  }
}

std::chrono::steady_clock::time_point nextStopCheck(std::chrono::steady_clock::time_point deadline) noexcept {
  if (currentCheck == nullptr) {
    return deadline;
  }
  return std::min(deadline, std::chrono::steady_clock::now() + stopCheckInterval);
}

void sleepStoppable(std::chrono::steady_clock::duration duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    std::this_thread::sleep_until(nextStopCheck(deadline));
    // Tested before the check: with one installed, a 120 ms sleep asks it near 50 and 100 ms, then
    // returns at 120 without asking.
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    checkStop();
  }
}

}  // namespace vornak::threading
