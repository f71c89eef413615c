// What a sweep writes to the lock-ins besides the grid values, seen in the emulator's request
// log: per-point sinc filters and time constants, manual filters left to the user, the probe of
// the shortest time constant, the echoes of the oldest family, impedance ranges and one-period
// points.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/common/hw_time_constant.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "support/log_records.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// These numbers are compared with the `type` field of the emulator's log entries, and some are
// handed to its `fault` command, so they have to match the emulator's numbering exactly.
constexpr int setInteger = 7;
constexpr int setDouble = 8;
constexpr int syncSetDouble = 20;
constexpr int sync = 26;
constexpr int get = 4;
constexpr int getAsPollData = 5;

// One request of the emulator's log; `value` is the number a set carries (NaN for others).
struct Request {
  int type = 0;
  std::string path;
  // NaN compares unequal to everything, so a request that carries no decoded number can't match an
  // expected value such as 1e-12 by accident.
  double value = std::numeric_limits<double>::quiet_NaN();
};

// The test is rate divided by frequency, with the bound included: 1e4 / 10 gives exactly 1000
// samples and passes, while 1e5 / 1e3 gives 100 and fails.
TEST(SweepPlan, one_period_points_need_a_thousand_samples_per_period) {
  EXPECT_TRUE(allowsOnePeriod(10.0, 1e4));
  EXPECT_FALSE(allowsOnePeriod(11.0, 1e4));  // 909 samples
  EXPECT_TRUE(allowsOnePeriod(1e-7, 1.0));   // below 2e-7 Hz always
  EXPECT_FALSE(allowsOnePeriod(1e3, 1e5));
}

TEST(SweepPlan, auto_range_suppression_lasts_ten_seconds_of_device_time) {
  // Ten seconds divided by the time base gives the ticks to add: 10 * 60e6 = 600000000 from stamp
  // 0. The next case adds 10 * 16777216 = 167772160 to a start of 5, which shows that the start
  // counts.
  EXPECT_EQ(detail::autoRangeSuppressionEnd(0, 1.0 / 60e6), 600000000u);
  EXPECT_EQ(detail::autoRangeSuppressionEnd(5, 1.0 / 16777216.0), 5u + 167772160u);
  // Neither a clock without a time base nor a stamp near the end of the range wraps around.
  EXPECT_EQ(detail::autoRangeSuppressionEnd(7, std::nan("")), 7u);
  // Ten seconds at 1 ns are 1e10 ticks, far more than the 10 left below the maximum, so the result
  // has to stop at the largest value. A wrapped sum would lie before the start and end the
  // suppression at once.
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(detail::autoRangeSuppressionEnd(largest - 10, 1e-9), largest);
}

// The tests share one pattern: configure the module, clear the log, execute, wait for the end and
// then read the log back. Clearing after `configure` keeps the writes of the setup out of the
// exact sequences compared below.
class SweepSettings : public test::SweepModule {
protected:
  // Decodes the whole log anew on each call, in the order of the log. Tests that look at
  // neighbouring requests therefore take one copy and index into that.
  std::vector<Request> requests() {
    std::vector<Request> all;
    for (const auto& entry : emulator.requestLog()) {
      const auto& object = entry.as_object();
      Request request;
      request.type = static_cast<int>(object.at("type").as_int64());
      request.path = std::string(object.at("path").as_string());
      const auto bytes = test::fromHex(std::string(object.at("payload").as_string()));
      // The payload has to hold a full 8-byte number before it is copied. A shorter one leaves
      // `value` at NaN instead of reading past the end of the buffer.
      if ((request.type == setDouble || request.type == syncSetDouble) && bytes.size() >= 8) {
        std::memcpy(&request.value, bytes.data(), sizeof request.value);
      } else if ((request.type == setInteger || request.type == 19) && bytes.size() >= 8) {
        std::int64_t value = 0;
        // Copied bytewise because the buffer need not be aligned for a 64-bit integer. The
        // conversion to double lets integer and floating-point sets share one field; it is exact
        // up to 2^53.
        std::memcpy(&value, bytes.data(), sizeof value);
        request.value = static_cast<double>(value);
      }
      all.push_back(request);
    }
    return all;
  }

  // The values of the sets of `path` of one message type, in order.
  std::vector<double> setsOf(const std::string& path, int type) {
    std::vector<double> values;
    for (const auto& request : requests()) {
      // The type has to match as well as the path, so plain and synchronous sets of one node are
      // told apart. An empty result thus proves that this kind of set was not sent, even if the
      // other kind was.
      if (request.path == path && request.type == type) {
        values.push_back(request.value);
      }
    }
    return values;
  }

