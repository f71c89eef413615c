#include "threading/fair_mutex.hpp"

#include "threading/stop_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak::threading {
namespace {

// Two threads take the lock in a loop until one of them has had it `rounds` times; returns how
// often each had it by then. The holder lets go only once the other thread is queued for the
// lock, so that every release is a moment where a fair lock must hand over and a plain one
// lets the releasing thread take it again.
std::array<unsigned, 2> sharesOfTwoLoopingThreads(unsigned rounds) {
  FairRecursiveMutex mutex;
  std::array<unsigned, 2> held{};
  std::atomic<bool> done{false};
  auto loop = [&](unsigned self) {
    while (!done.load()) {
      std::lock_guard lock(mutex);
      if (done.load()) {
        break;
      }
      if (++held[self] == rounds) {
        done = true;
      }
      while (!done.load() && mutex.waiting() == 0) {
        std::this_thread::yield();
      }
    }
  };
  std::thread first(loop, 0U);
  std::thread second(loop, 1U);
  first.join();
  second.join();
  return held;
}

TEST(FairRecursiveMutex, two_threads_looping_on_it_take_turns) {
  constexpr unsigned rounds = 2000;
  const auto held = sharesOfTwoLoopingThreads(rounds);
  // Strict turns: neither is ever more than one hold ahead.
  EXPECT_LE(std::max(held[0], held[1]) - std::min(held[0], held[1]), 1U) << held[0] << " / " << held[1];
}

TEST(FairRecursiveMutex, the_holder_may_lock_again_and_others_wait_for_the_last_unlock) {
  FairRecursiveMutex mutex;
  mutex.lock();
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());
  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    std::lock_guard lock(mutex);
    otherHasIt = true;
  });
  std::atomic<bool> refused{false};
  std::thread prober([&] { refused = !mutex.try_lock(); });
  prober.join();
  EXPECT_TRUE(refused);
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(otherHasIt.load());
  mutex.unlock();
  other.join();
  EXPECT_TRUE(otherHasIt.load());
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(FairRecursiveMutex, waiters_are_served_in_the_order_they_came) {
  FairRecursiveMutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  mutex.lock();
  for (int k = 0; k < 4; ++k) {
    waiters.emplace_back([&, k] {
      std::lock_guard lock(mutex);
      order.push_back(k);
    });
    // The next waiter starts only once this one has drawn its ticket.
    while (mutex.waiting() != static_cast<unsigned>(k + 1)) {
      std::this_thread::yield();
    }
  }
  mutex.unlock();
  for (auto& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Waiters between others stop waiting (their stop check says so): each gives up its place,
// and the waiters behind it are served in their order, the lock left free after them.
TEST(FairRecursiveMutex, a_waiter_whose_stop_check_stops_it_leaves_the_queue) {
  FairRecursiveMutex mutex;
  std::vector<int> order;
  std::atomic<int> stopped{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  mutex.lock();
  for (int k = 0; k < 5; ++k) {
    const bool stoppable = k % 2 == 1;
    waiters.emplace_back([&, k, stoppable] {
      ScopedStopCheck check([&, stoppable] { return stoppable && stop.load(); });
      try {
        std::lock_guard lock(mutex);
        order.push_back(k);
      } catch (const WaitStopped&) {
        ++stopped;
      }
    });
    while (mutex.waiting() != static_cast<unsigned>(k + 1)) {
      std::this_thread::yield();
    }
  }
  stop = true;
  while (stopped.load() != 2) {
    std::this_thread::yield();
  }
  EXPECT_EQ(mutex.waiting(), 3U);
  mutex.unlock();
  for (auto& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(mutex.waiting(), 0U);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// The last in the queue stops while the lock is held: the unlock leaves it free for anyone.
TEST(FairRecursiveMutex, a_stopped_last_waiter_leaves_the_lock_free) {
  FairRecursiveMutex mutex;
  mutex.lock();
  std::thread waiter([&] {
    ScopedStopCheck check([] { return true; });
    EXPECT_THROW(mutex.lock(), WaitStopped);
  });
  waiter.join();
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  std::thread other([&] {
    std::lock_guard lock(mutex);
  });
  other.join();
}

}  // namespace
}  // namespace vornak::threading
