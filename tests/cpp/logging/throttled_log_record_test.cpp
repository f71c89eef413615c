#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "logging/log_capture.hpp"
#include "logging/throttled_log_record.hpp"

namespace vornak::logging::detail {
namespace {

using namespace std::chrono_literals;
using Clock = TrackedMessage::Clock;

struct Ask {
  const char* text;
  std::chrono::nanoseconds at;
  std::chrono::seconds interval;
  bool fresh;
};

TEST(MessageTracker, lets_a_text_through_once_per_interval) {
  const std::vector<std::vector<Ask>> scenarios = {
      // Suppressed within the interval, also exactly at its end, let through after it.
      {{"a", 0s, 5s, true}, {"a", 1s, 5s, false}, {"a", 6s, 5s, true}},
      {{"a", 0s, 5s, true}, {"a", 5s, 5s, false}, {"a", 5s + 1ns, 5s, true}},
      // Suppressed messages do not extend the interval.
      {{"a", 0s, 5s, true}, {"a", 4s, 5s, false}, {"a", 5s + 1ns, 5s, true}},
      // Texts differing in one character are independent.
      {{"value 1", 0s, 5s, true}, {"value 2", 0s, 5s, true}, {"value 1", 1s, 5s, false}},
      // Interval 0 lets everything through except on the same clock value.
      {{"a", 0s, 0s, true}, {"a", 0s, 0s, false}, {"a", 1ns, 0s, true}},
      // A longer interval already stored keeps its time and interval.
      {{"a", 0s, 10s, true}, {"a", 7s, 5s, true}, {"a", 8s, 10s, false}, {"a", 10s + 1ns, 10s, true}},
  };
  const auto start = Clock::now();
  for (std::size_t s = 0; s < scenarios.size(); ++s) {
    MessageTracker tracker;
    for (const auto& ask : scenarios[s]) {
      EXPECT_EQ(tracker.isFresh(TrackedMessage(ask.text, ask.interval, start + ask.at)), ask.fresh)
          << "scenario " << s << ", '" << ask.text << "' at " << ask.at.count() << " ns";
    }
  }
}

TEST(MessageTracker, clear_forgets_every_text) {
  LoggerThrottle throttle(5s);
  EXPECT_TRUE(throttle.let("throttle clear test"));
  EXPECT_FALSE(throttle.let("throttle clear test"));
  LoggerThrottle(60s).clear();
  EXPECT_TRUE(throttle.let("throttle clear test"));
}

TEST(MessageTracker, of_threads_logging_one_text_at_once_exactly_one_gets_through) {
  LoggerThrottle::clear();
  std::atomic<int> letThrough{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (LoggerThrottle(5s).let("concurrent text")) {
        ++letThrough;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(letThrough, 1);
}

TEST(ThrottledLogRecord, same_text_from_two_places_gives_one_line_different_texts_two) {
  test::LoggerReset reset;
  test::ClogCapture console;
  ASSERT_TRUE(initLogs("x", "", false));
  for (int i = 0; i < 2; ++i) {
    ThrottledLogRecord(Severity::warning, 5s) << "frame counter broken at " << 7;
  }
  throttled(Severity::warning, 5s) << "frame counter broken at " << 7;
  throttled(Severity::warning, 5s) << "frame counter broken at " << 8;
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("[warning] frame counter broken at 7"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("[warning] frame counter broken at 8"));
}

}  // namespace
}  // namespace vornak::logging::detail