  // Asks the emulator itself for the value, so a test can check the state of the device after
  // `execute` has thrown.
  double nodeValue(const std::string& path) {
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value").to_number<double>();
  }

  // Sets a common starting point of a fixed 100 Hz bandwidth at order 4. Tests that need something
  // else override single parameters afterwards, so the call has to come before those overrides.
  void configure(const std::string& devices, const std::string& sample, double start, double stop,
                 std::int64_t count) {
    module->set("device", devices);
    module->subscribe(sample);
    // The grid node is given without a device, because the devices come from the `device`
    // parameter, which may list several.
    module->set("gridnode", std::string("oscs/0/freq"));
    module->set("start", start);
    module->set("stop", stop);
    module->set("samplecount", count);
    module->set("bandwidth", 100.0);
    module->set("order", std::int64_t{4});
    // The tests use 1 for the fixed bandwidth, 0 for manual and 2 for automatic control.
    module->set("bandwidthcontrol", std::int64_t{1});
  }

  // Collects the log messages during a test, so that warnings and errors can be counted by their
  // text.
  test::LogRecords logs;
};

const std::string demod0 = "/dev2/demods/0/sample";

TEST_F(SweepSettings, a_demodulator_on_another_oscillator_never_switches_a_point) {
  // Demodulator 2 runs on oscillator 1, which stays at the value of the third grid point: its
  // samples show that value all the time and must not be taken for the switch.
  setNode("/dev2/oscs/1/freq", 3e3);
  // Five points from 1 to 5 kHz, so the third is 3 kHz, the very value at which oscillator 1
  // stands.
  configure("dev2", demod0, 1e3, 5e3, 5);
  module->subscribe("/dev2/demods/2/sample");
  module->execute();
  ASSERT_TRUE(finishes());
  // The history holds pairs of a time stamp and the value set at that time, which gives the true
  // moment of each switch independently of the sweep.
  const auto history =
      emulator.command({{"cmd", "daq_generator"}}).at("history").as_object().at("/dev2/oscs/0/freq").as_array();
  CoreNodeTree tree;
  module->readNodes(tree);
  for (const auto* path : {"/dev2/demods/0/sample", "/dev2/demods/2/sample"}) {
    ASSERT_TRUE(tree.contains(path)) << path;
    const auto node = std::dynamic_pointer_cast<qvData<CoreSweeperWave>>(tree.at(path));
    ASSERT_TRUE(node) << path;
    const auto& wave = node->getLastDataChunk().data.at(0);
    for (std::size_t i = 0; i < 5; ++i) {
      // The grid values are whole thousands, which a double holds exactly, so the history can be
      // searched with a plain comparison.
      const double grid = 1e3 * static_cast<double>(i + 1);
      std::uint64_t change = 0;
      for (const auto& step : history) {
        if (step.as_array()[1].to_number<double>() == grid) {
          change = step.as_array()[0].to_number<std::uint64_t>();
        }
      }
      // Rounds the change up to the next multiple of 4096 ticks: a change at 5000 gives 9095 /
      // 4096 = 2 and so 8192, while one at 4096 stays 4096. Demodulator 2 has to show the same
      // stamps as demodulator 0, although its own frequency doesn't move.
      EXPECT_EQ(wave.uint64Signal("settimestamp")[i], (change + 4095) / 4096 * 4096) << path << " point " << i;
    }
  }
}

