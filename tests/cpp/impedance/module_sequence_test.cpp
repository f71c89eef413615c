// The impedance module's compensation sequence on a simulated JN instrument: steps and status,
// the passes of an internal compensation, the scoped device settings, stops and refusals.

#include <cstring>

#include "impedance/impedance_module_fixture.hpp"
#include "modules/impedance/impedance_guards.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

using namespace std::chrono_literals;

using ImpedanceSequence = ImpedanceModuleTest;

// Unqualified calls in this unnamed namespace find these functions before the ones of the same
// name in the fixture header.
std::complex<double> shortZ(double) { return {0.01, 0.0}; }
std::complex<double> openZ(double f) { return 1.0 / std::complex<double>(0.0, 2.0 * M_PI * f * 1e-11); }
std::complex<double> loadZ(double) { return {1000.0, 0.0}; }

// Each finished step adds its bit to the status, 1, then 1 + 2 = 3, then 3 + 4 = 7, and moves the
// step on, except that the last one stays at 2. The sweep counts are running totals: the load adds
// three to the two before it.
TEST_F(ImpedanceSequence, sol_steps_set_their_status_bits_and_advance_the_step) {
  startOn("dev1");
  module->set("mode", int64_t{7});
  ASSERT_EQ(module->getInt("expectedstatus"), 7);
  struct Expect {
    StubSweeper::Model model;
    std::int64_t status;
    std::int64_t nextStep;
    std::size_t sweeps;
  };
  // The short and the open are measured on the 10 mA range only; the load on all three.
  const std::vector<Expect> steps{{shortZ, 1, 1, 1}, {openZ, 3, 2, 2}, {loadZ, 7, 2, 5}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Validation is on by default, so the stub must answer with the reference that the coming step
    // expects, set before the step starts.
    stub->model(steps[i].model);
    runStep();
    EXPECT_EQ(module->getInt("status"), steps[i].status) << message();
    EXPECT_EQ(module->getInt("step"), steps[i].nextStep);
    EXPECT_EQ(stub->executions(), steps[i].sweeps);
  }
  EXPECT_NE(message().find("Calibration step LOAD successfully finished."), std::string::npos) << message();
  // The stub records settings as text and keeps the last value of each path, so numbers are
  // compared as strings. The 11 points come from startOn.
  const auto settings = stub->settings();
  EXPECT_EQ(settings.at("sweep/device"), "dev1");
  EXPECT_EQ(settings.at("sweep/gridnode"), "oscs/0/freq");
  EXPECT_EQ(settings.at("sweep/samplecount"), "11");
  EXPECT_EQ(settings.at("sweep/maxbandwidth"), "10");
  EXPECT_EQ(settings.at("sweep/averaging/time"), "0.1");
  const auto subscriptions = stub->subscriptions();
  for (const char* path : {"/dev1/imps/0/sample", "/dev1/demods/2/sample", "/dev1/demods/0/sample"}) {
    EXPECT_NE(std::find(subscriptions.begin(), subscriptions.end(), path), subscriptions.end()) << path;
  }
}

TEST_F(ImpedanceSequence, jn_internal_steps_count_their_four_and_two_terminal_passes) {
  startOn("dev1");
  module->set("mode", int64_t{16});
  // One canned model answers every pass of a step, and the same 1 kOhm serves both load steps, so
  // the traces are not held against their targets here.
  module->set("validation", int64_t{0});
  ASSERT_EQ(module->getInt("expectedstatus"), 13);
  std::size_t before = 0;
  // The passes are the ranges of the step on both sides: 9 four-terminal and 3 two-terminal ones
  // make the 12 of step 0. The stub's counter runs on, so the total before each step is
  // subtracted.
  for (const auto& [step, passes] : {std::pair<std::int64_t, std::size_t>{0, 12}, {2, 17}, {3, 10}}) {
    stub->model(step == 0 ? shortZ : loadZ);
    runStep(step);
    EXPECT_EQ(stub->executions() - before, passes) << "step " << step << ": " << message();
    before = stub->executions();
  }
  EXPECT_EQ(module->getInt("status"), 13) << message();
  // The two-terminal passes put the instrument back into four-terminal mode and the input on.
  EXPECT_EQ(node("/dev1/imps/0/mode").to_number<std::int64_t>(), 0);
  // The input must be on again, since DisableInputVoltage switches it off while it lives.
  EXPECT_EQ(node("/dev1/sigins/0/on").to_number<std::int64_t>(), 1);
}

