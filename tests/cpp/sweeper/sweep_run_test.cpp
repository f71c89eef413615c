/*
 * Runs whole sweeps against emulated instruments and compares the recorded waves, the log and the
 * requests the emulator received. A test sets parameters, often through configure, starts the
 * module with execute, waits with finishes or underway and takes the waves out with readSweep,
 * which hands finished recordings over. The fixtures build on each other: SweepRun adds the log,
 * SweepModes a five-point setup and SweepAwg timed trigger words. Expected switch times are
 * derived from the emulator's own ticks, so they do not depend on when a test runs. The SweepPlan
 * tests need no emulator and check the grid and order calculations directly.
 */
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/sweeper/general_sweeper.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "support/log_records.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::messageOf;

const std::string samplePath = "/dev2/demods/0/sample";
constexpr double timebase = 1.0 / 16777216.0;  // the emulated lock-in's clock, 2^-24 s

TEST(SweepPlan, binary_scan_visits_coarse_points_first) {
  // Each level halves the spacing: 7, then 3, then 1 and 5, then the even indices. With seven
  // points index 7 falls away and the rest keeps its order.
  EXPECT_THAT(detail::makeSweepSequence(1, 8), ElementsAre(7, 3, 1, 5, 0, 2, 4, 6));
  EXPECT_THAT(detail::makeSweepSequence(1, 7), ElementsAre(3, 1, 5, 0, 2, 4, 6));
  EXPECT_THAT(detail::makeSweepSequence(0, 4), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(detail::makeSweepSequence(3, 3), ElementsAre(0, 1, 2));
}

TEST(SweepPlan, grid_values_are_linear_or_logarithmic_with_floored_bounds) {
  EXPECT_THAT(detail::makeGridValues(1.0, 3.0, 3, 0), ElementsAre(1.0, 2.0, 3.0));
  // Sixteen points span the fifteen decades from 1e-15 to 1, so neighbours differ by a factor of
  // ten. A start of 0 is replaced by 1e-15 because it has no logarithm; a stop of 0, as in the
  // last check, becomes 1e-12.
  const auto log = detail::makeGridValues(0.0, 1.0, 16, 1);
  EXPECT_DOUBLE_EQ(log.front(), 1e-15);
  EXPECT_DOUBLE_EQ(log[1], 1e-14);
  EXPECT_NEAR(log.back(), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(detail::makeGridValues(1.0, 0.0, 2, 1).back(), 1e-12);
}

TEST(SweepPlan, tick_counts_saturate) {
  EXPECT_EQ(detail::saturatingTicks(std::nan("")), 0u);
  EXPECT_EQ(detail::saturatingTicks(-3.0), 0u);
  // Fractions are cut off, not rounded. NaN and negative values give 0 and too large ones the
  // maximum, since converting any of these to an unsigned integer directly would be undefined.
  EXPECT_EQ(detail::saturatingTicks(2.9), 2u);
  EXPECT_EQ(detail::saturatingTicks(1e30), std::numeric_limits<std::uint64_t>::max());
}

class SweepRun : public test::SweepModule {
protected:
  std::vector<std::string> setsOf(const std::string& path) {
    std::vector<std::string> kinds;
    for (const auto& entry : emulator.requestLog()) {
      const auto& request = entry.as_object();
      if (request.at("path").as_string() == path) {
        kinds.push_back(std::to_string(request.at("type").as_int64()));
      }
    }
    return kinds;
  }

  // Constructed after the base fixture has connected and made its module, and destroyed before the
  // base destructor stops that module.
  test::LogRecords logs;
};

TEST_F(SweepRun, preparation_refuses_invalid_parameters_before_writing_to_a_device) {
  // A NaN start no longer gets this far: the parameter refuses it.
  module->set("device", std::string("dev2"));
  module->set("start", 1e3);
  // Cleared after the earlier parameter writes, so the loop below sees what the refused execute
  // sent and nothing before it.
  emulator.command({{"cmd", "clear_log"}});
  module->set("device", std::string(""));
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->execute(); }),
            "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper "
            "module to work.");
  for (const auto& entry : emulator.requestLog()) {
    const auto type = entry.as_object().at("type").as_int64();
    EXPECT_TRUE(type != 7 && type != 8 && type != 19 && type != 20) << "a set of " << entry.as_object().at("path");
  }
  // A refused start must leave the module idle, not half started.
  EXPECT_TRUE(module->finished());
}

