#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "utils/float_compare.hpp"
#include "utils/text/format_time.hpp"
#include "utils/steady_sleep.hpp"
#include "utils/test_files.hpp"
#include "utils/timestamp.hpp"

namespace vornak::utils {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(FloatCompare, float_equal_is_exact_ieee_equality) {
  EXPECT_FALSE(floatEqual(nan, nan));
  EXPECT_FALSE(floatEqual(std::numeric_limits<float>::quiet_NaN(), 0.0f));
  EXPECT_TRUE(floatEqual(0.0, -0.0));
  EXPECT_FALSE(floatEqual(1.0, std::nextafter(1.0, 2.0)));
}

TEST(FloatCompare, almost_equal_allows_one_epsilon_of_relative_difference) {
  struct Case {
    double a, b;
    bool equal;
  };
  const Case cases[] = {
      {1.0, 1.0, true},
      {1.0, 1.0 + std::ldexp(1.0, -52), true},
      {1.0, 1.0 + std::ldexp(1.0, -51), false},
      {1.0e300, 1.0e300 * (1 + std::ldexp(1.0, -52)), true},
      {0.0, -0.0, true},
      {0.0, 1e-310, true},
      {-1e-310, 1e-310, false},
      {0.0, 1e-300, false},
      {inf, inf, true},
      {-inf, -inf, true},
      {inf, -inf, false},
      {inf, std::numeric_limits<double>::max(), false},
      {std::numeric_limits<double>::max(), inf, false},
      {nan, nan, false},
      {nan, 1.0, false},
      {1.0, -1.0, false},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(almostEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(Timestamp, casts_truncate_toward_zero_and_reject_sums_beyond_two_to_the_sixty) {
  EXPECT_EQ(castDoubleTimestampReferenced(1.9, 10), 11u);
  EXPECT_EQ(castDoubleTimestampReferenced(-1.9, 10), 9u);
  EXPECT_EQ(castDoubleTimestampReferenced(-20.0, 5), 0u);
  EXPECT_EQ(castDoubleTimestampReferenced(0.0, (uint64_t{1} << 60) - 1), (uint64_t{1} << 60) - 1);
  EXPECT_EQ(castDoubleTimestampReferenced(0.0, uint64_t{1} << 60), 0u);
  EXPECT_EQ(castDoubleTimestampReferenced(nan, 5), 0u);
  EXPECT_EQ(castDoubleTimestampReferenced(1e300, 5), 0u);
  EXPECT_EQ(castDoubleTimestamp(-2.7), static_cast<uint64_t>(-2));
  EXPECT_EQ(deltaTimestamp(5, 3), std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(deltaTimestamp(3, 5), 2u);
}

// Bounded by the same clock read around it: std::time reads a coarser clock that can lag a
// second boundary by a tick.
TEST(Timestamp, whole_seconds_of_the_system_clock) {
  const auto seconds = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  const uint64_t before = seconds();
  const uint64_t now = timestamp();
  EXPECT_GE(now, before);
  EXPECT_LE(now, seconds());
}

TEST(SteadySleep, zero_and_negative_durations_return) {
  steadySleep(std::chrono::milliseconds(0));
  steadySleep(std::chrono::milliseconds(-5));
  steadySleep(std::chrono::milliseconds(1));
  [[maybe_unused]] EnableHighResolutionTimer highResolution;
}

TEST(FormatTime, seconds_and_time_points_in_file_name_and_display_forms) {
  EXPECT_EQ(formatTime(0, true, false), "19700101_000000");
  EXPECT_EQ(formatTime(0, false, false), "1970/01/01 00:00:00");
  EXPECT_EQ(formatTime(86400 + 3661, false, false), "1970/01/02 01:01:01");
  const boost::posix_time::ptime t(boost::gregorian::date(2024, 1, 2),
                                   boost::posix_time::time_duration(3, 4, 5) +
                                       boost::posix_time::microseconds(6));
  EXPECT_EQ(formatTime(t, "%Y-%m-%d %H:%M.%S.%f"), "2024-01-02 03:04.05.000006");
  EXPECT_EQ(formatTime(t, std::string("%H%M")), "0304");
  EXPECT_EQ(formatTime(t, true), "20240102_030405");
  EXPECT_EQ(formatTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time), true),
            "not-a-date-time");
}

TEST(FormatTime, local_form_follows_the_time_zone_and_refuses_times_before_1970) {
  {
    test::ScopedEnv zone("TZ", "UTC-2");
    ::tzset();
    EXPECT_EQ(formatTime(0, true, true), "19700101_020000");
    EXPECT_THROW(formatTime(-86400, true, true), std::out_of_range);
  }
  ::tzset();
}

}  // namespace
}  // namespace vornak::utils