// The short is completed first, so the failure hits the open step, which works under temporary
// frequency limits. The sweeper then throws on execute, and the limits must return to their
// earlier values while the status keeps the bit of the short.
TEST_F(ImpedanceSequence, a_failing_open_step_restores_the_frequency_limits) {
  startOn("dev1");
  module->set("mode", int64_t{7});
  stub->model(shortZ);
  runStep();
  ASSERT_EQ(module->getInt("status"), 1) << message();
  std::vector<double> before;
  for (int n = 0; n < 8; ++n) {
    before.push_back(nodeDouble("/dev1/raw/impedance/calib/freqlimit2t/" + std::to_string(n) + "/freq"));
  }
  stub->failExecute(true);
  // The step counter already points at the open, so this runs step 1.
  runStep();
  EXPECT_NE(message().find("Calibration failed. The sweep could not start."), std::string::npos) << message();
  EXPECT_EQ(module->getInt("status"), 1);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit2t/" + std::to_string(n) + "/freq"), before[n]) << n;
  }
  // The guard wrote its own limits on the way.
  bool wroteLimits = false;
  // Equal values before and after would also be found if nothing had been written, so the request
  // log has to show a write to a limit.
  for (const auto& path : setPaths()) {
    wroteLimits = wroteLimits || path == "/dev1/raw/impedance/calib/freqlimit4t/2/freq";
  }
  EXPECT_TRUE(wroteLimits);
  // The module lives on and takes the step again.
  stub->failExecute(false);
  stub->model(openZ);
  runStep();
  EXPECT_EQ(module->getInt("status"), 3) << message();
}

TEST_F(ImpedanceSequence, a_stop_during_a_sweep_interrupts_the_step_and_restores_the_output) {
  startOn("dev1");
  module->set("mode", int64_t{7});
  const double amplitude = nodeDouble("/dev1/sigouts/0/amplitudes/0");
  const double range = nodeDouble("/dev1/sigouts/0/range");
  // Without the hold the sweep would end after 20 ms and the stop could come too late to interrupt
  // it.
  stub->hold(true);
  // Set directly and not through runStep, which would wait for an end that the held sweep does not
  // reach.
  module->set("calibrate", int64_t{1});
  ASSERT_TRUE(waitFor([&] { return stub->executions() == 1; }));
  // The range was changed for the measurement.
  EXPECT_NE(nodeDouble("/dev1/sigouts/0/range"), range);
  // The checks below do not poll: once stop returns, the output, the message and calibrate must
  // already be settled.
  module->stop();
  EXPECT_NE(message().find("Calibration interrupted."), std::string::npos) << message();
  EXPECT_EQ(module->getInt("calibrate"), 0);
  EXPECT_EQ(module->getInt("status"), 0);
  EXPECT_EQ(nodeDouble("/dev1/sigouts/0/amplitudes/0"), amplitude);
  EXPECT_EQ(nodeDouble("/dev1/sigouts/0/range"), range);
}

// The loads are checked before any step of internal mode, even for step 0, which measures the
// short. The sweep count of 0 shows that the refusal comes before the measurement.
TEST_F(ImpedanceSequence, an_internal_load_that_cannot_be_divided_by_is_refused_before_the_step) {
  startOn("dev1");
  module->set("mode", int64_t{16});
  // NaN does not get this far: the parameter refuses it.
  for (const double r : {0.0, -5.0}) {
    module->set("loads/2/r", r);
    runStep(0);
    EXPECT_NE(message().find("Load resistance R3 must be finite and positive"), std::string::npos) << message();
    EXPECT_EQ(stub->executions(), 0U);
  }
}