TEST_F(SweepSettings, manual_bandwidth_leaves_the_filters_to_the_user_and_restores_them_for_each_pass) {
  setNode("/dev2/demods/0/timeconstant", 0.002);
  // The user's order 3 differs from the order 4 set by `configure`, so the checks below can tell
  // which of the two was used.
  setIntNode("/dev2/demods/0/order", 3);
  configure("dev2", demod0, 1e3, 3e3, 3);
  module->set("loopcount", std::int64_t{2});
  module->set("bandwidthcontrol", std::int64_t{0});
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  // No time constant or sinc filter per point; after the first pass the user's own filter again.
  EXPECT_THAT(setsOf("/dev2/demods/0/timeconstant", setDouble), ElementsAre(0.002));
  EXPECT_THAT(setsOf("/dev2/demods/0/order", setInteger), ElementsAre(3.0));
  EXPECT_THAT(setsOf("/dev2/demods/0/sinc", setInteger), ElementsAre());
  EXPECT_THAT(setsOf("/dev2/demods/0/timeconstant", syncSetDouble), ElementsAre());
  // The settling time in time constants follows the user's order 3, since that filter stays on the
  // device.
  const DemodulatorFilter own(3);
  EXPECT_DOUBLE_EQ(module->getDouble("settling/tc"), own.inaccuracy2tc(module->getDouble("settling/inaccuracy")));
  const HwTimeConstant hardware(DeviceFamily::VRX);
  // Goes from the user's 2 ms at order 3 to its noise bandwidth, from there to the time constant
  // of an order 4 filter with the same bandwidth, and then through the hardware's conversion there
  // and back.
  const double planned = hardware.eps2tc(hardware.tc2eps(DemodulatorFilter(4).nebw2tc(own.tc2nebw(0.002))));
  const auto node = readSweep(demod0);
  ASSERT_TRUE(node);
  // One chunk per pass, from the loop count of 2.
  ASSERT_EQ(node->size(), 2u);
  for (const auto& chunk : *node) {
    const auto& wave = chunk->data.at(0);
    for (std::size_t i = 0; i < 3; ++i) {
      // `tc` and `bandwidth` describe the filter on the device, whereas `tcmeas` holds the planned
      // value, so the two time constants differ here.
      EXPECT_DOUBLE_EQ(wave.doubleSignal("tc")[i], 0.002) << i;
      EXPECT_DOUBLE_EQ(wave.doubleSignal("bandwidth")[i], own.tc2nebw(0.002)) << i;
      // The plan's time constant, from the bandwidth of the user's filter at the sweep's order.
      EXPECT_DOUBLE_EQ(wave.doubleSignal("tcmeas")[i], planned) << i;
    }
  }
}

TEST_F(SweepSettings, the_sinc_filter_is_switched_per_point_with_an_echo_and_grid_values_are_then_acknowledged) {
  // At 10 Hz the fixed 100 Hz bandwidth lets the omega component through, so the point needs
  // the sinc filter; at 10 kHz it does not. There and back: on, off, (off), on.
  configure("dev2", demod0, 10.0, 1e4, 2);
  module->set("sincfilter", std::int64_t{1});
  // Scan mode 2 runs the two points forwards and then backwards, which gives the grid 10, 1e4,
  // 1e4, 10 checked at the end.
  module->set("scan", std::int64_t{2});
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  // The read-back turns the sinc filter off before the first point.
  EXPECT_THAT(setsOf("/dev2/demods/0/sinc", setInteger), ElementsAre(0.0, 1.0, 0.0, 1.0));
  // The grid value of a point with the sinc filter goes out as a synchronous set and that of a
  // point without it as a plain set. The two 10 Hz points therefore appear here and the two 10 kHz
  // points in the next check.
  EXPECT_THAT(setsOf("/dev2/oscs/0/freq", syncSetDouble), ElementsAre(10.0, 10.0));
  EXPECT_THAT(setsOf("/dev2/oscs/0/freq", setDouble), ElementsAre(1e4, 1e4));
  // Each per-point switch waits for the device with an echo before the grid value is written.
  const auto all = requests();
  // The increment stands last in the condition below, so it counts just the sinc writes. Being a
  // post-increment, it compares 0 for the first one, which skips the echo check for the read-back.
  std::size_t switches = 0;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    // The first write is the read-back's, which needs no echo.
    if (all[i].path == "/dev2/demods/0/sinc" && all[i].type == setInteger && switches++ > 0) {
      EXPECT_EQ(all[i + 1].type, sync) << "request " << i;
    }
  }
  EXPECT_EQ(switches, 4u);
  const auto node = readSweep(demod0);
  ASSERT_TRUE(node);
  EXPECT_THAT(node->getLastDataChunk().data.at(0).doubleSignal("grid"), ElementsAre(10.0, 1e4, 1e4, 10.0));
}

