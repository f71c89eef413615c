#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vornak::threading {

// A recursive mutex that hands itself over in the order its threads asked for it. A plain
// mutex lets the thread that releases it take it again at once, before a waiting thread has
// woken, so a thread calling in a loop can keep another out for as long as it loops. Here
// every first lock draws a ticket, and the unlock that ends a hold serves the next ticket.
// Meets the standard's Lockable requirements; the thread that holds it may lock it again.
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
    turn_.wait(guard, [&] { return serving_ == ticket; });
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
    if (nextTicket_ != serving_) {
      // Each waiter checks its own ticket; only the one served goes on.
      turn_.notify_all();
    }
  }

  // Threads queued for it, not counting the holder.
  unsigned waiting() {
    std::lock_guard guard(mutex_);
    return static_cast<unsigned>(nextTicket_ - serving_ - (depth_ != 0 ? 1 : 0));
  }

private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

}  // namespace vornak::threading