TEST_F(ImpedanceSequence, rejected_load_values_start_no_step) {
  startOn("dev1");
  module->set("mode", int64_t{8});
  // 10 against 50 is a ratio of 0.2, above the 0.1 that this mode allows. The step is the first
  // one, so the values are tested before any load is measured.
  module->set("loads/0/r", 10.0);
  module->set("loads/1/r", 50.0);
  runStep(0);
  EXPECT_NE(message().find("Load values R1 and R2 are too close to each other."), std::string::npos) << message();
  EXPECT_EQ(stub->executions(), 0U);
}

TEST_F(ImpedanceSequence, nothing_starts_before_a_device_is_selected) {
  module->execute();
  module->set("mode", int64_t{7});
  // runStep would wait in vain here, because the request stays pending: calibrate still reads 1
  // after a fixed pause and no sweep has run.
  module->set("calibrate", int64_t{1});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(module->getInt("calibrate"), 1);
  EXPECT_EQ(stub->executions(), 0U);
}

TEST_F(ImpedanceSequence, a_trace_that_does_not_match_its_load_fails_the_step) {
  startOn("dev1");
  module->set("mode", int64_t{7});
  // 50 Ohm is far above what a short may show in this mode, between 10.4 and 10.6 Ohm. The text of
  // the validation error ends up in the message behind "Calibration failed.", and the status gains
  // no bit.
  stub->model([](double) { return std::complex<double>(50.0, 0.0); });
  runStep(0);
  EXPECT_NE(message().find("Calibration failed. Too big measurement value during calibration."), std::string::npos)
      << message();
  EXPECT_EQ(module->getInt("status"), 0);
}

TEST_F(ImpedanceSequence, a_setting_changed_between_steps_is_put_back_and_reported) {
  startOn("dev1");
  module->set("mode", int64_t{7});
  stub->model(shortZ);
  runStep();
  ASSERT_EQ(module->getInt("status"), 1);
  // Both values are changed on the instrument, behind the module's back, after the short was
  // measured. The next step puts the cable length back from 2 to 1, names both changes in one
  // message and still completes, so the status reaches 3.
  setNode("/dev1/system/impedance/calib/cablelength", 2.0);
  setIntNode("/dev1/imps/0/current/inputselect", 1);
  stub->model(openZ);
  runStep();
  EXPECT_NE(message().find("Reseted following parameters as they were changed between compensation steps:\n"
                           "Please do not change the cable length during compensation.\n"
                           "Please do not change the current input during compensation."),
            std::string::npos)
      << message();
  EXPECT_EQ(nodeDouble("/dev1/system/impedance/calib/cablelength"), 1.0);
  EXPECT_EQ(module->getInt("status"), 3);
}

// Mode 1 contains the short alone, and it takes a single sweep. The amplifier turns the current
// into a voltage, so the gain and the input range have to fit together: 0.01 A x 100 = 1 V.
TEST_F(ImpedanceSequence, a_kt5_step_sets_the_amplifier_and_the_input_of_the_current) {
  startOn("dev2");
  module->set("mode", int64_t{1});
  stub->model(shortZ);
  runStep(0);
  EXPECT_EQ(module->getInt("status"), 1) << message();
  EXPECT_EQ(stub->executions(), 1U);
  // The 10 mA range goes through the amplifier at gain 100: the current input sees 1 V.
  EXPECT_EQ(node("/dev2/zctrls/0/tamp/0/currentgain").to_number<std::int64_t>(), 100);
  EXPECT_EQ(nodeDouble("/dev2/sigins/0/range"), 1.0);
  EXPECT_EQ(nodeDouble("/dev2/sigins/1/range"), 1.0);
  // a = min(0.01 x 0.5 x 50, 0.5) for the short; the output range is left alone.
  bool amplitude = false;
  // The product is 0.25, below the cap of 0.5. It is looked up in the request log, which still
  // holds the write even if a later one has replaced the value on the node.
  for (const auto& entry : emulator.requestLog()) {
    if (entry.at("path").as_string() == "/dev2/sigouts/0/amplitudes/0" && (entry.at("type").as_int64() == 8 ||
                                                                          entry.at("type").as_int64() == 20)) {
      const auto bytes = fromHex(std::string(entry.at("payload").as_string()));
      double value = 0.0;
      // The payload holds the raw bytes of a double, so it is copied and not parsed; the
      // comparison allows for rounding.
      std::memcpy(&value, bytes.data(), sizeof value);
      amplitude = amplitude || std::abs(value - 0.25) < 1e-6;
    }
  }
  EXPECT_TRUE(amplitude);
}