TEST_F(SweepRun, fast_mode_sweeps_the_oscillator_and_records_every_point_after_settling) {
  module->set("device", std::string("dev2"));
  module->subscribe(samplePath);
  module->set("gridnode", std::string("oscs/0/freq"));
  module->set("start", 1e3);
  module->set("stop", 5e3);
  module->set("samplecount", int64_t{5});
  module->set("bandwidthcontrol", int64_t{1});
  module->set("bandwidth", 100.0);
  module->set("order", int64_t{4});
  // The log is read at the end for the grid writes, so whatever the setup above sent is dropped
  // first.
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes()) << "the sweep did not finish";
  EXPECT_EQ(module->progress(), 1.0);
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->size(), 1u);
  const auto& chunk = node->getLastDataChunk();
  EXPECT_TRUE(isFinished(*chunk.header));
  const auto& wave = chunk.data.at(0);
  EXPECT_THAT(wave.doubleSignal("grid"), ElementsAre(1e3, 2e3, 3e3, 4e3, 5e3));
  const auto generator = emulator.command({{"cmd", "daq_generator"}});
  const auto& history = generator.at("history").as_object().at("/dev2/oscs/0/freq").as_array();
  for (std::size_t i = 0; i < 5; ++i) {
    const double grid = 1e3 * static_cast<double>(i + 1);
    // The emulated x depends on the frequency, which reveals samples taken too early: 2 kHz gives
    // 0.001002, and averaging in samples from 1 kHz would pull it towards 0.001001.
    EXPECT_DOUBLE_EQ(wave.doubleSignal("x")[i], 1e-3 + grid * 1e-9) << i;
    EXPECT_DOUBLE_EQ(wave.doubleSignal("frequency")[i], grid) << i;
    EXPECT_GE(wave.uint64Signal("count")[i], 1u) << i;
    // The switch is the first sample at the new frequency, on the stream's 4096-tick grid.
    std::uint64_t change = 0;
    // There is no break, so the last step to this value wins. An oscillator that already held the
    // value before the sweep does not spoil the result.
    for (const auto& step : history) {
      if (step.as_array()[1].to_number<double>() == grid) {
        change = step.as_array()[0].to_number<std::uint64_t>();
      }
    }
    // Rounds up to the next multiple of 4096: a change at tick 4097 is first seen in the sample at
    // 8192, one at 4096 in the sample at 4096 itself.
    const std::uint64_t expectedSwitch = (change + 4095) / 4096 * 4096;
    EXPECT_EQ(wave.uint64Signal("settimestamp")[i], expectedSwitch) << i;
    const double settle = wave.doubleSignal("settling")[i];
    // The settling time is rounded up to whole ticks, so measuring never begins early. 1000.2
    // ticks count as 1001 here, while the synchronous mode tested further down cuts them to 1000.
    EXPECT_EQ(wave.uint64Signal("nexttimestamp")[i],
              expectedSwitch + static_cast<std::uint64_t>(std::ceil(settle / timebase)))
        << i;
  }
  // Fast mode writes the grid values asynchronously, in order.
  std::vector<double> written;
  for (const auto& entry : emulator.requestLog()) {
    const auto& request = entry.as_object();
    if (request.at("path").as_string() == "/dev2/oscs/0/freq" && request.at("type").as_int64() == 8) {
      // The payload holds the raw bytes of a double in hex. Copying them into a variable avoids
      // reading the byte buffer through a pointer of the wrong type.
      const auto bytes = test::fromHex(std::string(request.at("payload").as_string()));
      double value = 0.0;
      std::memcpy(&value, bytes.data(), sizeof value);
      written.push_back(value);
    }
  }
  // Comparing the last five writes leaves room for writes to the oscillator made before the first
  // point.
  EXPECT_THAT(std::vector<double>(written.end() - 5, written.end()), ElementsAre(1e3, 2e3, 3e3, 4e3, 5e3));
  std::uint64_t stamp = 0;
  module->timestamp(stamp);
  // The module's time stamp ends at the point where the last grid value had settled.
  EXPECT_EQ(stamp, wave.uint64Signal("nexttimestamp")[4]);
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

