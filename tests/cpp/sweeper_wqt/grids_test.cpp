#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "modules/sweeper/wqt/sweep_grids.hpp"
#include "modules/sweeper/wqt/wqtli_band.hpp"
#include "support/message_of.hpp"

namespace vornak::detail {
namespace {

using Grid = std::vector<double>;

void expectGridNear(const Grid& expected, const Grid& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(expected[i], actual[i], std::abs(expected[i]) * 1e-12) << "point " << i;
  }
}

TEST(SweepGrid, generated_grids_hit_their_points) {
  struct Case {
    const char* name;
    Grid grid;
    Grid expected;
  };
  const Case cases[] = {
      {"linear 1..5", makeLinearGrid(1, 5, 5), {1, 2, 3, 4, 5}},
      {"linear descending", makeLinearGrid(5, 1, 3), {5, 3, 1}},
      {"linear through zero", makeLinearGrid(-1, 1, 3), {-1, 0, 1}},
      {"log 1..1000", makeLogarithmicGrid(1, 1000, 4), {1, 10, 100, 1000}},
      // The start is floored at 1e-15, the stop at 1e-12: the two floors differ on purpose.
      {"log 0..100", makeLogarithmicGrid(0, 100, 3), {1e-15, std::pow(10.0, -6.5), 100}},
      {"log 0..0", makeLogarithmicGrid(0, 0, 2), {1e-15, 1e-12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGridNear(c.expected, c.grid);
  }
  EXPECT_NEAR(3.1623e-07, makeLogarithmicGrid(0, 100, 3)[1], 1e-11);
}

TEST(SweepGrid, reorderings_follow_their_scan) {
  struct Case {
    const char* name;
    Grid grid;
    Grid expected;
  };
  const Case cases[] = {
      {"binary of 0..4", makeBinaryGrid({0, 1, 2, 3, 4}), {0, 4, 2, 1, 3}},
      {"binary of 0..5", makeBinaryGrid({0, 1, 2, 3, 4, 5}), {0, 5, 2, 1, 3, 4}},
      {"binary of 0..8", makeBinaryGrid({0, 1, 2, 3, 4, 5, 6, 7, 8}), {0, 8, 4, 2, 6, 1, 3, 5, 7}},
      {"binary of two points", makeBinaryGrid({7, 3}), {7, 3}},
      {"binary of three points", makeBinaryGrid({1, 2, 3}), {1, 3, 2}},
      {"bidirectional 1,2,3", makeBidirectionalGrid({1, 2, 3}), {1, 2, 3, 2, 1}},
      {"bidirectional one point", makeBidirectionalGrid({4}), {4}},
      {"bidirectional empty", makeBidirectionalGrid({}), {}},
      {"reverse", makeReverseGrid({1, 2, 3}), {3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.grid);
  }
}

TEST(SweepGrid, binary_order_visits_every_point_once) {
  Grid points;
  for (int i = 0; i < 37; ++i) {
    points.push_back(i);
  }
  auto binary = makeBinaryGrid(points);
  std::sort(binary.begin(), binary.end());
  EXPECT_EQ(points, binary);
}

TEST(SweepGrid, refuses_too_few_points_and_negative_logarithmic_values) {
  const std::string tooFew = "At least two samples must be recorded in a sweep.";
  const std::string negative = "For negative grid values only linear sweeps are supported.";
  EXPECT_EQ(tooFew, test::messageOf<QVAPIException>([] { makeLinearGrid(1, 5, 1); }));
  EXPECT_EQ(tooFew, test::messageOf<QVAPIException>([] { makeLinearGrid(1, 5, 0); }));
  EXPECT_EQ(tooFew, test::messageOf<QVAPIException>([] { makeLogarithmicGrid(1, 5, 1); }));
  EXPECT_EQ(tooFew, test::messageOf<QVAPIException>([] { makeLogarithmicGrid(-1, 5, 1); }));
  EXPECT_EQ(negative, test::messageOf<QVAPIException>([] { makeLogarithmicGrid(-1, 100, 3); }));
  EXPECT_EQ(negative, test::messageOf<QVAPIException>([] { makeLogarithmicGrid(1, -100, 3); }));
  EXPECT_EQ("no exception", test::messageOf<QVAPIException>([] { makeLinearGrid(-1, 100, 3); }));
}

TEST(WqtliBands, the_table_is_contiguous_and_ends_above_8_5_GHz) {
  const auto& bands = getWqtliBands();
  ASSERT_EQ(75U, bands.size());
  EXPECT_EQ(0.0, bands.front().lowerLimit);
  EXPECT_EQ(0.0, bands.front().centerFrequency);
  for (std::size_t k = 1; k < bands.size(); ++k) {
    EXPECT_EQ(bands[k - 1].upperLimit, bands[k].lowerLimit) << "band " << k;
    EXPECT_LT(bands[k].lowerLimit, bands[k].upperLimit) << "band " << k;
  }
  EXPECT_EQ(8500000000.001, bands.back().upperLimit);
  EXPECT_EQ(&bands, &getWqtliBands());
}

TEST(WqtliBands, a_frequency_belongs_to_the_first_band_reaching_it) {
  struct Case {
    const char* name;
    double frequency;
    std::size_t band;
    double centre;
  };
  const Case cases[] = {
      {"800 MHz", 800e6, 0, 0.0},
      {"800 MHz + 1 Hz", 800e6 + 1, 1, 1e9},
      {"990 MHz", 990e6, 1, 1e9},
      {"1 GHz", 1e9, 2, 1.1e9},
      {"2.2 GHz", 2.2e9, 14, 2.3e9},
      {"2.2 GHz + 1 Hz", 2.2e9 + 1, 15, 2.1e9},
      {"5 GHz, an upper limit", 5e9, 42, 4.8e9},
      {"8.5 GHz", 8.5e9, 74, 8e9},
  };
  const auto& bands = getWqtliBands();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.centre, bands.at(c.band).centerFrequency);
    const auto split = splitToAbsoluteAndRelative({c.frequency}, bands);
    ASSERT_EQ(1U, split.size());
    EXPECT_EQ(c.centre, split[0].absolute);
    EXPECT_EQ(c.frequency - c.centre, split[0].relative);
    EXPECT_LE(bands[c.band].lowerLimit, c.frequency);
    EXPECT_GE(bands[c.band].upperLimit, c.frequency);
  }
}

// The settings of a step as text, "path=value" joined by ", ", integers without a decimal point.
std::string describe(const GridStep& step) {
  std::string text;
  for (const auto& [path, value] : step) {
    if (!text.empty()) {
      text += ", ";
    }
    text += path.toString() + "=";
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      text += std::to_string(*integer);
    } else {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", std::get<double>(value));
      text += buffer;
      text += "d";
    }
  }
  return text;
}

std::vector<std::string> describe(const SweeperGridSequence& sequence) {
  std::vector<std::string> steps;
  for (const auto& step : sequence) {
    steps.push_back(describe(step));
  }
  return steps;
}

TEST(GridSequence, an_ordinary_node_gets_one_setting_per_point_whatever_its_spelling) {
  const std::vector<std::string> expected{"oscs/0/freq=1000d", "oscs/0/freq=2000d"};
  for (const char* node : {"oscs/0/freq", "/oscs/0/freq", "/dev1234/oscs/0/freq", "/DEV1234/oscs/0/freq/",
                           "oscs/0/freq/"}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(expected, describe(makeSweeperGridSequence({1000, 2000}, node, getWqtliBands())));
  }
}

TEST(GridSequence, multiband_steps_switch_paths_and_centre_only_where_they_change) {
  // Baseband, an RF band twice, a second RF band, back to baseband.
  const auto sequence = describe(
      makeSweeperGridSequence({1e6, 1.5e9, 1.52e9, 3.05e9, 2e6}, "multiband/sigins/0/oscs/1", getWqtliBands()));
  const std::vector<std::string> expected{
      "sigouts/0/rfpath=0, sigins/0/rfpath=0, oscs/1/freq=1000000d",
      "sigouts/0/rfpath=1, sigins/0/rfpath=1, synthesizers/0/centerfreq=1600000000d, oscs/1/freq=-100000000d",
      "oscs/1/freq=-80000000d",
      "synthesizers/0/centerfreq=2900000000d, oscs/1/freq=150000000d",
      "sigouts/0/rfpath=0, sigins/0/rfpath=0, oscs/1/freq=2000000d",
  };
  EXPECT_EQ(expected, sequence);
}

TEST(GridSequence, a_multiband_sweep_starting_in_an_rf_band_switches_on_and_sets_the_centre_first) {
  const auto sequence = describe(makeSweeperGridSequence({2.25e9, 2.26e9}, "/dev8/multiband/sigins/1/oscs/0/",
                                                         getWqtliBands()));
  const std::vector<std::string> expected{
      "sigouts/1/rfpath=1, sigins/1/rfpath=1, synthesizers/1/centerfreq=2100000000d, oscs/0/freq=150000000d",
      "oscs/0/freq=160000000d",
  };
  EXPECT_EQ(expected, sequence);
}

TEST(GridSequence, a_multiband_point_above_the_last_band_is_refused) {
  EXPECT_EQ("Grid value above the highest frequency band.", test::messageOf<QVAPIException>([] {
              makeSweeperGridSequence({1e9, 8.6e9}, "multiband/sigins/0/oscs/0", getWqtliBands());
            }));
  // An ordinary node has no bands to leave.
  EXPECT_EQ(2U, makeSweeperGridSequence({1e9, 8.6e9}, "oscs/0/freq", getWqtliBands()).size());
}

TEST(GridSequence, only_the_exact_multiband_node_is_multiband) {
  for (const char* node : {"multiband/sigins/0/oscs/12", "Multiband/sigins/0/oscs/1", "multiband/sigins/0/oscs"}) {
    SCOPED_TRACE(node);
    EXPECT_FALSE(isSiginsOscsFrequencyPair(RelativePath(node)));
    const auto sequence = makeSweeperGridSequence({1e9, 2e9}, node, getWqtliBands());
    ASSERT_EQ(2U, sequence.size());
    EXPECT_EQ(1U, sequence[0].size());
  }
  EXPECT_TRUE(isSiginsOscsFrequencyPair(RelativePath("multiband/sigins/3/oscs/7")));
}

}  // namespace
}  // namespace vornak::detail