// ---- Guards on their own --------------------------------------------------------------------------

using ImpedanceGuards = ImpedanceModuleTest;

// The guards change their nodes on construction and put them back on destruction. The throw
// unwinds them in reverse order before the handler is entered, so the nodes can be read as
// restored right after the block.
TEST_F(ImpedanceGuards, guards_restore_their_nodes_when_a_block_throws) {
  try {
    detail::DisableInputVoltage off(DeviceFamily::JN, "dev1", *session);
    detail::Set2TMode twoTerminal("dev1", *session);
    detail::SetCurrentManualVoltageAuto ranging("dev1", *session);
    EXPECT_EQ(node("/dev1/sigins/0/on").to_number<std::int64_t>(), 0);
    EXPECT_EQ(node("/dev1/imps/0/mode").to_number<std::int64_t>(), 1);
    EXPECT_EQ(node("/dev1/imps/0/auto/inputrange").to_number<std::int64_t>(), 0);
    throw std::runtime_error("measurement failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(node("/dev1/sigins/0/on").to_number<std::int64_t>(), 1);
  EXPECT_EQ(node("/dev1/imps/0/mode").to_number<std::int64_t>(), 0);
  EXPECT_EQ(node("/dev1/imps/0/auto/inputrange").to_number<std::int64_t>(), 1);
  // Other families keep their input as it is.
  emulator.command({{"cmd", "clear_log"}});
  { detail::DisableInputVoltage off(DeviceFamily::KT5, "dev2", *session); }
  // The log was cleared just before, so an empty list means that neither creating nor destroying
  // the guard sent a numeric set.
  EXPECT_TRUE(setPaths().empty());
}

// While the guard lives, entry 1 of the four-terminal table drops from 1 MHz to 300 kHz, and entry
// 3 has its range set to 0. Frequencies and ranges must both come back, as a failed open step
// relies on this guard to leave the instrument as it was.
TEST_F(ImpedanceGuards, the_open_limits_hold_while_the_guard_lives) {
  {
    detail::SetOpenFreqLimits limits("dev1", *session);
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit2t/3/freq"), 2000.0);
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit4t/2/freq"), 2000.0);
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit4t/1/freq"), 3e5);
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit4t/3/range"), 0.0);
    EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit2t/5/range"), 0.0);
  }
  EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit4t/1/freq"), 1e6);
  EXPECT_EQ(nodeDouble("/dev1/raw/impedance/calib/freqlimit4t/2/range"), 1e-5);
}

TEST_F(ImpedanceGuards, a_refused_restore_logs_the_guards_warning) {
  LogRecords logs;
  {
    detail::Set2TMode twoTerminal("dev1", *session);
    // The faults are armed after the guard has made its own change, so only the restore is
    // refused. The guard has to swallow that error and log it once, because an exception leaving
    // its destructor would end the program.
    for (const int type : {7, 19}) {
      emulator.command({{"cmd", "fault"}, {"type", type}, {"action", "error"}, {"path", "/dev1/imps/0/mode"}});
    }
  }
  EXPECT_EQ(logs.count(logging::Severity::warning, "Could not change impedance mode after compensation."), 1U);
}

}  // namespace
}  // namespace vornak::test
