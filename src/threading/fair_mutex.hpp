#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "threading/stop_check.hpp"

namespace vornak::threading {

// A recursive mutex that hands itself over in the order its threads asked for it. A plain
// mutex lets the thread that releases it take it again at once, before a waiting thread has
// woken, so a thread calling in a loop can keep another out for as long as it loops. Here
// every first lock draws a ticket, and the unlock that ends a hold serves the next ticket.
// Meets the standard's Lockable requirements; the thread that holds it may lock it again.
// Waiting for it is a wait like any other: with a stop check installed (threading/stop_check)
// lock() asks it between slices and throws WaitStopped, giving up its place in the queue.
class FairRecursiveMutex {
public:
  FairRecursiveMutex() = default;
  FairRecursiveMutex(const FairRecursiveMutex&) = delete;
  FairRecursiveMutex& operator=(const FairRecursiveMutex&) = delete;

  void lock() {
    std::unique_lock guard(mutex_);
    if (depth_ != 0 && owner_ == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
    const std::uint64_t ticket = nextTicket_++;
    const auto served = [&] { return serving_ == ticket; };
    if (!hasStopCheck()) {
      turn_.wait(guard, served);
    } else {
      while (!turn_.wait_for(guard, stopCheckInterval, served)) {
        // The check may take locks of its own (the interpreter's): asked without this one.
        guard.unlock();
        try {
          checkStop();
        } catch (...) {
          guard.lock();
          if (!served()) {
            abandoned_.push_back(ticket);
            throw;
          }
          // Served meanwhile: this thread holds it now, and hands it on.
          ++serving_;
          serveNext();
          throw;
        }
        guard.lock();
      }
    }
    owner_ = std::this_thread::get_id();
    depth_ = 1;
  }

  // Succeeds only when nobody holds or waits for it, so that it never jumps the queue.
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (depth_ != 0 && owner_ == std::this_thread::get_id()) {
      ++depth_;
      return true;
    }
    if (depth_ != 0 || nextTicket_ != serving_) {
      return false;
    }
    ++nextTicket_;
    owner_ = std::this_thread::get_id();
    depth_ = 1;
    return true;
  }

  void unlock() {
    std::lock_guard guard(mutex_);
    if (--depth_ != 0) {
      return;
    }
    owner_ = std::thread::id();
    ++serving_;
    serveNext();
  }

  // Threads queued for it, not counting the holder.
  unsigned waiting() {
    std::lock_guard guard(mutex_);
    return static_cast<unsigned>(nextTicket_ - serving_ - (depth_ != 0 ? 1 : 0) - abandoned_.size());
  }

private:
  // With `mutex_` held, when `serving_` has just moved on: skips the tickets of the waiters that
  // stopped waiting, and wakes the waiters.
  void serveNext() {
    for (auto found = abandoned_.begin(); found != abandoned_.end();) {
      if (*found == serving_) {
        ++serving_;
        abandoned_.erase(found);
        found = abandoned_.begin();
      } else {
        ++found;
      }
    }
    if (nextTicket_ != serving_) {
      // Each waiter checks its own ticket; only the one served goes on.
      turn_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::thread::id owner_;
  unsigned depth_ = 0;
  // Tickets drawn by waiters that stopped waiting before their turn; few at any time.
  std::vector<std::uint64_t> abandoned_;
};

}  // namespace vornak::threading