TEST_F(SweepSettings, a_logarithmic_automatic_sweep_steps_past_each_new_grid_value_before_a_new_time_constant) {
  // Starts the oscillator below the first grid point of 100 Hz, so that this point already counts
  // as a step upwards.
  setNode("/dev2/oscs/0/freq", 50.0);
  configure("dev2", demod0, 100.0, 1e4, 3);
  module->set("xmapping", std::int64_t{1});
  module->set("bandwidthcontrol", std::int64_t{2});
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  const auto node = readSweep(demod0);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  std::vector<double> expected;
  std::vector<double> timeConstants;
  double previous = 50.0;
  // Starting from NaN makes the first point count as a change of the time constant, because no
  // value equals NaN.
  double lastTc = std::nan("");
  for (std::size_t i = 0; i < 3; ++i) {
    const double grid = wave.doubleSignal("grid")[i];
    const double tc = wave.doubleSignal("tcmeas")[i];
    // Written as a negated equality because `tc == lastTc` is false for NaN, which gives true here
    // on the first pass.
    if (!(tc == lastTc)) {
      // A new time constant on the way up adds a write 1 % above the grid value before the value
      // itself. For the point at 100 Hz, coming from 50 Hz, the expected writes are 101 and then
      // 100.
      if (grid > previous) {
        expected.push_back(grid * 1.01);
      }
      timeConstants.push_back(tc);
      lastTc = tc;
    }
    expected.push_back(grid);
    previous = grid;
  }
  ASSERT_GT(expected.size(), 3u) << "no time constant changed on the way up";
  // The expected list is built from the grid and time constants the sweep reported, so this checks
  // the requests against the sweep's own result, including their order.
  EXPECT_THAT(setsOf("/dev2/oscs/0/freq", setDouble), ElementsAreArray(expected));
  // A time constant is written only when the plan changes it.
  EXPECT_THAT(setsOf("/dev2/demods/0/timeconstant", setDouble), ElementsAreArray(timeConstants));
}

TEST_F(SweepSettings, the_shortest_time_constant_is_probed_and_restored_and_limits_the_bandwidth) {
  // Without the device's own minimum, the sweep asks the demodulator: the device clamps a
  // request of 1e-12 s to its shortest time constant, here 1 ms.
  emulator.command({{"cmd", "remove_node"}, {"path", "/dev2/system/properties/mintimeconstant"}});
  emulator.command({{"cmd", "lockin_tc_range"}, {"min", 1e-3}, {"max", 500.0}});
  configure("dev2", demod0, 1e3, 2e3, 2);
  // At order 4 this bandwidth needs a time constant far below the 1 ms set as the minimum, so the
  // limit found by the probe has to take effect.
  module->set("bandwidth", 1000.0);
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  const DemodulatorFilter filter(4);
  // The first set is the probe and the second puts back the time constant of the requested 1000
  // Hz. Leaving out the restore would leave the demodulator at the clamped 1 ms.
  EXPECT_THAT(setsOf("/dev2/demods/0/timeconstant", syncSetDouble), ElementsAre(1e-12, filter.nebw2tc(1000.0)));
  const HwTimeConstant hardware(DeviceFamily::VRX);
  // Starts from the probed 1 ms, not from the requested bandwidth, and takes it through the
  // filter's bandwidth and the hardware's conversion, as the plan does.
  const double tc = hardware.eps2tc(hardware.tc2eps(filter.nebw2tc(filter.tc2nebw(1e-3))));
  const auto node = readSweep(demod0);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(wave.doubleSignal("tc")[i], tc) << i;
    EXPECT_LT(wave.doubleSignal("bandwidth")[i], 1000.0) << i;
  }
}

TEST_F(SweepSettings, a_failed_probe_of_the_shortest_time_constant_still_restores_the_demodulator) {
  emulator.command({{"cmd", "remove_node"}, {"path", "/dev2/system/properties/mintimeconstant"}});
  configure("dev2", demod0, 1e3, 2e3, 2);
  module->set("bandwidth", 1000.0);
  // Fails the read that follows the probe. By then the 1e-12 s has been written, so the
  // demodulator has to be restored even though the probe gives no result.
  emulator.command({{"cmd", "fault"}, {"type", get}, {"action", "error"}, {"path", "/dev2/demods/0/timeconstant"}});
  EXPECT_THROW(module->execute(), std::exception);
  // The node is back at the value for 1000 Hz, and the next check confirms that the restore itself
  // logged no trouble.
  EXPECT_DOUBLE_EQ(nodeValue("/dev2/demods/0/timeconstant"), DemodulatorFilter(4).nebw2tc(1000.0));
  EXPECT_EQ(logs.countContaining("Could not restore the time constant"), 0u);
}