// A sweep of the first demodulator of dev2 over five grid values.
class SweepModes : public SweepRun {
protected:
  // The device is set before the subscription, otherwise the module would add it itself. From 1e3
  // to 5e3 the five points lie 1000 apart. A test wanting other values sets them after this call
  // and before execute.
  void configure(const std::string& grid, double start, double stop) {
    module->set("device", std::string("dev2"));
    module->subscribe(samplePath);
    module->set("gridnode", grid);
    module->set("start", start);
    module->set("stop", stop);
    module->set("samplecount", int64_t{5});
    module->set("bandwidthcontrol", int64_t{1});
    module->set("bandwidth", 100.0);
    module->set("order", int64_t{4});
  }
  // Waits until the sweep has completed a point of a pass that is not over yet.
  bool underway(std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The upper bound leaves at least half of the pass for what the test does next. Short sweeps
    // can jump past this window, so the callers use 40 points.
    while (!(module->progress() > 0.0 && module->progress() < 0.5)) {
      if (module->finished() || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::size_t finishedRecordings(const qvData<CoreSweeperWave>& node) {
    return static_cast<std::size_t>(std::count_if(node.begin(), node.end(), [](const auto& chunk) {
      // Validity is asked first, because a recording without a point has no valid header to judge
      // as finished.
      return isValid(*chunk->header) && isFinished(*chunk->header);
    }));
  }
};

TEST_F(SweepModes, a_demodulator_at_a_harmonic_switches_at_that_multiple) {
  emulator.command({{"cmd", "set_node"}, {"path", "/dev2/demods/0/harmonic"}, {"value_type", 2}, {"value", 3}});
  configure("oscs/0/freq", 1e3, 5e3);
  module->execute();
  ASSERT_TRUE(finishes());
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  for (std::size_t i = 0; i < 5; ++i) {
    // At harmonic 3 the demodulator reports three times the oscillator frequency, 3000 for the
    // grid value 1000. The module has to wait for that multiple to recognise the switch.
    EXPECT_DOUBLE_EQ(wave.doubleSignal("frequency")[i], 3e3 * static_cast<double>(i + 1)) << i;
  }
}

TEST_F(SweepModes, without_a_controlled_demodulator_the_sweep_runs_in_synchronous_mode) {
  configure("oscs/1/freq", 1e3, 5e3);  // the subscribed demodulator runs on oscillator 0
  module->execute();
  ASSERT_TRUE(finishes());
  EXPECT_EQ(logs.count(logging::Severity::warning, "Sweeper will run in slower synchronous set mode. Enable controlled "
                                                   "demodulators to get fast mode."),
            1u);
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  EXPECT_THAT(node->getLastDataChunk().data.at(0).doubleSignal("grid"), ElementsAre(1e3, 2e3, 3e3, 4e3, 5e3));
}

TEST_F(SweepModes, a_grid_node_that_is_no_oscillator_is_set_on_the_first_device_and_echoed) {
  // The path has no device, so the module has to put the first listed one in front; the log below
  // is searched for the /dev2 form.
  configure("sigouts/0/amplitudes/0", 0.1, 0.5);
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  EXPECT_EQ(logs.count(logging::Severity::status, "Sweeper will run in slower synchronous set mode as sweep parameter "
                                                  "is not a oscillator frequency."),
            1u);
  std::vector<double> written;
  for (const auto& entry : emulator.requestLog()) {
    const auto& request = entry.as_object();
    if (request.at("path").as_string() == "/dev2/sigouts/0/amplitudes/0") {
      const auto bytes = test::fromHex(std::string(request.at("payload").as_string()));
      double value = 0.0;
      std::memcpy(&value, bytes.data(), sizeof value);
      written.push_back(value);
    }
  }
  // The third value is 0.1 + 2 * 0.1 in double arithmetic, which is not exactly 0.3. The matcher
  // compares exactly, so the literal has to be written this way. It also proves that each value is
  // written once.
  EXPECT_THAT(written, ElementsAre(0.1, 0.2, 0.30000000000000004, 0.4, 0.5));
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto set = wave.uint64Signal("settimestamp")[i];
    EXPECT_EQ(set % 4096, 0u) << "a sample's time stamp";
    // This mode cuts the settling time to whole ticks, unlike the fast mode, which rounds it up.
    EXPECT_EQ(wave.uint64Signal("nexttimestamp")[i],
              set + static_cast<std::uint64_t>(wave.doubleSignal("settling")[i] / timebase))
        << i;
    if (i > 0) {
      // Strictly greater: two points must not be credited to the same sample.
      EXPECT_GT(set, wave.uint64Signal("settimestamp")[i - 1]);
    }
  }
}

TEST_F(SweepModes, loops_make_one_finished_recording_each_and_then_finish) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("loopcount", int64_t{2});
  // Before the first run there is nothing to estimate from, and the parameter reads NaN instead of
  // 0.
  EXPECT_TRUE(std::isnan(module->getDouble("remainingtime")));
  module->execute();
  ASSERT_TRUE(finishes());
  const double remaining = module->getDouble("remainingtime");
  EXPECT_GE(remaining, 0.0);
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  EXPECT_EQ(finishedRecordings(*node), 2u);
  // The first read took both recordings out of the module, so a second one finds nothing under the
  // path.
  EXPECT_FALSE(readSweep(samplePath));
}

TEST_F(SweepModes, an_endless_sweep_runs_until_finished_by_the_user) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("endless", int64_t{1});
  // The loop count of 1 is there to be overridden; three passes below show that endless wins.
  module->set("loopcount", int64_t{1});
  module->execute();
  // A read hands the finished passes over while the sweep goes on past the loop count.
  std::size_t passes = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (passes < 3 && std::chrono::steady_clock::now() < deadline) {
    if (const auto node = readSweep(samplePath)) {
      // Summing counts no pass twice, because a finished recording is gone from the module once it
      // was read.
      passes += finishedRecordings(*node);
    }
    ASSERT_FALSE(module->finished());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(passes, 3u);
  module->finish();
  // Checked without waiting: the module has to count as finished as soon as finish returns.
  EXPECT_TRUE(module->finished());
}

TEST_F(SweepModes, a_filter_order_changed_on_the_device_restarts_the_sweep) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("samplecount", int64_t{40});
  module->execute();
  ASSERT_TRUE(underway());
  // The sweep was set up with order 4, so the value 2 is a real change. Points settled for the old
  // filter no longer fit and have to be measured again.
  emulator.command({{"cmd", "change_node"}, {"path", "/dev2/demods/0/order"}, {"value", 2}});
  ASSERT_TRUE(finishes());
  EXPECT_GE(logs.count(logging::Severity::status, "Detected a demodulator filter order change during the sweep."), 1u);
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  const auto& grid = node->getLastDataChunk().data.at(0).doubleSignal("grid");
  // A complete grid shows that the restarted sweep went through all 40 points; a point left out
  // would still be NaN.
  EXPECT_TRUE(std::none_of(grid.begin(), grid.end(), [](double g) { return std::isnan(g); }));
}

