#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vornak::threading {

enum class ChannelStatus { taken = 0, closed = 1, timedOut = 2 };

// A first-in, first-out hand-over between threads without a size limit. Closing wakes every
// waiter and makes the channel refuse further items for good.
template <class T>
class UnboundedChannel {
public:
  // False when the channel is closed; the item is then dropped.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return false;
      }
      queue_.push_back(std::move(item));
    }
    condition_.notify_one();
    return true;
  }

  // Waits for an item or for the channel to close.
  ChannelStatus pop(T& item) {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    return takeFront(item);
  }

  // Like pop, but gives up after `timeout` (at once for 0).
  ChannelStatus tryPopFor(T& item, std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool ready = condition_.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                             [this] { return closed_ || !queue_.empty(); });
    if (!ready) {
      return ChannelStatus::timedOut;
    }
    return takeFront(item);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }

  // Empties the channel and wakes all waiters, which then see it closed.
  void close() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      closed_ = true;
    }
    condition_.notify_all();
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

private:
  // The caller holds the lock and knows that the channel is closed or holds an item.
  ChannelStatus takeFront(T& item) {
    if (closed_) {
      return ChannelStatus::closed;
    }
    item = std::move(queue_.front());
    queue_.pop_front();
    return ChannelStatus::taken;
  }

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace vornak::threading