TEST_F(SweepSettings, a_restore_that_fails_as_well_is_logged_and_the_first_failure_reported) {
  emulator.command({{"cmd", "remove_node"}, {"path", "/dev2/system/properties/mintimeconstant"}});
  configure("dev2", demod0, 1e3, 2e3, 2);
  module->set("bandwidth", 1000.0);
  emulator.command({{"cmd", "fault"}, {"type", get}, {"action", "error"}, {"path", "/dev2/demods/0/timeconstant"}});
  // Skips one matching set, so the probe's 1e-12 gets through and the restore, the second
  // synchronous set of this path, is the one that fails.
  emulator.command({{"cmd", "fault"},
                    {"type", syncSetDouble},
                    {"action", "error"},
                    {"after", 1},
                    {"times", -1},
                    {"path", "/dev2/demods/0/timeconstant"}});
  EXPECT_THROW(module->execute(), std::exception);
  // The failed restore must not replace the exception that is already on its way, so it shows up
  // as a log message instead.
  EXPECT_EQ(logs.countContaining("Could not restore the time constant of /dev2/demods/0/timeconstant"), 1u);
}

TEST_F(SweepSettings, the_oldest_family_confirms_its_writes_with_an_echo_and_reports_the_grid_value) {
  emulator.command({{"cmd", "remove_node"}, {"path", "/dev1/system/properties/mintimeconstant"}});
  configure("dev1", "/dev1/demods/0/sample", 10.0, 1e4, 2);
  module->set("sincfilter", std::int64_t{1});
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  const auto all = requests();
  // Lists the type and path of up to `n` requests from index `i`. The range stops at the end of
  // the log, so a sequence that is cut short fails the comparison instead of reading beyond the
  // vector.
  auto following = [&](std::size_t i, std::size_t n) {
    std::vector<std::pair<int, std::string>> kinds;
    for (std::size_t k = i; k < std::min(all.size(), i + n); ++k) {
      kinds.emplace_back(all[k].type, all[k].path);
    }
    return kinds;
  };
  const std::string tc = "/dev1/demods/0/timeconstant";
  const std::string grid = "/dev1/oscs/0/freq";
  // Without these flags the test would also pass if neither write occurred, since the checks sit
  // inside conditions.
  bool probed = false;
  bool reported = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The payload carries the bits of the double itself, so the probe's value can be compared
    // exactly.
    if (all[i].path == tc && all[i].type == setDouble && all[i].value == 1e-12) {
      probed = true;
      // The probe takes five requests: set 1e-12, echo, read the clamped value, set the old value,
      // echo. The first echo has to come before the read, because a plain set is not confirmed by
      // itself.
      EXPECT_THAT(following(i, 5), ElementsAre(std::pair{setDouble, tc}, std::pair{sync, std::string()},
                                                std::pair{get, tc}, std::pair{setDouble, tc},
                                                std::pair{sync, std::string()}));
      EXPECT_DOUBLE_EQ(all[i + 3].value, DemodulatorFilter(4).nebw2tc(100.0));
    }
    if (all[i].path == grid && all[i].type == setDouble && all[i].value == 10.0) {
      reported = true;
      // After the echo the sweep asks for the node as poll data, so the grid value arrives along
      // with the samples.
      EXPECT_THAT(following(i, 3), ElementsAre(std::pair{setDouble, grid}, std::pair{sync, std::string()},
                                                std::pair{getAsPollData, grid}));
    }
  }
  EXPECT_TRUE(probed);
  EXPECT_TRUE(reported);
  // This family gets no synchronous sets at all, although the sinc filter is enabled, which made
  // dev2 use them for its 10 Hz points.
  EXPECT_THAT(setsOf(grid, syncSetDouble), ElementsAre());
}

