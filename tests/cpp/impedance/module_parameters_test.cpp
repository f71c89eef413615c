// The impedance module's parameters: defaults, what a change of mode, loads and frequencies does,
// the values a selected device brings, and the refusal of steps that do not exist.

#include "impedance/impedance_module_fixture.hpp"
#include "modules/impedance/calib_range_lists.hpp"

namespace vornak::test {
namespace {

using ImpedanceParameters = ImpedanceModuleTest;

// Start and stop stay 0 until a device brings its range, while the sample count has a default of
// its own. Load paths count from 0, so loads/2/r is the value that messages call R3.
TEST_F(ImpedanceParameters, a_new_module_reads_its_defaults) {
  EXPECT_EQ(module->getDouble("freq/start"), 0.0);
  EXPECT_EQ(module->getDouble("freq/stop"), 0.0);
  EXPECT_EQ(module->getInt("freq/samplecount"), 201);
  EXPECT_EQ(module->getInt("expectedstatus"), 0);
  EXPECT_EQ(module->getInt("validation"), 1);
  EXPECT_EQ(module->getInt("status"), 0);
  EXPECT_EQ(module->getDouble("loads/2/r"), 1000.0);
  EXPECT_EQ(module->getDouble("loads/1/c"), 6.57e-15);
  EXPECT_EQ(module->getString("message"), "");
}

// The expected status is a mask in which bit n stands for step n. Mode 16 gives 13 = 1 + 4 + 8, so
// it needs steps 0, 2 and 3 but no step 1. The high impedance load adds 8 where the mode contains
// 4, turning 7 into 15 and 4 into 12, and leaves mode 3 as it is. Modes such as 9, 15 or 17 expect
// nothing and give 0.
TEST_F(ImpedanceParameters, the_expected_status_follows_mode_and_high_impedance_load) {
  struct Case {
    std::int64_t mode;
    std::int64_t highLoad;
    std::int64_t expected;
  };
  for (const auto& c : {Case{7, 1, 15}, Case{3, 1, 3}, Case{7, 0, 7}, Case{8, 0, 7}, Case{16, 0, 13},
                        Case{4, 1, 12}, Case{9, 0, 0}, Case{15, 0, 0}, Case{0, 0, 0}, Case{17, 0, 0}}) {
    // One module serves all rows, so each row sets both parameters and does not inherit the load
    // setting of the row before.
    module->set("highimpedanceload", c.highLoad);
    module->set("mode", c.mode);
    EXPECT_EQ(module->getInt("expectedstatus"), c.expected) << "mode " << c.mode << ", high load " << c.highLoad;
  }
}

// Internal mode gives loads 1 to 3 a capacitance of 6.57 fF and load 0 none; the change to mode 7
// clears all four. With status 0 against an expected 7, bit 0 is the first one missing, which puts
// the step at 0.
TEST_F(ImpedanceParameters, entering_and_leaving_internal_mode_sets_the_load_capacitances) {
  module->set("mode", int64_t{4});
  module->set("mode", int64_t{16});
  EXPECT_EQ(module->getDouble("loads/0/c"), 0.0);
  for (const char* path : {"loads/1/c", "loads/2/c", "loads/3/c"}) {
    EXPECT_EQ(module->getDouble(path), 6.57e-15) << path;
  }
  module->set("mode", int64_t{7});
  for (const char* path : {"loads/0/c", "loads/1/c", "loads/2/c", "loads/3/c"}) {
    EXPECT_EQ(module->getDouble(path), 0.0) << path;
  }
  // The first missing step of the expected status is the next one.
  EXPECT_EQ(module->getInt("step"), 0);
}

// The cut takes effect at once, even with no device selected and the module not executing. The
// message is looked for only after execute, and by polling, as it need not be there when set
// returns.
TEST_F(ImpedanceParameters, more_than_1500_points_are_cut_with_a_message) {
  module->set("freq/samplecount", int64_t{2000});
  EXPECT_EQ(module->getInt("freq/samplecount"), 1500);
  module->set("device", std::string("dev1"));
  module->execute();
  module->set("freq/samplecount", int64_t{2000});
  EXPECT_TRUE(waitFor([&] {
    return message().find("Maximum 1500 points are allowed for the user compensation.") != std::string::npos;
  })) << message();
  EXPECT_EQ(module->getInt("freq/samplecount"), 1500);
}

// Unlike the sample count, the stop frequency is not corrected: the message asks for a lower value
// and the parameter keeps 6 MHz.
TEST_F(ImpedanceParameters, a_stop_frequency_above_the_maximum_is_reported_and_kept) {
  module->set("device", std::string("dev1"));
  module->execute();
  module->set("freq/stop", 6e6);
  EXPECT_TRUE(waitFor([&] { return message().find("Please choose a stop frequency below 5 MHz.") != std::string::npos; }))
      << message();
  EXPECT_EQ(module->getDouble("freq/stop"), 6e6);
}

TEST_F(ImpedanceParameters, the_device_family_sets_the_frequency_range) {
  struct Case {
    const char* device;
    double start;
    double stop;
  };
  // The JN instruments here reach 5 MHz; their compensation goes up to 10 MHz at most.
  for (const auto& c : {Case{"dev1", 80.0, 5e6}, Case{"dev2", 1000.0, 1e8}, Case{"dev3", 80.0, 5e6},
                        Case{"dev4", 80.0, 5e6}}) {
    // The same module goes through all four devices, so each selection has to replace the range of
    // the previous one: from 80 Hz up to 1 kHz for dev2 and back to 80 Hz for dev3.
    module->set("device", std::string(c.device));
    EXPECT_EQ(module->getDouble("freq/start"), c.start) << c.device;
    EXPECT_EQ(module->getDouble("freq/stop"), c.stop) << c.device;
    EXPECT_EQ(module->getInt("freq/samplecount"), 201) << c.device;
  }
}

TEST_F(ImpedanceParameters, the_third_load_follows_the_terminal_mode_of_the_device) {
  module->set("device", std::string("dev1"));
  ASSERT_EQ(module->getDouble("loads/2/r"), 1000.0);
  // The change is made on the instrument and not through the module, which has to notice it by
  // itself; hence the wait. Mode 1 is two-terminal and takes 100 kOhm, mode 0 is four-terminal and
  // takes 1 kOhm.
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1/imps/0/mode"}, {"value", 1}});
  EXPECT_TRUE(waitFor([&] { return module->getDouble("loads/2/r") == 100000.0; }));
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1/imps/0/mode"}, {"value", 0}});
  EXPECT_TRUE(waitFor([&] { return module->getDouble("loads/2/r") == 1000.0; }));
  // A value of the user's own stays through a switch.
  module->set("loads/2/r", 2000.0);
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1/imps/0/mode"}, {"value", 1}});
  // A value that must not change offers nothing to poll for, so the test allows a fixed time for
  // an unwanted switch to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(module->getDouble("loads/2/r"), 2000.0);
}

TEST_F(ImpedanceParameters, a_step_outside_0_to_3_is_refused_when_it_is_set) {
  for (const std::int64_t step : {-1, 4, 5}) {
    EXPECT_THROW(module->set("step", step), QVAPIException) << step;
  }
  // A fractional step is refused and not rounded, while the whole number 2.0 below is accepted and
  // reads back as 2.
  EXPECT_THROW(module->set("step", 3.5), QVAPIException);
  EXPECT_THROW(module->set("step", std::string("5")), QVAPIException);
  module->set("step", int64_t{3});
  EXPECT_EQ(module->getInt("step"), 3);
  module->set("step", 2.0);
  EXPECT_EQ(module->getInt("step"), 2);
}

// The refusal comes from set itself, so a caller learns of it without waiting for a message.
TEST_F(ImpedanceParameters, read_only_parameters_refuse_a_set) {
  for (const char* path : {"status", "message", "progress"}) {
    EXPECT_THROW(module->set(path, int64_t{1}), QVAPIException) << path;
  }
}

// ---- Calibration ranges -------------------------------------------------------------------------

TEST(ImpedanceCalibRanges, internal_jn_steps_measure_the_ranges_without_references) {
  const auto lists = detail::makeJnCalibRanges();
  ASSERT_EQ(lists.internalRanges.size(), 36U);
  // Collects the indices of the ranges that a step measures, on the four-terminal or the
  // two-terminal side.
  const auto measured = [&](std::uint64_t step, bool fourTerminal) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < lists.internalRanges.size(); ++i) {
      const auto& range = lists.internalRanges[i];
      if (fourTerminal ? detail::isStepCalibrated4T(range, step) : detail::isStepCalibrated2T(range, step)) {
        indices.push_back(i);
      }
    }
    return indices;
  };
  using V = std::vector<std::size_t>;
  // The lengths of these lists fix how many sweeps an internal step takes on a JN instrument: 9 +
  // 3 = 12 for step 0, 14 + 3 = 17 for step 2 and 7 + 3 = 10 for step 3. The sequence test counts
  // the same numbers, so a change to the table has to be made in both places. Steps 2 and 3 share
  // no range, as each range names one load step.
  EXPECT_EQ(measured(0, true), (V{0, 1, 2, 3, 4, 5, 10, 11, 17}));
  EXPECT_EQ(measured(0, false), (V{0, 6, 12}));
  EXPECT_EQ(measured(2, true), (V{0, 1, 2, 6, 7, 8, 12, 13, 14, 15, 16, 17, 20, 22}));
  EXPECT_EQ(measured(2, false), (V{0, 6, 12}));
  EXPECT_EQ(measured(3, true), (V{24, 25, 26, 27, 28, 29, 33}));
  EXPECT_EQ(measured(3, false), (V{18, 24, 30}));
  EXPECT_EQ(lists.userRanges.size(), 3U);
  EXPECT_EQ(lists.userRangesHighLoad.size(), 6U);
  // With the high load the list grows from three user ranges to six, and the one at index 4 takes
  // its load in step 3 instead of step 2.
  EXPECT_EQ(lists.userRangesHighLoad[4].loadStep4T, 3U);
}

