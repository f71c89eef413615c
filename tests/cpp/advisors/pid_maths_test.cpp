/*
 * Checks the numerical side of the PID advisor against closed-form results, from the device tables
 * up to the optimiser. A device type fills a DeviceParams, which PidModel combines with the user's
 * PidAdvisorParams into transfer functions for the open path and the feedback path. Optimizer
 * builds on the same pair of inputs, scores a vector of gains against a target step response and
 * is minimised by Simplex. The loop tests share CancellingLoop, a plant and controller simple
 * enough to solve by hand, so expected bandwidths and margins are computed here and not copied
 * from a run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "foundation/Exception.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/pid-advisor/device_params.hpp"
#include "modules/pid-advisor/kt5_rounding.hpp"
#include "modules/pid-advisor/optimizer.hpp"
#include "modules/pid-advisor/pid_model.hpp"
#include "modules/pid-advisor/simplex.hpp"
#include "qvControlSystems/transfer_fn.hpp"
#include "support/log_records.hpp"

namespace vornak::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Converts between hertz and rad/s; the plant bandwidth is set in Hz, while crossover and margin
// frequencies are in rad/s.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The KT5 names match in any mix of case, and a name that merely begins like kt5pll falls into the
// general KT5 family: KT5PLLX gets 426000 and 11 inputs, not 35e6 / 19 and one. The VRX and JNLI
// names depend on case, as the refusals in the next test show.
TEST(PidDeviceParams, families_follow_the_device_type) {
  struct Case {
    std::string type;
    double pidRate;
    std::size_t inputs;
    std::size_t outputs;
  };
  for (const auto& c : {Case{"VRXLI", 14062500.0, 8, 7}, Case{"VRX", 14062500.0, 8, 7},
                        Case{"JNLI", 15e6 / 7, 8, 5}, Case{"kt5pll", 35e6 / 19, 1, 1},
                        Case{"Kt5PlL", 35e6 / 19, 1, 1}, Case{"KT5PLLX", 426000.0, 11, 5},
                        Case{"kt5li", 426000.0, 11, 5}, Case{"default", 426000.0, 11, 5}}) {
    DeviceParams params;
    params.setDeviceType(c.type);
    EXPECT_EQ(params.pidRate, c.pidRate) << c.type;
    EXPECT_EQ(params.inputSignalTypes.size(), c.inputs) << c.type;
    EXPECT_EQ(params.outputSignalTypes.size(), c.outputs) << c.type;
    // The name is kept in the caller's spelling, although the lookup ignores case for some
    // families.
    EXPECT_EQ(params.deviceType, c.type);
  }
  DeviceParams kt5pll;
  kt5pll.setDeviceType("KT5PLL");
  EXPECT_FALSE(kt5pll.phaseInverted);
  EXPECT_EQ(kt5pll.inputSignalTypes.at(3), PID_INPUT_DEMOD);
  EXPECT_EQ(kt5pll.outputSignalTypes.at(0), PID_OUTPUT_OSCILLATOR_FREQUENCY);
  // A second family replaces the first one's map entries.
  kt5pll.setDeviceType("VRXLI");
  EXPECT_EQ(kt5pll.outputSignalTypes.count(11), 1u);
  // Key 0 exists in both families, so a refill that merely added missing keys would leave the
  // oscillator frequency here.
  EXPECT_EQ(kt5pll.outputSignalTypes.at(0), PID_OUTPUT_SIGOUT_AMPLITUDE);
}

TEST(PidDeviceParams, unknown_types_are_logged_and_refused_with_empty_maps) {
  test::LogRecords logs;
  for (const std::string type : {"vrxli", "jnli", "", "DEFAULTS", "XYZ"}) {
    DeviceParams params;
    // A known family comes first so that the maps hold entries; otherwise finding them empty below
    // would prove nothing.
    params.setDeviceType("VRXLI");
    try {
      params.setDeviceType(type);
      ADD_FAILURE() << type;
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Unknown device type.");
    }
    // One recorder serves all five rounds, but the names differ, so each message must appear
    // exactly once.
    EXPECT_EQ(logs.count(logging::Severity::error, "Device has unknown device type '" + type + "'."), 1u);
    EXPECT_THAT(params.inputSignalTypes, IsEmpty());
    // A refusal does not restore the earlier state: the object already carries the refused name
    // when the exception leaves.
    EXPECT_EQ(params.deviceType, type);
  }
}

// The rounding functions change their argument in place. Too large a gain is cut to the largest
// register value, 1e9 becoming 8198182.2 for kt5I, and a negative P becomes 0. Tiny values differ
// by gain: kt5P turns 1e-21 into 0, but kt5I lifts 1e-9 to 1 / 67057.74592 = 1.49e-5, one step of
// its fine grid. A value already on the grid must come back unchanged.
TEST(PidKt5Rounding, gains_snap_to_the_pll_registers) {
  struct Case {
    void (*round)(double&);
    double in;
    double out;
  };
  for (const auto& c : {Case{kt5P, 1e6, 36458.06052045417}, Case{kt5P, -1.0, 0.0},
                        Case{kt5P, 1e-5, 0.0010865431629271472}, Case{kt5P, 142.5, 142.41538545118703},
                        Case{kt5P, 142.4142989080241, 142.4142989080241}, Case{kt5P, 1e-21, 0.0},
                        Case{kt5I, 8198182.209104591, 8198182.209104591}, Case{kt5I, 1e9, 8198182.209104591},
                        Case{kt5I, 1e-9, 1.4912520340200542e-5}, Case{kt5D, 1.0, 1.932765261676828e-5},
                        Case{kt5D, 1e-15, 5.760133289152527e-13}}) {
    double value = c.in;
    c.round(value);
    EXPECT_DOUBLE_EQ(value, c.out) << c.in;
  }
  double middle = 1.9546138660307655;
  kt5I(middle);
  // The product is about 2, so this value already lies on the coarse grid and stays put.
  EXPECT_DOUBLE_EQ(middle, std::round(1.9546138660307655 * 1.02322) / 1.02322);
  double fine = 1.5;
  kt5I(fine);
  // Below the change of range the grid is much finer: 1.5 * 67057.74592 = 100586.62 rounds to
  // 100587, giving about 1.5000057. On the coarse grid 1.5 would have become 1.95.
  EXPECT_DOUBLE_EQ(fine, std::round(1.5 * 67057.74592) / 67057.74592);
}

DeviceParams vrx() {
  DeviceParams device;
  device.setDeviceType("VRXLI");
  return device;
}

TEST(PidModel, default_loop_is_the_whole_ring_with_unity_feedback) {
  const PidAdvisorParams params;
  const PidModel model(vrx(), params);
  const auto open = model.openPathTf(true);
  const auto back = model.feedbackPathTf(true);
  EXPECT_THAT(back.numerator, ElementsAre(1.0));
  EXPECT_THAT(back.denominator, ElementsAre(1.0));
  EXPECT_EQ(back.properties.delay, 0.0);
  // The demodulator contributes 1.2e-6, and half a period of the PID rate is added to the fixed
  // delays. The tolerance of 1e-20 leaves room for little more than a different order of
  // summation.
  const double delay = 2e-7 + 1.2e-6 + 0.5 / params.rate + 2e-7;
  EXPECT_NEAR(open.properties.delay, delay, 1e-20);
  // Demodulator X of order 4: the four sections together pass 2^-1/2 at DC.
  EXPECT_NEAR(control::dcgain(model.demodulator), std::sqrt(0.5), 1e-12);
  EXPECT_EQ(model.demodulator.properties.name, "Demodulator");
  EXPECT_EQ(model.demodulator.properties.delay, 1.2e-6);
  PidAdvisorParams theta = params;
  theta.pidInput = 3;
  // Input 3 passes DC with gain 1, without the factor 2^-1/2 of the default input.
  EXPECT_NEAR(control::dcgain(PidModel(vrx(), theta).demodulator), 1.0, 1e-12);
}

// The ring has five elements, 0 to 4. The forward range starts after a, wraps past 4 and ends with
// b; the feedback range runs from after b up to a. Together they hold each element once: a = 4, b
// = 1 gives 0, 1 and 2, 3, 4. Equal points put the whole ring in the forward path and leave the
// feedback empty.
TEST(PidModel, ranges_split_the_ring_between_two_points) {
  struct Case {
    std::size_t a, b;
    std::vector<std::size_t> forward, feedback;
  };
  for (const auto& c : {Case{1, 1, {2, 3, 4, 0, 1}, {}}, Case{4, 1, {0, 1}, {2, 3, 4}},
                        Case{1, 4, {2, 3, 4}, {0, 1}}, Case{0, 2, {1, 2}, {3, 4, 0}}}) {
    EXPECT_EQ(PidModel::getForwardRange(c.a, c.b), c.forward) << c.a << c.b;
    EXPECT_EQ(PidModel::getFeedbackRange(c.a, c.b), c.feedback) << c.a << c.b;
  }
}

TEST(PidModel, bookkeeping_and_unsupported_selections) {
  PidAdvisorParams params;
  params.dutSource = 4;
  EXPECT_EQ(PidModel(vrx(), params).integratorCount, 1);
  params.dutSource = 2;
  // At 1 Hz the plant is the slowest part of the loop, so it sets the dominant order and the time
  // constant of 1 / (2 pi) = 0.159 s.
  params.dutBw = 1.0;
  const PidModel slow(vrx(), params);
  EXPECT_EQ(slow.dominantOrder, 2);
  EXPECT_DOUBLE_EQ(slow.dominantTimeConstant, 1.0 / kTwoPi);
  params.dutSource = 6;
  params.dutFcenter = 0.0;
  // A centre frequency of zero is replaced by 1e-6 in the parameters the model keeps.
  EXPECT_EQ(PidModel(vrx(), params).params.dutFcenter, 1e-6);
  params.pidInput = 4;  // auxiliary input: a second-order input path, no demodulator
  const PidModel aux(vrx(), params);
  EXPECT_EQ(aux.input.denominator.size(), 3u);
  EXPECT_THAT(aux.demodulator.denominator, ElementsAre(1.0));
  EXPECT_EQ(aux.demodulator.properties.delay, 0.0);
  params.pidInput = 9;
  try {
    PidModel bad(vrx(), params);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid or not yet supported pid input signal index 9 for device type VRXLI.");
  }
  // A DeviceParams that never received a type cannot be modelled, and construction throws.
  EXPECT_THROW(PidModel(DeviceParams(), PidAdvisorParams()), Exception);
}

// A PI controller whose zero cancels the pole of a first-order plant, with every delay of the
// instrument removed: the open loop is PK/(tau s), so the closed loop is a first-order
// low-pass with its corner at PK/(2 pi tau) Hz and 90 degrees of phase margin at PK/tau rad/s.
struct CancellingLoop {
  CancellingLoop() {
    device.setDeviceType("VRXLI");
    device.inputPathDelay = device.demodDelay = device.outputPathDelay = 0.0;
    device.dLimitBandwidth = 1e12;
    // Half a period of the rate counts as loop delay, so an infinite rate makes that share exactly
    // zero.
    params.rate = std::numeric_limits<double>::infinity();
    params.demodOrder = 0;
    params.dutSource = 1;
    params.dutGain = K;
    params.dutBw = 1.0 / (kTwoPi * tau);
    params.p = P;
    // The controller P (1 + 1 / (s tau)) has its zero at 1 / tau rad/s, exactly on the plant's
    // pole. Changing P or tau keeps the cancellation; setting i on its own breaks it.
    params.i = P / tau;
  }
  static constexpr double K = 2.0;
  static constexpr double tau = 1e-3;
  static constexpr double P = 50.0;
  DeviceParams device;
  PidAdvisorParams params;
};

TEST(PidModel, cancelling_pi_loop_has_the_analytic_bandwidth_and_margin) {
  const CancellingLoop loop;
  const PidModel model(loop.device, loop.params);
  const auto open = control::pade(model.openPathTf(true));
  const auto closed = control::feedback(open, control::pade(model.feedbackPathTf(true)));
  // 50 * 2 / 1e-3 = 1e5 rad/s, about 15.9 kHz.
  const double crossover = CancellingLoop::P * CancellingLoop::K / CancellingLoop::tau;
  // The bandwidth is where the gain has dropped by 3 dB, not by a factor of the square root of 2.
  const double bandwidth = crossover * std::sqrt(std::pow(10.0, 0.3) - 1.0) / kTwoPi;
  EXPECT_NEAR(control::bandwidth(closed, true), bandwidth, 1e-6 * bandwidth);
  const auto margins = control::margin(open);
  // An assertion, because back() on an empty vector is undefined.
  ASSERT_FALSE(margins.phaseMargins.empty());
  EXPECT_NEAR(margins.phaseMargins.back(), 90.0, 1e-6);
  EXPECT_NEAR(margins.phaseMarginFrequencies.back(), crossover, 1e-6 * crossover);
}

TEST(PidOptimizer, target_is_the_delayed_low_pass_of_the_target_bandwidth) {
  test::LogRecords logs;
  CancellingLoop loop;
  loop.params.targetBw = 2000.0;
  const std::atomic<bool> stop{false};
  const Optimizer optimizer(loop.device, loop.params, stop, true);
  // Order 1 (below 2.1 times the plant's bandwidth) at 1.05 times the target.
  const double tau = DemodulatorFilter(1).bw3dB2tc(1.05 * 2000.0);
  ASSERT_EQ(optimizer.target().size(), 250u);
  EXPECT_EQ(optimizer.start(), 0.0);
  for (const auto& [t, v] : optimizer.target()) {
    EXPECT_NEAR(v, 1.0 - std::exp(-t / tau), 1e-6) << t;
  }
  EXPECT_EQ(logs.count(logging::Severity::status, "Using PID fit with dominant order 1."), 1u);

  loop.params.targetBw = 1e9;  // far above the plant: reduced to 100 times its bandwidth
  const Optimizer reduced(loop.device, loop.params, stop, true);
  // The plant's corner is about 159 Hz, so the request for 1e9 Hz ends up as about 15.9 kHz.
  EXPECT_NEAR(reduced.parameters().targetBwUsed, 100.0 / (kTwoPi * CancellingLoop::tau), 1e-6);
  EXPECT_EQ(logs.countContaining("because it is too far above dominant BW in the system."), 1u);
}

TEST(PidOptimizer, advice_brings_the_closed_loop_to_the_target_bandwidth) {
  CancellingLoop loop;
  loop.params.targetBw = 1000.0;
  loop.params.mode = 3;
  const std::atomic<bool> stop{false};
  Optimizer optimizer(loop.device, loop.params, stop, true);
  optimizer.guessInitVector();
  // Copied after the guess, so the search works on an optimizer that has already been initialised.
  const Optimizer copy(optimizer);
  const auto start = optimizer.getInitVector();
  const auto x = Simplex(copy, start, 2.220446049250313e-8, {}, 2000, std::function<void(double)>());
  ASSERT_EQ(x.size(), 2u);
  PidAdvisorParams advised = loop.params;
  advised.p = x[0];
  advised.i = x[1];
  const PidModel model(loop.device, advised);
  const auto closed = control::feedback(model.openPathTf(true), model.feedbackPathTf(true));
  // The design aims at 1.05 times the request, so any bandwidth from 1000 to 1100 Hz passes. It is
  // measured on a fresh model with the advised gains, independently of the optimizer's own score.
  EXPECT_NEAR(control::bandwidth(closed, true), 1.05 * 1000.0, 0.05 * 1000.0);
  Optimizer evaluate(loop.device, loop.params, stop, true);
  // A separate optimizer that took no part in the search scores both vectors; lower is better.
  EXPECT_LT(evaluate(x), evaluate(start));
}

TEST(PidOptimizer, raised_stop_flag_ends_an_evaluation) {
  CancellingLoop loop;
  const std::atomic<bool> running{false};
  const std::atomic<bool> stopped{true};
  Optimizer optimizer(loop.device, loop.params, running, true);
  EXPECT_GE(optimizer({1.0, 1.0}), 0.0);
  // The flag is already honoured during construction, so no object comes into being.
  EXPECT_THROW(Optimizer(loop.device, loop.params, stopped, true), QVInterruptException);
  // Two gains are expected here; a shorter vector is reported by an exception.
  EXPECT_THROW(optimizer({1.0}), std::out_of_range);
}

}  // namespace
}  // namespace vornak::detail