TEST_F(SweepSettings, auto_ranging_sets_the_jn_current_range_at_the_first_point_and_leaves_the_oldest_family_alone) {
  configure("dev1,dev5", "/dev5/imps/0/sample", 500.0, 4500.0, 3);
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  // Gathers the writes to five nodes into one list in log order, since the order between the nodes
  // is what matters here.
  std::vector<std::pair<std::string, double>> ranging;
  for (const auto& request : requests()) {
    for (const auto* path : {"/dev5/oscs/0/freq", "/dev5/currins/0/range", "/dev5/raw/impedance/minmaxreset",
                             "/dev5/currins/0/autorange", "/dev5/sigins/0/autorange"}) {
      if (request.path == path && request.type != get) {
        ranging.emplace_back(request.path, request.value);
      }
    }
    // Checked for every request, reads included, so the sweep may not even ask dev1 for these
    // nodes.
    EXPECT_TRUE(request.path.find("/dev1/currins") == std::string::npos &&
                request.path.find("/dev1/sigins") == std::string::npos &&
                request.path.find("/dev1/raw/impedance/minmaxreset") == std::string::npos)
        << request.path;
  }
  // Has to stop the test on failure, because the next statement forms an iterator six elements in.
  ASSERT_GE(ranging.size(), 6u);
  // The oscillator first goes to 505 Hz, which is 1 % past the grid value, then come the ranging
  // writes, and the real 500 Hz follows last.
  EXPECT_THAT(std::vector(ranging.begin(), ranging.begin() + 6),
              ElementsAre(std::pair{std::string("/dev5/oscs/0/freq"), 505.0},
                          std::pair{std::string("/dev5/currins/0/range"), 1e-6},
                          std::pair{std::string("/dev5/raw/impedance/minmaxreset"), 1.0},
                          std::pair{std::string("/dev5/currins/0/autorange"), 1.0},
                          std::pair{std::string("/dev5/sigins/0/autorange"), 1.0},
                          std::pair{std::string("/dev5/oscs/0/freq"), 500.0}));
  // Each later point steps both input ranges.
  EXPECT_THAT(setsOf("/dev5/raw/impedance/rangesteptrigger", setInteger), ElementsAre(1.0, 1.0));
  EXPECT_TRUE(readSweep("/dev5/imps/0/sample"));
}

TEST_F(SweepSettings, impedance_points_with_a_thousand_samples_per_period_are_measured_over_one_period) {
  // The current demodulator samples at 10 kSa/s: 9 and 10 Hz have at least 1000 samples per
  // period, 11 Hz only 909.
  setIntNode("/dev2/imps/0/oneperiod/enable", 1);
  setNode("/dev2/demods/1/rate", 1e4);
  configure("dev2", "/dev2/imps/0/sample", 9.0, 12.0, 4);
  module->execute();
  ASSERT_TRUE(finishes());
  const auto node = readSweep("/dev2/imps/0/sample");
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  EXPECT_THAT(wave.doubleSignal("grid"), ElementsAre(9.0, 10.0, 11.0, 12.0));
  for (std::size_t i = 0; i < 4; ++i) {
    // The grid is 9, 10, 11 and 12 Hz, so the first two points reach 1000 samples (1111 and 1000)
    // and the last two don't (909 and 833).
    const bool onePeriod = i < 2;
    // In the application filter mode a one-period point settles 0.2 s and takes one sample.
    EXPECT_EQ(wave.doubleSignal("settling")[i] == 0.2, onePeriod) << i;
    EXPECT_EQ(wave.uint64Signal("count")[i] == 1, onePeriod) << i;
  }
}

TEST_F(SweepSettings, the_synchronous_mode_sets_the_first_device_and_echoes_every_device) {
  configure("dev1,dev2", demod0, 0.1, 0.3, 3);
  // Replaces the oscillator set by `configure` with an output amplitude.
  module->set("gridnode", std::string("sigouts/0/amplitudes/0"));
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  const auto all = requests();
  std::size_t sets = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(all[i].path, "/dev2/sigouts/0/amplitudes/0");
    if (all[i].path == "/dev1/sigouts/0/amplitudes/0") {
      ++sets;
      EXPECT_EQ(all[i].type, setDouble);
      ASSERT_LT(i + 2, all.size());
      // Two echoes, one for each of the two devices, follow every set before the sweep goes on.
      EXPECT_EQ(all[i + 1].type, sync) << "request " << i;
      EXPECT_EQ(all[i + 2].type, sync) << "request " << i;
    }
  }
  EXPECT_EQ(sets, 3u);
  const auto node = readSweep(demod0);
  ASSERT_TRUE(node);
  // The points between the ends are computed, so they are compared with a tolerance of a few units
  // in the last place.
  EXPECT_THAT(node->getLastDataChunk().data.at(0).doubleSignal("grid"), ElementsAre(DoubleEq(0.1), DoubleEq(0.2), DoubleEq(0.3)));
}

