#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace vornak::binmsg {

using Clock = std::chrono::steady_clock;

// One clock reading shared by all timers of a connection: timers compare against it, not
// against the clock, so a wait loop decides on one consistent time per round.
class TimeTracker {
public:
  TimeTracker() : time_(Clock::now()) {}
  void updateTime() noexcept { time_ = Clock::now(); }
  Clock::time_point time() const noexcept { return time_; }

private:
  Clock::time_point time_;
};

// Expires `interval` after its last restart, judged on the shared reading. With a divider N,
// `expiredAfterUpdate` refreshes the reading only every (N + 1)th call, keeping clock reads
// out of hot loops.
class IntervalTimer {
public:
  IntervalTimer(std::shared_ptr<TimeTracker> tracker, Clock::duration interval, uint32_t divider = 0)
      : tracker_(std::move(tracker)), interval_(interval), divider_(divider) {
    updateExpiryPoint();
  }

  void updateExpiryPoint() noexcept { expiry_ = tracker_->time() + interval_; }
  void restart() noexcept {
    stopped_ = false;
    calls_ = 0;
    updateExpiryPoint();
  }
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }
  bool expired() noexcept {
    if (!stopped_) {
      last_ = expiry_ < tracker_->time();
    }
    return last_;
  }
  bool expiredAfterUpdate() noexcept {
    if (!stopped_) {
      if (calls_ >= divider_) {
        tracker_->updateTime();
        calls_ = 0;
      } else {
        ++calls_;
      }
    }
    return expired();
  }
  void setTracker(std::shared_ptr<TimeTracker> tracker) noexcept { tracker_ = std::move(tracker); }

private:
  std::shared_ptr<TimeTracker> tracker_;
  Clock::duration interval_;
  uint32_t divider_;
  uint32_t calls_ = 0;
  Clock::time_point expiry_;
  bool stopped_ = false;
  bool last_ = false;
};

}  // namespace vornak::binmsg
