#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "modules/sweeper/event_statistics.hpp"
#include "sweeper_events.hpp"

namespace vornak {
namespace {

using detail::BasicEventStatistics;
using test::demodSample;
using test::makeEvent;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t demodType = 3;

std::vector<QVDemodSample> stampsOf(const std::vector<std::uint64_t>& stamps) {
  std::vector<QVDemodSample> samples;
  for (auto stamp : stamps) {
    samples.push_back(demodSample(stamp, 1.0, 2.0));
  }
  return samples;
}

TEST(PointStatistics, a_point_takes_the_samples_after_its_threshold_up_to_its_count) {
  struct Case {
    std::uint64_t count;
    bool complete;
    std::size_t taken;
    std::uint64_t nextIndex;
    std::uint64_t lastStamp;
  };
  const auto event = makeEvent(demodType, stampsOf({90, 110, 120, 130, 140}));
  for (const auto& c : {Case{3, true, 3, 4, 130}, Case{10, false, 4, 0, 140}}) {
    BasicEventStatistics<CoreDemodSample> statistics(true, 0, 0, false);
    EXPECT_EQ(statistics.process(*event, 100, c.count), c.complete) << c.count;
    EXPECT_EQ(statistics.size(), c.taken) << c.count;
    EXPECT_EQ(statistics.nextProcessingIndex(), c.nextIndex) << c.count;
    EXPECT_EQ(statistics.lastTimestamp(), c.lastStamp) << c.count;
  }
}

TEST(PointStatistics, the_next_point_continues_in_the_same_event_after_its_own_threshold) {
  const auto event = makeEvent(demodType, stampsOf({90, 110, 120, 130, 140, 150}));
  BasicEventStatistics<CoreDemodSample> statistics(true, 0, 0, false);
  ASSERT_TRUE(statistics.process(*event, 100, 2));
  statistics.reset();
  statistics.setNextProcessingIndex(0);
  EXPECT_FALSE(statistics.process(*event, 125, 5));
  EXPECT_EQ(statistics.size(), 3u);  // 130, 140, 150
}

TEST(PointStatistics, records_before_the_threshold_only_move_the_time_to_the_first_left) {
  const auto event = makeEvent(demodType, stampsOf({10, 20, 30}));
  BasicEventStatistics<CoreDemodSample> statistics(true, 0, 0, false);
  statistics.setNextProcessingIndex(1);
  EXPECT_FALSE(statistics.process(*event, 100, 3));
  EXPECT_EQ(statistics.size(), 0u);
  EXPECT_EQ(statistics.lastTimestamp(), 20u);
}

TEST(PointStatistics, a_nan_sample_is_not_counted_but_a_demodulator_sample_still_moves_the_time) {
  auto samples = stampsOf({110, 120, 130});
  samples[2].x = nan;
  BasicEventStatistics<CoreDemodSample> demod(true, 0, 0, false);
  EXPECT_FALSE(demod.process(*makeEvent(demodType, samples), 100, 3));
  EXPECT_EQ(demod.size(), 2u);
  EXPECT_EQ(demod.lastTimestamp(), 130u);

  const std::vector<QVDoubleDataTS> doubles{{110, 1.0}, {120, 2.0}, {130, nan}};
  BasicEventStatistics<double> plain(true, 0, 0, false);
  EXPECT_FALSE(plain.process(*makeEvent(32, doubles), 100, 3));
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain.lastTimestamp(), 120u);
}

TEST(PointStatistics, values_without_time_stamps_count_once_the_lent_time_has_passed_the_threshold) {
  const std::vector<double> values{1.0, nan, 3.0};
  BasicEventStatistics<double> statistics(false, 0, 0, false);
  statistics.setLastTimestamp(50);
  EXPECT_FALSE(statistics.process(*makeEvent(1, values), 100, 5));
  EXPECT_EQ(statistics.size(), 0u);
  statistics.setLastTimestamp(150);
  statistics.setNextProcessingIndex(0);
  EXPECT_FALSE(statistics.process(*makeEvent(1, values), 100, 5));
  EXPECT_EQ(statistics.size(), 2u);
}

TEST(PointStatistics, scope_and_vector_entries_never_complete_a_point) {
  const auto event = makeEvent(demodType, stampsOf({110, 120}));
  BasicEventStatistics<CoreScopeWave> scope(true, 0, 0, false);
  BasicEventStatistics<CoreVectorData> vector(true, 0, 0, false);
  EXPECT_FALSE(scope.process(*event, 0, 0));
  EXPECT_FALSE(vector.process(*event, 0, 0));
  EXPECT_EQ(scope.size(), 0u);
}

TEST(PointStatistics, means_and_spreads_equal_the_sample_statistics_of_the_values_taken) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.25, 1e-3);
  std::vector<QVDemodSample> samples;
  std::vector<double> xs;
  for (std::uint64_t t = 1; t <= 500; ++t) {
    samples.push_back(demodSample(t, noise(random), noise(random)));
    if (t > 100) {
      xs.push_back(samples.back().x);
    }
  }
  BasicEventStatistics<CoreDemodSample> statistics(true, 0, 0, false);
  statistics.process(*makeEvent(demodType, samples), 100, 1000);
  const auto& demod = std::get<detail::DemodStatistics>(statistics.statistics());
  const double mean = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
  double squares = 0.0;
  for (double x : xs) {
    squares += (x - mean) * (x - mean);
  }
  EXPECT_NEAR(demod.x().mean(), mean, 1e-15);
  EXPECT_NEAR(demod.x().rms(), std::sqrt(squares / static_cast<double>(xs.size() - 1)), 1e-12);
}

TEST(PointStatistics, reset_gives_an_empty_accumulator_of_the_entry_kind) {
  const auto event = makeEvent(demodType, stampsOf({110, 120}));
  BasicEventStatistics<CoreDemodSample> demod(true, 2, 3, true);
  demod.process(*event, 100, 5);
  demod.setNextSweepIndex(4);
  demod.reset();
  EXPECT_EQ(demod.size(), 0u);
  EXPECT_TRUE(std::holds_alternative<detail::DemodStatistics>(demod.statistics()));
  EXPECT_EQ(demod.nextSweepIndex(), 4u);
  EXPECT_EQ(demod.deviceIndex(), 2u);
  EXPECT_EQ(demod.demodIndex(), 3u);
  BasicEventStatistics<double> plain(true, 0, 0, false);
  EXPECT_TRUE(std::holds_alternative<Statistics>(plain.statistics()));
}

}  // namespace
}  // namespace vornak