TEST_F(SweepModes, clearing_the_history_during_a_sweep_empties_the_recordings) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("samplecount", int64_t{40});
  module->execute();
  ASSERT_TRUE(underway());
  // Acts as a request: the module's own thread does the clearing and then sets the parameter back
  // to 0, which the loop below waits for.
  module->set("clearhistory", int64_t{1});
  // The module's next pass clears the history and the flag.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (module->getInt("clearhistory") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(module->getInt("clearhistory"), 0);
  ASSERT_TRUE(finishes());
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  // The recording in progress went with the history; the sweep started over in a new one.
  ASSERT_EQ(node->size(), 1u);
  const auto& grid = node->getLastDataChunk().data.at(0).doubleSignal("grid");
  EXPECT_TRUE(std::none_of(grid.begin(), grid.end(), [](double g) { return std::isnan(g); }));
}

TEST_F(SweepModes, awg_control_programs_the_awg_sweep_in_order) {
  configure("oscs/0/freq", 1e3, 5e3);
  emulator.command({{"cmd", "clear_log"}});
  module->set("awgcontrol", int64_t{1});
  module->execute();
  std::vector<std::string> paths;
  for (const auto& entry : emulator.requestLog()) {
    const std::string path(entry.as_object().at("path").as_string());
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test.
    if (path.rfind("/dev2/raw/awgs/0/sweeps/0/", 0) == 0) {
      paths.push_back(path.substr(std::string("/dev2/raw/awgs/0/sweeps/0/").size()));
    }
  }
  ASSERT_GE(paths.size(), 6u);
  // The enable node is written twice, before and after the settings. The settings must stay
  // between these two writes.
  EXPECT_THAT(std::vector<std::string>(paths.begin(), paths.begin() + 6),
              ElementsAre("enable", "duration", "mode", "count", "node", "enable"));
  // No trigger words are programmed in this test, so it ends the sweep itself instead of waiting
  // for points.
  module->finish();
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

// Ticks of the emulated lock-in's clock.
constexpr std::uint64_t ticksPerSecond = 16777216;

class SweepAwg : public SweepModes {
protected:
  // Trigger words from `delay` seconds on, each held for 50 ms and then cleared, 250 ms apart.
  std::vector<std::uint64_t> programMarks(const std::vector<std::uint32_t>& words, double delay) {
    const auto now = emulator.command({{"cmd", "daq_generator"}}).at("tick").to_number<std::uint64_t>();
    boost::json::array edges;
    std::vector<std::uint64_t> rising;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Ticks are counted from the generator's present tick. With a delay of 0.5 the second word
      // comes 0.75 s later, which is 12582912 ticks.
      const auto tick = now + static_cast<std::uint64_t>((delay + 0.25 * static_cast<double>(i)) * ticksPerSecond);
      edges.push_back(boost::json::array{tick, words[i]});
      // Going back to 0 makes the next word a rising edge again, even if it is the same word. The
      // pulse of 838860 ticks ends well before the next one, 4194304 ticks after its start.
      edges.push_back(boost::json::array{tick + ticksPerSecond / 20, 0});
      // The module can see an edge no earlier than in the next sample, so the expected stamp is
      // rounded up to the 4096-tick grid.
      rising.push_back((tick + 4095) / 4096 * 4096);
    }
    emulator.command({{"cmd", "daq_edges"}, {"edges", edges}});
    return rising;
  }
};

