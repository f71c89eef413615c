#include <gtest/gtest.h>

#include "utils/interval_timer.hpp"

namespace vornak::utils {
namespace {

using namespace std::chrono_literals;
using Clock = TimeTracker::Clock;

// Refreshes the tracker until the clock has visibly moved past `after`.
void refreshPast(TimeTracker& tracker, Clock::time_point after) {
  do {
    tracker.updateTime();
  } while (tracker.lastUpdateTime() <= after);
}

TEST(IntervalTimer, default_timer_expires_once_the_tracker_reads_a_later_time) {
  IntervalTimer timer;
  EXPECT_FALSE(timer.expired());
  const auto first = timer.lastUpdateTime();
  do {
    timer.updateTime();
  } while (timer.lastUpdateTime() <= first);
  EXPECT_TRUE(timer.expired());
}

TEST(IntervalTimer, tracker_time_equal_to_the_expiry_point_is_not_expired) {
  auto tracker = TimeTracker::makeShared();
  IntervalTimer timer(*tracker, 0ns);
  EXPECT_FALSE(timer.expired());
  refreshPast(*tracker, tracker->lastUpdateTime());
  EXPECT_TRUE(timer.expired());
}

TEST(IntervalTimer, a_stopped_timer_repeats_its_last_answer_until_restarted) {
  auto tracker = TimeTracker::makeShared();
  IntervalTimer early(*tracker, 0ns);
  early.stop();
  refreshPast(*tracker, tracker->lastUpdateTime());
  EXPECT_TRUE(early.stopped());
  EXPECT_FALSE(early.expired());
  EXPECT_FALSE(early.expiredAfterUpdate());
  early.restart();
  EXPECT_FALSE(early.stopped());
  refreshPast(*tracker, tracker->lastUpdateTime());
  EXPECT_TRUE(early.expired());

  IntervalTimer late(*tracker, 0ns);
  refreshPast(*tracker, tracker->lastUpdateTime());
  EXPECT_TRUE(late.expired());
  late.stop();
  late.updateExpiryPoint();
  EXPECT_TRUE(late.expired());
}

TEST(IntervalTimer, call_divider_reads_the_clock_every_divider_plus_one_calls_from_restart) {
  auto tracker = TimeTracker::makeShared();
  IntervalTimer timer(*tracker, 1h, 50);
  for (int call = 0; call < 10; ++call) {
    timer.expiredAfterUpdate();
  }
  timer.restart();
  const auto reading = tracker->lastUpdateTime();
  for (int call = 1; call <= 50; ++call) {
    while (Clock::now() <= reading) {
    }
    timer.expiredAfterUpdate();
    ASSERT_EQ(tracker->lastUpdateTime(), reading) << "call " << call;
  }
  timer.expiredAfterUpdate();
  EXPECT_GT(tracker->lastUpdateTime(), reading);
}

TEST(IntervalTimer, restart_rearms_from_the_last_reading_without_reading_the_clock) {
  auto tracker = TimeTracker::makeShared();
  IntervalTimer timer(*tracker, 1ns);
  const auto reading = tracker->lastUpdateTime();
  while (Clock::now() <= reading + 1ns) {
  }
  timer.restart();
  EXPECT_EQ(tracker->lastUpdateTime(), reading);
  EXPECT_FALSE(timer.expired());
  tracker->updateTime();
  EXPECT_TRUE(timer.expired());
  timer.updateExpiryPoint();
  EXPECT_FALSE(timer.expired());
}

TEST(IntervalTimer, timers_on_one_tracker_see_each_others_readings) {
  auto tracker = TimeTracker::makeShared();
  IntervalTimer a(*tracker, 0ns);
  IntervalTimer copy = a;
  refreshPast(*tracker, tracker->lastUpdateTime());
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(copy.expired());
}

TEST(IntervalTimer, tracker_outside_a_shared_pointer_is_refused) {
  TimeTracker onStack;
  EXPECT_THROW(IntervalTimer(onStack, 1s), std::bad_weak_ptr);
}

TEST(IntervalTimer, stand_alone_timer_expires_only_after_its_interval) {
  auto shortTimer = makeStandAloneIntervalTimer(std::chrono::nanoseconds(0));
  auto longTimer = makeStandAloneIntervalTimer(std::chrono::milliseconds(3600000));
  const auto start = shortTimer.lastUpdateTime();
  while (Clock::now() <= start) {
  }
  EXPECT_TRUE(shortTimer.expiredAfterUpdate());
  EXPECT_FALSE(longTimer.expiredAfterUpdate());
}

}  // namespace
}  // namespace vornak::utils
