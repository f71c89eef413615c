/*
 * Answers time-out queries from the tracker's last reading, so passing time alone does not expire
 * a timer: the reading must be refreshed first.
 */
#include "utils/interval_timer.hpp"

namespace vornak::utils {

IntervalTimer::IntervalTimer()
    : tracker_(TimeTracker::makeShared()), expiryPoint_(tracker_->lastUpdateTime()) {}

IntervalTimer::IntervalTimer(TimeTracker& tracker, Clock::duration interval, uint64_t callDivider)
    : tracker_(tracker.shared_from_this()), interval_(interval), callDivider_(callDivider) {
  updateExpiryPoint();
}

bool IntervalTimer::expired() const {
  if (stopped_) {
    return lastAnswer_;
  }
  // Strict: a reading equal to the expiry point has not expired.
  lastAnswer_ = expiryPoint_ < tracker_->lastUpdateTime();
  return lastAnswer_;
}

bool IntervalTimer::expiredAfterUpdate() {
  if (stopped_) {
    return lastAnswer_;
  }
  // With callDivider_ 2, two calls only count and the third reads the clock.
  if (callCount_ == callDivider_) {
    callCount_ = 0;
    tracker_->updateTime();
  } else {
    ++callCount_;
  }
  return expired();
}

void IntervalTimer::restart() {
  stopped_ = false;
  callCount_ = 0;
  updateExpiryPoint();
}

}  // namespace vornak::utils