TEST_F(SweepAwg, each_rising_trigger_edge_switches_one_point) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("awgcontrol", int64_t{1});
  module->execute();
  // Programmed after execute, with half a second to spare, so the sweep is already waiting when
  // the first edge comes. The extra bit in the second word must neither add a point nor lose one.
  const auto rising = programMarks({1024, 1024 | 2048, 1024, 1024, 1024}, 0.5);
  ASSERT_TRUE(finishes());
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  EXPECT_THAT(wave.uint64Signal("settimestamp"), ElementsAreArray(rising));
}

TEST_F(SweepAwg, a_step_index_ahead_of_the_points_switched_skips_the_points_between) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("gridnode", std::string("awgs/0/sweep/awgtrigs/0"));
  // Choosing an AWG grid node switches the AWG control on by itself; the test never sets it.
  EXPECT_EQ(module->getInt("awgcontrol"), 1);
  module->execute();
  // The second word carries 4 in the bits from 18 upwards. The first edge switches point 0 and the
  // second goes straight to point 4, so two edges complete a sweep of five points.
  const auto rising = programMarks({1024, 1024 | (4u << 18)}, 0.5);
  ASSERT_TRUE(finishes());
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  const auto& set = wave.uint64Signal("settimestamp");
  EXPECT_EQ(set[0], rising[0]);
  EXPECT_EQ(set[4], rising[1]);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(std::isnan(wave.doubleSignal("grid")[i])) << "point " << i << " was skipped";
  }
}