TEST_F(SweepSettings, an_impedance_unit_reading_a_demodulator_the_device_lacks_is_skipped_with_a_warning) {
  setIntNode("/dev2/imps/0/current/demodselect", 9);
  configure("dev2", demod0, 1e3, 3e3, 3);
  module->subscribe("/dev2/imps/0/sample");
  module->execute();
  ASSERT_TRUE(finishes());
  // The warning appears once, although the sweep has three points, and the demodulator's data
  // still arrives.
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Impedance unit 0 of device dev2 selects current demodulator 9, which the device does not have."),
            1u);
  EXPECT_TRUE(readSweep(demod0));
}

TEST_F(SweepSettings, demodulators_beyond_the_default_table_run_on_the_first_oscillator) {
  // Ten demodulators and no oscillator selection: the tenth is taken to run on oscillator 0,
  // so sweeping that oscillator keeps the fast mode.
  for (int d = 4; d < 10; ++d) {
    const std::string base = "/dev2/demods/" + std::to_string(d) + "/";
    setIntNode(base + "order", 4);
    setIntNode(base + "harmonic", 1);
    setIntNode(base + "sinc", 0);
    setNode(base + "timeconstant", 0.0081);
    setNode(base + "rate", 4096.0);
    emulator.command({{"cmd", "set_node"},
                      {"path", base + "sample"},
                      {"value_type", 3},
                      {"value", boost::json::array{0.1, -0.2, 1.0e6, 0.5, 0, 0, 0.0, 0.0}}});
  }
  for (int d = 0; d < 4; ++d) {
    emulator.command({{"cmd", "remove_node"}, {"path", "/dev2/demods/" + std::to_string(d) + "/oscselect"}});
  }
  const std::string sample = "/dev2/demods/9/sample";
  configure("dev2", sample, 1e3, 3e3, 3);
  module->execute();
  ASSERT_TRUE(finishes());
  // The message concerns the device as a whole and comes once, not once per demodulator.
  EXPECT_EQ(logs.count(logging::Severity::error, "All newer devices should have a valid oscselect node for the "
                                                 "demodulators."),
            1u);
  EXPECT_EQ(logs.countContaining("slower synchronous set mode"), 0u);
  const auto node = readSweep(sample);
  ASSERT_TRUE(node);
  EXPECT_THAT(node->getLastDataChunk().data.at(0).doubleSignal("frequency"), ElementsAre(1e3, 2e3, 3e3));
}

TEST_F(SweepSettings, a_point_whose_frequency_never_arrives_waits_until_the_user_finishes_the_sweep) {
  // Keeps the new frequency from showing up, so the sweep can't recognise the switch to its first
  // point.
  emulator.command({{"cmd", "lockin_hold"}, {"path", "/dev2/oscs/0/freq"}});
  configure("dev2", demod0, 1e3, 3e3, 3);
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  // The sweep runs on after `execute` returns, so the test polls for the first write. The deadline
  // turns a hang into a failure.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (setsOf("/dev2/oscs/0/freq", setDouble).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first grid value was not written";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(module->finished());
  EXPECT_EQ(module->progress(), 0.0);
  module->finish();
  // Ending the sweep by hand takes effect although its first point is incomplete, and no data is
  // handed out for it.
  EXPECT_TRUE(module->finished());
  EXPECT_FALSE(readSweep(demod0));
  // A second value here would mean that the sweep had moved on without seeing the first one
  // arrive.
  EXPECT_THAT(setsOf("/dev2/oscs/0/freq", setDouble), ElementsAre(1e3));
}

TEST_F(SweepSettings, a_sample_of_a_unit_beyond_the_inventory_ends_the_sweep_naming_path_and_index) {
  // The device lists two impedance units, the second numbered 3: its samples carry an index
  // that no record of the sweep has.
  const std::string stray = "/dev2/imps/3/sample";
  emulator.command({{"cmd", "set_node"}, {"path", stray}, {"value_type", 68}, {"value", {{"hex", ""}}}});
  configure("dev2", demod0, 1e3, 3e3, 3);
  module->subscribe(stray);
  module->execute();
  // The error arises while the sweep runs, after `execute` has returned, so it is fetched from the
  // carrier. The pointer stays null until there is one.
  std::exception_ptr error;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(error = carrier.popException())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sweep went on";
    std::this_thread::sleep_for(10ms);
  }
  // Rethrowing inside `messageOf` checks the exception's type together with its text.
  EXPECT_EQ(test::messageOf<QVAPIException>([&] { std::rethrow_exception(error); }),
            "Impedance unit 3 of " + stray + " is not an impedance unit of dev2.");
}

}  // namespace
}  // namespace vornak
