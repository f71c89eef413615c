#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/Exception.hpp"

namespace vornak::threading {

// Raised out of a wait whose caller asked it to end (a front end that took an interrupt from
// its user). The state the wait was in is left as a later call of the same kind expects it.
class WaitStopped : public Exception {
public:
  explicit WaitStopped(const std::string& message = "The wait was stopped by its caller.") : Exception(message) {}
};

// How often a wait that may last asks whether to go on: a caller that stops it is answered
// within this time.
inline constexpr std::chrono::milliseconds stopCheckInterval{50};

// Installs `shouldStop` for the waits of the calling thread until the end of the scope; the
// previous check comes back then. Waits of other threads do not see it.
class ScopedStopCheck {
public:
  struct BesidesCurrent {};

  explicit ScopedStopCheck(std::function<bool()> shouldStop);
  // Installs `shouldStop` besides the check installed now, if any: the waits stop when either
  // says so.
  ScopedStopCheck(BesidesCurrent, std::function<bool()> shouldStop);
  ScopedStopCheck(const ScopedStopCheck&) = delete;
  ScopedStopCheck& operator=(const ScopedStopCheck&) = delete;
  ~ScopedStopCheck();

private:
  std::function<bool()> check_;
  const std::function<bool()>* previous_;
};

// True when the calling thread has a stop check installed: its waits must come back to ask it.
bool hasStopCheck() noexcept;
// Asks the calling thread's check; throws WaitStopped when it says stop. Without a check it
// does nothing.
void checkStop();

// The time a wait may block before it asks again: up to `deadline`, at most the check interval
// when a check is installed.
std::chrono::steady_clock::time_point nextStopCheck(std::chrono::steady_clock::time_point deadline) noexcept;

// `condition.wait_until(lock, deadline, ready)` that asks the stop check between slices.
template <class Lock, class Ready>
bool waitUntilStoppable(std::condition_variable& condition, Lock& lock,
                        std::chrono::steady_clock::time_point deadline, Ready ready) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    condition.wait_until(lock, nextStopCheck(deadline), ready);
    if (!ready()) {
      // The check may take locks of its own: it runs without the wait's lock.
      lock.unlock();
      try {
        checkStop();
      } catch (...) {
        lock.lock();
        throw;
      }
      lock.lock();
    }
  }
  return true;
}

// Sleeps `duration`, asking the stop check between slices.
void sleepStoppable(std::chrono::steady_clock::duration duration);

}  // namespace vornak::threading