TEST_F(SweepAwg, a_device_without_an_awg_sweep_is_warned_about_and_still_swept) {
  for (const auto* leaf : {"enable", "duration", "mode", "count", "node", "value"}) {
    emulator.command({{"cmd", "remove_node"}, {"path", std::string("/dev2/raw/awgs/0/sweeps/0/") + leaf}});
  }
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("awgcontrol", int64_t{1});
  module->execute();
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Could not restart AWG. Is the AWG available on the specified device?"),
            1u);
  // The AWG could not be started, but the sweep still advances on trigger edges and needs one for
  // each of its five points.
  programMarks({1024, 1024, 1024, 1024, 1024}, 0.3);
  EXPECT_TRUE(finishes());
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

TEST_F(SweepModes, slow_demodulators_are_raised_to_200_hz_with_a_warning) {
  setNode("/dev2/demods/0/rate", 0.005);
  // A rate of exactly 0.01 still counts as too slow. Both rates have to be low, since the warning
  // is about all subscribed demodulators together.
  setNode("/dev2/demods/1/rate", 0.01);
  configure("oscs/0/freq", 1e3, 5e3);
  module->subscribe("/dev2/demods/1/sample");
  module->set("samplecount", int64_t{2});
  module->execute();
  EXPECT_EQ(logs.count(logging::Severity::warning, "All subscribed demodulator sampling rates are smaller than 10mHz. "
                                                   "Will force higher value."),
            1u);
  for (const auto* path : {"/dev2/demods/0/rate", "/dev2/demods/1/rate"}) {
    EXPECT_EQ(emulator.command({{"cmd", "node"}, {"path", path}}).at("value").to_number<double>(), 200.0) << path;
  }
  EXPECT_TRUE(finishes());
}

TEST_F(SweepModes, a_bidirectional_scan_goes_there_and_back) {
  configure("sigouts/0/amplitudes/0", 1.0, 3.0);
  module->set("samplecount", int64_t{3});
  module->set("scan", int64_t{2});
  module->execute();
  ASSERT_TRUE(finishes());
  const auto node = readSweep(samplePath);
  ASSERT_TRUE(node);
  // Three points there and three back make a wave of six, twice the sample count. The turning
  // value 3.0 appears twice because the way back starts with it.
  EXPECT_THAT(node->getLastDataChunk().data.at(0).doubleSignal("grid"), ElementsAre(1.0, 2.0, 3.0, 3.0, 2.0, 1.0));
}

