/*
 * Checks how the sweeper derives bandwidths, time constants and settling times, first with plain
 * functions and then against devices behind a session. `WqtSweeperParameters` is the shared state:
 * the masterminds publish demodulator properties and the settling time there, and in automatic
 * mode a new grid point index set there makes `DemodulatorsMastermind` write to the device. The
 * grid itself comes from `ConstWqtSweeperParameters`, so it has to be filled before the first
 * index is set. Tests that count requests clear the counter just before the step of interest.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/wqt/demodulator_frequencies.hpp"
#include "modules/sweeper/wqt/demodulators_mastermind.hpp"
#include "modules/sweeper/wqt/settling_time_mastermind.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "support/log_records.hpp"
#include "sweeper_wqt/wqt_device_fixture.hpp"

namespace vornak::detail {
namespace {

// Stands for a point that no neighbour restricts. It is a finite number, so it can be compared and
// passed to a minimum like any other limit.
constexpr double noLimit = std::numeric_limits<double>::max();

// Uses each value as both the oscillator and the demodulation frequency, as for a demodulator at
// harmonic 1 without a centre frequency.
std::vector<DemodulatorFrequencies> atDemodulationFrequencies(const std::vector<double>& frequencies) {
  std::vector<DemodulatorFrequencies> result;
  for (const double f : frequencies) {
    result.push_back({f, f});
  }
  return result;
}

TEST(BandwidthLimits, neighbouring_bands_share_each_gap) {
  struct Case {
    const char* name;
    std::vector<double> frequencies;
    std::vector<double> expected;
  };
  // In the first case the gaps are 10 and 20. The middle point gets half of its narrower gap, 5,
  // which leaves 10 - 5 = 5 for the first point and 20 - 5 = 15 for the last. Equal frequencies
  // form no gap: they share one limit, or have none if all points coincide.
  const Case cases[] = {
      {"1000, 1010, 1030", {1000, 1010, 1030}, {5, 5, 15}},
      {"1000, 1000, 1010", {1000, 1000, 1010}, {5, 5, 5}},
      {"descending", {1030, 1010, 1000}, {15, 5, 5}},
      {"a wide gap goes mostly to the far point", {0, 10, 100}, {5, 5, 85}},
      {"equal gaps", {0, 10, 20, 30}, {5, 5, 5, 5}},
      {"all equal", {7, 7, 7}, {noLimit, noLimit, noLimit}},
      {"one point", {1000}, {noLimit}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, getMaxNonOverlappingBandwidths(atDemodulationFrequencies(c.frequencies)));
  }
}

TEST(BandwidthLimits, the_bandwidths_at_the_ends_of_each_gap_fit_into_it) {
  const std::vector<double> frequencies{3, 100, 101, 250, 260, 900, 1000, 1003, 5000};
  const auto limits = getMaxNonOverlappingBandwidths(atDemodulationFrequencies(frequencies));
  for (std::size_t k = 0; k + 1 < frequencies.size(); ++k) {
    // The two bandwidths next to a gap must not add up to more than the gap. The 1e-9 allows for
    // rounding.
    EXPECT_LE(limits[k] + limits[k + 1], frequencies[k + 1] - frequencies[k] + 1e-9) << "gap " << k;
  }
  // Nobody gets less than half of its narrower gap.
  for (std::size_t k = 1; k + 1 < frequencies.size(); ++k) {
    const double narrower = std::min(frequencies[k] - frequencies[k - 1], frequencies[k + 1] - frequencies[k]);
    EXPECT_GE(limits[k], narrower / 2) << "point " << k;
  }
}

TEST(AutomaticBandwidth, ideal_time_constant_suppresses_the_oscillator) {
  // The results fit sqrt(10^(dB / (10 * order)) - 1) / (2 * pi * f). For 40 dB at order 1 that is
  // sqrt(9999) / 6283.19, about 15.9 ms; at order 4 it is sqrt(10 - 1) / 6283.19, about 0.48 ms.
  EXPECT_DOUBLE_EQ(0.015914698514578714, DemodulatorsMastermind::AutoModeImpl::idealTimeConstant(1000, 40, 1));
  EXPECT_DOUBLE_EQ(0.0004774648292756861, DemodulatorsMastermind::AutoModeImpl::idealTimeConstant(1000, 40, 4));
  // The sign of the frequency carries through, so the result for a negative frequency can't be
  // used as a time constant as it is.
  EXPECT_LT(DemodulatorsMastermind::AutoModeImpl::idealTimeConstant(-1000, 40, 1), 0.0);
}

TEST(SettlingTime, the_slowest_demodulator_decides_unless_the_minimum_is_longer) {
  WqtSweeperParameters mutables;
  std::vector<double> published;
  // The callback refers to `published`, which is declared first and therefore outlives the
  // subscription.
  ScopedSubscription subscription(mutables.subscribeToSettlingTime([&](double s) { published.push_back(s); }));
  SettlingTimeMastermind settling(mutables);
  EXPECT_EQ(0.0, mutables.settlingTime());

  settling.setMinSettlingTime(0.002);
  EXPECT_EQ(0.002, mutables.settlingTime());  // no demodulators: the minimum

  // exp(-5): a first-order filter needs 5 time constants, a fourth-order one more.
  const double inaccuracy = std::exp(-5.0);
  const double fourth = DemodulatorFilter(4).inaccuracy2tc(inaccuracy);
  ASSERT_NEAR(5.0, DemodulatorFilter(1).inaccuracy2tc(inaccuracy), 1e-9);
  // Makes sure that the fourth-order demodulator at 1 ms is the faster one, so the 0.05 s expected
  // below can come only from the other.
  ASSERT_LT(fourth * 0.001, 0.05);
  settling.setMaxSettlingInaccuracy(inaccuracy);
  // The values are time constant, bandwidth and order. The second demodulator needs 5 * 0.01 =
  // 0.05 s, which is longer than the first one's time and the minimum of 0.002 s.
  mutables.setDemodulatorsProperties({{{DeviceSerial(8), DemodulatorIndex(0)}, {0.001, 0.0, 4}},
                                      {{DeviceSerial(8), DemodulatorIndex(1)}, {0.01, 0.0, 1}}});
  EXPECT_NEAR(0.05, mutables.settlingTime(), 1e-12);
  EXPECT_NEAR(0.05, settling.maxSettlingTimeFromInaccuracy(), 1e-12);

  settling.setMinSettlingTime(0.25);
  EXPECT_EQ(0.25, mutables.settlingTime());
  // Once the minimum is gone the time falls back to 0.05 s, so the part due to the demodulators
  // was kept and not overwritten by the 0.25 s.
  settling.setMinSettlingTime(0.0);
  EXPECT_NEAR(0.05, mutables.settlingTime(), 1e-12);
  EXPECT_EQ(published.back(), mutables.settlingTime());
}

class BandwidthControl : public test::WqtDevices {
protected:
  BandwidthControl() : immutables(*session) {}

  // Sets the points and the sequence of settings made from them together, because both describe
  // the same sweep. It may be called after a mastermind was built on `immutables`, which sees the
  // new grid.
  void sweepOver(const std::vector<double>& points, const std::string& node = "oscs/0/freq") {
    immutables.gridPoints = points;
    immutables.gridSequence = makeSweeperGridSequence(points, node, getWqtliBands());
  }
  std::string demod(int k, const std::string& leaf) { return "/dev8/demods/" + std::to_string(k) + "/" + leaf; }

  ConstWqtSweeperParameters immutables;
  WqtSweeperParameters mutables;
};

TEST_F(BandwidthControl, demodulator_frequencies_follow_harmonic_oscillator_and_centre) {
  setInt("/dev10/demods/0/harmonic", 2);
  const DeviceType ytg("YTGLI", "");
  const DeviceType wqt("WQTLI", "");
  const auto frequencies = [&](const char* device, const DeviceType& type, const SweeperGridSequence& sequence) {
    std::vector<std::pair<double, double>> pairs;
    for (const auto& f : getDemodulatorFrequencies(DeviceSerial(std::string(device)), DemodulatorIndex(0), sequence,
                                                   type, *session)) {
      pairs.emplace_back(f.oscillatorFrequency, f.demodulationFrequency);
    }
    return pairs;
  };
  using Pairs = std::vector<std::pair<double, double>>;
  const auto grid = makeSweeperGridSequence({1e6, 2e6, 3e6}, "oscs/0/freq", getWqtliBands());
  // Harmonic 2 doubles the demodulation frequency of each point.
  EXPECT_EQ((Pairs{{1e6, 2e6}, {2e6, 4e6}, {3e6, 6e6}}), frequencies("dev10", ytg, grid));
  const auto other = makeSweeperGridSequence({1e6, 2e6, 3e6}, "oscs/1/freq", getWqtliBands());
  // Demodulator 0 runs on oscillator 0, so a sweep of oscillator 1 leaves it at the device's 1 MHz
  // at all three points.
  EXPECT_EQ((Pairs{{1e6, 2e6}, {1e6, 2e6}, {1e6, 2e6}}), frequencies("dev10", ytg, other));

  // A WQT lock-in's input 0 sits behind synthesizer 0 (1 GHz on the device).
  const SweeperGridSequence multiband{
      {{OscillatorFrequencyPath::make("0"), 5e6}},
      {{CenterFrequencyPath::make("0"), 2e9}, {OscillatorFrequencyPath::make("0"), 1e7}},
  };
  // The demodulation frequency is centre plus oscillator: 1 GHz read from the device + 5 MHz at
  // the first step, then 2 GHz from the sequence + 10 MHz.
  EXPECT_EQ((Pairs{{5e6, 1.005e9}, {1e7, 2.01e9}}), frequencies("dev8", wqt, multiband));
  // Input 2 has no synthesizer to read, but the sequence's settings of synthesizer 2 still count.
  setInt("/dev8/demods/0/adcselect", 2);
  clearRequests();
  const SweeperGridSequence third{{{OscillatorFrequencyPath::make("0"), 5e6}},
                                  {{CenterFrequencyPath::make("2"), 3e9}, {CenterFrequencyPath::make("0"), 2e9}}};
  // The first step has no centre frequency for input 2, so the oscillator's 5 MHz stands alone.
  // The second step sets no oscillator and keeps the 5 MHz, which gives 3 GHz + 5 MHz. The 2 GHz
  // of synthesizer 0 has no effect on this input.
  EXPECT_EQ((Pairs{{1e6 * 5, 5e6}, {5e6, 3.005e9}}), frequencies("dev8", wqt, third));
  EXPECT_EQ(0U, requestsFor("/dev8/synthesizers/2/centerfreq") + requestsFor("/dev8/synthesizers/0/centerfreq"));
}

TEST_F(BandwidthControl, fixed_mode_writes_order_and_time_constant_of_the_bandwidth) {
  // Both orders differ from the 4 requested below, so the check can't pass without a write.
  setInt(demod(0, "order"), 2);
  setInt(demod(1, "order"), 3);
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(1));
  mastermind.setOrder(4);
  mastermind.setBandwidth(100);
  mastermind.setMode(Bandwidth::fixed);

  const double tc = DemodulatorFilter(4).nebw2tc(100);
  for (int k : {0, 1}) {
    EXPECT_EQ(4, nodeInt(demod(k, "order")));
    EXPECT_DOUBLE_EQ(tc, nodeDouble(demod(k, "timeconstant")));
  }
  const auto& properties = mutables.demodulatorsProperties();
  ASSERT_EQ(2U, properties.size());
  for (const auto& [key, p] : properties) {
    // The published bandwidth is exactly the requested one, not a value computed back from the
    // time constant.
    EXPECT_EQ(100.0, p.bandwidth);
    EXPECT_DOUBLE_EQ(tc, p.timeConstant);
    EXPECT_EQ(4U, p.order);
  }
  // In fixed mode a new bandwidth reaches the device at once, without a new grid point.
  EXPECT_TRUE(mastermind.setBandwidth(50));
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).nebw2tc(50), nodeDouble(demod(1, "timeconstant")));
}

TEST_F(BandwidthControl, order_zero_keeps_the_device_order) {
  setInt(demod(0, "order"), 3);
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  clearRequests();
  // Neither order nor bandwidth was set here, so the defaults apply: the device keeps its order 3,
  // and the time constant follows from a bandwidth of 100.
  mastermind.setMode(Bandwidth::fixed);
  EXPECT_EQ(0U, setRequestsFor(demod(0, "order")));
  EXPECT_EQ(3U, mutables.demodulatorsProperties().begin()->second.order);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(3).nebw2tc(100), nodeDouble(demod(0, "timeconstant")));
}

TEST_F(BandwidthControl, manual_mode_reads_and_writes_nothing) {
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.setMode(Bandwidth::manual);
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(2));
  sweepOver({1000, 2000});
  clearRequests();
  // The setters return false in manual mode, and stepping through the grid causes no set request
  // either.
  EXPECT_FALSE(mastermind.setBandwidth(10));
  EXPECT_FALSE(mastermind.setOrder(2));
  mutables.setGridPointIndex(0);
  mutables.setGridPointIndex(1);
  EXPECT_EQ(0U, setRequests());
  // The properties are still published, from the device's own filter, since the settling time
  // depends on them.
  const auto& p = mutables.demodulatorsProperties().at({DeviceSerial(8), DemodulatorIndex(2)});
  EXPECT_EQ(0.001, p.timeConstant);
  EXPECT_EQ(4U, p.order);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).tc2nebw(0.001), p.bandwidth);
}

TEST_F(BandwidthControl, automatic_mode_suppresses_the_oscillator_and_writes_changes_only) {
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  EXPECT_TRUE(mastermind.setOmegaSupression(40));
  EXPECT_TRUE(mastermind.setOrder(1));
  // Allows neighbouring bands to overlap, so the distance between the points doesn't limit the
  // bandwidth and the suppression alone decides.
  EXPECT_TRUE(mastermind.setBandwidthOverlap(true));
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  // No mode is set in this test, so it also shows that automatic control is the default.
  sweepOver({1000, 1000, 2000});
  clearRequests();

  const std::string tcPath = demod(0, "timeconstant");
  mutables.setGridPointIndex(0);
  // The same number as for 1000 Hz, 40 dB and order 1 above. The suppression thus works with the
  // oscillator frequency, although this input sits behind a synthesizer.
  EXPECT_DOUBLE_EQ(0.015914698514578714, nodeDouble(tcPath));
  EXPECT_EQ(1, nodeInt(demod(0, "order")));
  mutables.setGridPointIndex(1);
  // The second point has the same frequency, so the count stays at 1. The third doubles the
  // frequency, which halves the time constant and causes the second write.
  EXPECT_EQ(1U, setRequestsFor(tcPath));
  mutables.setGridPointIndex(2);
  EXPECT_EQ(2U, setRequestsFor(tcPath));
  EXPECT_DOUBLE_EQ(0.015914698514578714 / 2, nodeDouble(tcPath));
  const auto& p = mutables.demodulatorsProperties().at({DeviceSerial(8), DemodulatorIndex(0)});
  EXPECT_DOUBLE_EQ(0.015914698514578714 / 2, p.timeConstant);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(1).tc2nebw(p.timeConstant), p.bandwidth);

  // A restart goes through point 0 again and writes everything anew.
  mutables.resetGridPointIndex();
  mutables.setGridPointIndex(0);
  EXPECT_EQ(3U, setRequestsFor(tcPath));
}

TEST_F(BandwidthControl, automatic_mode_keeps_within_device_limits_and_non_overlapping_bands) {
  test::LogRecords log;
  setDouble("/dev8/system/properties/mintimeconstant", 0.1);
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.setOrder(4);
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  sweepOver({1000, 1010});
  mutables.setGridPointIndex(0);
  // The filter for these points would need a time constant below 0.1 s, so the device's minimum is
  // used and a warning logged.
  EXPECT_EQ(0.1, nodeDouble(demod(0, "timeconstant")));
  EXPECT_EQ(1U, log.countContaining("require time constants that are not accessible to the device."));

  // After the reset the new minimum takes effect, so the device's limits are not kept from the
  // first pass.
  setDouble("/dev8/system/properties/mintimeconstant", 1e-6);
  mutables.resetGridPointIndex();
  mutables.setGridPointIndex(0);
  // 10 Hz apart: at most 5 Hz each.
  const auto& p = mutables.demodulatorsProperties().at({DeviceSerial(8), DemodulatorIndex(0)});
  EXPECT_DOUBLE_EQ(5.0, p.bandwidth);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).nebw2tc(5.0), nodeDouble(demod(0, "timeconstant")));
}

TEST_F(BandwidthControl, automatic_mode_keeps_the_device_time_constant_at_zero_frequency) {
  // A lock-in without synthesizer: the demodulation frequency is the oscillator's.
  const std::string tcPath = "/dev10/demods/0/timeconstant";
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.addDemodulator(DeviceSerial(10), DemodulatorIndex(0));
  sweepOver({0, 1000});
  clearRequests();
  mutables.setGridPointIndex(0);
  // At 0 Hz the suppression formula would divide by zero, so the 1 ms already on the device stays
  // and nothing is written.
  EXPECT_EQ(0U, setRequestsFor(tcPath));
  EXPECT_EQ(0.001, mutables.demodulatorsProperties().begin()->second.timeConstant);

  // Unless the point's maximum bandwidth asks for a longer one.
  EXPECT_TRUE(mastermind.setMaxBandwidth(10));
  mutables.resetGridPointIndex();
  mutables.setGridPointIndex(0);
  EXPECT_EQ(1U, setRequestsFor(tcPath));
  // For a fourth-order filter 10 Hz means about 7.8 ms, longer than the 1 ms on the device, so
  // this time there is a write.
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).nebw2tc(10), nodeDouble(tcPath));
}

TEST_F(BandwidthControl, automatic_mode_refuses_inverted_device_limits) {
  setDouble("/dev8/system/properties/maxtimeconstant", 1e-6);
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  sweepOver({1000, 2000});
  try {
    // The exception comes out of the call that sets the index, so the mastermind reacts within
    // that call and the limits are checked at the first point, not when the demodulator is added.
    mutables.setGridPointIndex(0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ("Device minimun time constant is greater or equal than maximum time constant.", e.what());
  }
}

TEST_F(BandwidthControl, modes_change_only_to_known_values_and_demodulators_only_on_change) {
  DemodulatorsMastermind mastermind(*session, immutables, mutables);
  mastermind.setMode(Bandwidth::fixed);
  auto* fixed = &mastermind.impl();
  EXPECT_THROW(mastermind.setMode(static_cast<Bandwidth>(3)), Exception);
  // The same address shows that a refused mode leaves the current implementation in place.
  EXPECT_EQ(fixed, &mastermind.impl());

  clearRequests();
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  mastermind.addDemodulator(DeviceSerial(8), DemodulatorIndex(0));
  // Adding a known demodulator again, or removing an unknown one as below, writes nothing, so the
  // count stays at 1.
  EXPECT_EQ(1U, setRequestsFor(demod(0, "timeconstant")));
  mastermind.removeDemodulator(DeviceSerial(8), DemodulatorIndex(3));
  EXPECT_EQ(1U, setRequestsFor(demod(0, "timeconstant")));
  mastermind.clearDemodulators();
  EXPECT_TRUE(mutables.demodulatorsProperties().empty());
}

}  // namespace
}  // namespace vornak::detail