TEST(ImpedanceCalibRanges, kt5_ranges_carry_the_amplifier_gains_into_the_input_range) {
  const auto lists = detail::makeKt5CalibRanges();
  ASSERT_EQ(lists.internalRanges.size(), 16U);
  EXPECT_TRUE(lists.userRangesHighLoad.empty());
  // The input range is a voltage after amplification: the 10 mA user range at a gain of 100 needs
  // 1 V.
  EXPECT_FLOAT_EQ(lists.internalRanges[12].currentInputRange, 0.1f);
  EXPECT_FLOAT_EQ(lists.userRanges[0].currentInputRange, 1.0f);
  // The two-terminal side repeats the four-terminal rules.
  EXPECT_EQ(lists.internalRanges[14].loadRef2T, (std::vector<std::uint64_t>{15, 10, 11}));
  EXPECT_EQ(lists.internalRanges[14].shortRef2T, (std::vector<std::uint64_t>{15, 10, 11}));
}

// A range belongs to the one load step that it names: with loadStep4T at 2 it is measured in step
// 2 and not in step 3, and with 3 it is no longer measured in step 2.
TEST(ImpedanceCalibRanges, load_steps_and_references) {
  detail::CalibRange range(1.0f, 1e-3f);
  range.loadStep4T = 2;
  EXPECT_FALSE(detail::isStepCalibrated4T(range, 3));
  EXPECT_TRUE(detail::isStepCalibrated4T(range, 2));
  range.loadStep4T = 3;
  EXPECT_FALSE(detail::isStepCalibrated4T(range, 2));
  range.loadRef4T = {1, 2, 3};
  // Comparing addresses shows that steps 2 and 3 share one list and that the function returns the
  // member itself, not a copy.
  EXPECT_EQ(&detail::reference4T(range, 3), &range.loadRef4T);
  EXPECT_EQ(&detail::reference4T(range, 2), &range.loadRef4T);
  // The transfer overwrites and does not merge: the empty four-terminal short list has to wipe out
  // these two entries, while the load references and the load step are carried over.
  range.shortRef2T = {9, 9};
  detail::transfer4Tto2T(range);
  EXPECT_TRUE(range.shortRef2T.empty());
  EXPECT_EQ(range.loadRef2T, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(range.loadStep2T, 3U);
}

}  // namespace
}  // namespace vornak::test