TEST_F(SweepModes, each_device_records_with_its_own_time_base) {
  // Gives dev1 a clock different from that of dev2, so a time base shared between the two nodes
  // would fail one of the checks. It is set before the module hears of the device.
  setNode("/dev1/system/properties/timebase", 1.0 / 60e6);
  module->set("device", std::string("dev1,dev2"));
  module->subscribe("/dev1/demods/0/sample");
  module->subscribe(samplePath);
  module->set("start", 1e3);
  module->set("stop", 2e3);
  module->set("samplecount", int64_t{2});
  module->set("bandwidthcontrol", int64_t{1});
  module->set("bandwidth", 100.0);
  module->set("order", int64_t{4});
  module->execute();
  ASSERT_TRUE(finishes());
  CoreNodeTree tree;
  // Both paths are taken from one read, because reading hands the recordings over and a second
  // read would not return them.
  module->readNodes(tree);
  ASSERT_TRUE(tree.contains("/dev1/demods/0/sample"));
  ASSERT_TRUE(tree.contains(samplePath));
  EXPECT_DOUBLE_EQ(tree.at("/dev1/demods/0/sample")->getTimeBase(), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(tree.at(samplePath)->getTimeBase(), timebase);
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

constexpr double pi = 3.141592653589793;

TEST_F(SweepModes, an_impedance_sweep_records_the_load_and_steps_its_current_range_by_band) {
  const std::string impedancePath = "/dev2/imps/0/sample";
  module->set("device", std::string("dev2"));
  module->subscribe(impedancePath);
  module->set("start", 500.0);
  module->set("stop", 4500.0);
  // The grid is 500, 1500, 2500, 3500 and 4500 Hz, so exactly one point lies below the band limit
  // of 1 kHz.
  module->set("samplecount", int64_t{5});
  module->set("bandwidthcontrol", int64_t{1});
  module->set("bandwidth", 100.0);
  module->set("order", int64_t{4});
  emulator.command({{"cmd", "clear_log"}});
  module->execute();
  ASSERT_TRUE(finishes());
  EXPECT_EQ(logs.count(logging::Severity::warning, "Cannot access frequency limit registers. Use Fallback values."),
            1u);
  for (const auto* path : {"/dev2/raw/sigins/0/rangestep/invalidatetime", "/dev2/raw/currins/0/rangestep/invalidatetime",
                           "/dev2/raw/sigins/0/rangestep/minacquisitiontime",
                           "/dev2/raw/currins/0/rangestep/minacquisitiontime"}) {
    EXPECT_EQ(emulator.command({{"cmd", "node"}, {"path", path}}).at("value").to_number<double>(), 0.08) << path;
  }
  // The fallback bands of four-terminal units: below 1 kHz the smallest range, written as 1e-7.
  std::vector<double> minimumRanges;
  for (const auto& entry : emulator.requestLog()) {
    const auto& request = entry.as_object();
    if (request.at("path").as_string() == "/dev2/raw/currins/0/rangestep/minrange") {
      const auto bytes = test::fromHex(std::string(request.at("payload").as_string()));
      double value = 0.0;
      std::memcpy(&value, bytes.data(), sizeof value);
      minimumRanges.push_back(value);
    }
  }
  // Two writes for five points: the range is written when the band changes, not at each point. The
  // four points above 1 kHz share the second value.
  EXPECT_THAT(minimumRanges, ElementsAre(1e-7, 1e-5));
  const auto node = readSweep(impedancePath);
  ASSERT_TRUE(node);
  const auto& wave = node->getLastDataChunk().data.at(0);
  EXPECT_EQ(wave.header().sampleformat, 2);
  for (std::size_t i = 0; i < 5; ++i) {
    const double grid = 500.0 + 1000.0 * static_cast<double>(i);
    EXPECT_DOUBLE_EQ(wave.doubleSignal("realz")[i], 100.0) << i;
    // The expected values are those of 100 ohms in series with 1 mH, as imagz grows with 2 * pi *
    // f * L. At 500 Hz that is about 3.14 and at 1500 Hz about 9.42.
    EXPECT_DOUBLE_EQ(wave.doubleSignal("imagz")[i], 2.0 * pi * grid * 1e-3) << i;
  }
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

TEST_F(SweepModes, the_remaining_time_is_known_once_the_sweep_runs_and_never_negative) {
  configure("oscs/0/freq", 1e3, 5e3);
  module->set("samplecount", int64_t{40});
  EXPECT_TRUE(std::isnan(module->getDouble("remainingtime")));
  module->execute();
  std::vector<double> seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!module->finished() && std::chrono::steady_clock::now() < deadline) {
    std::uint64_t stamp = 0;
    module->timestamp(stamp);
    // Sampled from the caller's side while the module works, to catch a negative or unknown value
    // between two points.
    seen.push_back(module->getDouble("remainingtime"));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(module->finished());
  seen.push_back(module->getDouble("remainingtime"));
  // Skips the leading NaN values from before the first estimate. The assertion after it must come
  // before the iterator is dereferenced.
  const auto known = std::find_if(seen.begin(), seen.end(), [](double t) { return !std::isnan(t); });
  ASSERT_NE(known, seen.end());
  EXPECT_GT(*known, 0.0);
  // NaN fails this comparison as well, so an estimate that was known once may not become unknown
  // again.
  EXPECT_TRUE(std::all_of(known, seen.end(), [](double t) { return t >= 0.0; }));
  EXPECT_LT(seen.back(), *known);
}

}  // namespace
}  // namespace vornak
