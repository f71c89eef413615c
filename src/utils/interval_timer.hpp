#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "utils/shared_maker.hpp"

namespace vornak::utils {

// The last moment its owner read the clock, shared by any number of interval timers so that a
// polling loop reads the clock once per pass and every timer compares against that reading.
class TimeTracker : public std::enable_shared_from_this<TimeTracker>,
                    public SharedMaker<TimeTracker> {
public:
  using Clock = std::chrono::steady_clock;

  TimeTracker() : lastUpdate_(Clock::now()) {}

  void updateTime() { lastUpdate_ = Clock::now(); }
  Clock::time_point lastUpdateTime() const { return lastUpdate_; }

private:
  Clock::time_point lastUpdate_;
};

// A time-out for polling loops. It never reads the clock to answer `expired`: it compares its
// expiry point with the tracker's last reading. `expiredAfterUpdate` refreshes that reading only
// every (callDivider + 1)-th call, which bounds clock reads in tight loops. A stopped timer
// repeats its last answer. Copies share the tracker.
class IntervalTimer {
public:
  using Clock = TimeTracker::Clock;

  // Interval 0 over a tracker of its own: expired as soon as the tracker reads a later time.
  IntervalTimer();
  // Throws std::bad_weak_ptr when `tracker` is not owned by a std::shared_ptr.
  IntervalTimer(TimeTracker& tracker, Clock::duration interval, uint64_t callDivider = 0);

  bool expired() const;
  bool expiredAfterUpdate();

  void updateTime() { tracker_->updateTime(); }
  void updateExpiryPoint() { expiryPoint_ = tracker_->lastUpdateTime() + interval_; }
  // Re-arms from the tracker's last reading without reading the clock.
  void restart();
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  Clock::time_point lastUpdateTime() const { return tracker_->lastUpdateTime(); }

private:
  std::shared_ptr<TimeTracker> tracker_;
  Clock::duration interval_{0};
  Clock::time_point expiryPoint_;
  uint64_t callDivider_ = 0;
  uint64_t callCount_ = 0;
  bool stopped_ = false;
  mutable bool lastAnswer_ = false;
};

// A timer over a tracker of its own, read now: it expires once a refresh is past now + interval.
template <typename Duration>
IntervalTimer makeStandAloneIntervalTimer(Duration interval) {
  auto tracker = TimeTracker::makeShared();
  return IntervalTimer(*tracker, interval);
}

}  // namespace vornak::utils
