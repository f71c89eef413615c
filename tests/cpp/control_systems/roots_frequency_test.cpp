#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "logging/log_record.hpp"
#include "qvControlSystems/transfer_fn.hpp"
#include "support/log_records.hpp"

using namespace vornak::control;
using Complex = std::complex<double>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Roots, small_polynomials_come_out_in_finder_order) {
  EXPECT_THAT(roots({1, -3, 2}), ElementsAre(Complex(1, 0), Complex(2, 0)));
  EXPECT_THAT(roots({1, 0, 1}), ElementsAre(Complex(0, 1), Complex(0, -1)));
  EXPECT_THAT(roots({1, 2}), ElementsAre(Complex(-2, 0)));
  EXPECT_THAT(roots({0, 2, -4}), ElementsAre(Complex(2, 0)));
  EXPECT_THAT(roots({1, 0, 0}), ElementsAre(Complex(0, 0), Complex(0, 0)));
  for (const auto& p : {std::vector<double>{}, {0, 0}, {5}, {0, 0, 2}}) {
    EXPECT_THAT(roots(p), IsEmpty());
  }
  auto cubic = roots({1, 6, 11, 6});
  ASSERT_EQ(cubic.size(), 3u);
  std::sort(cubic.begin(), cubic.end(), [](Complex a, Complex b) { return a.real() < b.real(); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cubic[static_cast<std::size_t>(i)].real(), -3 + i, 1e-12);
    EXPECT_NEAR(cubic[static_cast<std::size_t>(i)].imag(), 0, 1e-12);
  }
}

TEST(Roots, too_high_a_degree_is_logged_and_gives_nothing) {
  vornak::test::LogRecords records;
  EXPECT_THAT(roots(std::vector<double>(102, 1.0)), IsEmpty());
  EXPECT_EQ(records.count(vornak::logging::Severity::error,
                          "Polynom root finding terminated. The entered Degree is greater than "
                          "MAXDEGREE."),
            1u);
}

TEST(Roots, zeros_poles_and_static_gain) {
  const auto z = zpk(TransferFn({0, 1, 2}, {1, 3, 2}, {}));
  EXPECT_THAT(z.zeros, ElementsAre(Complex(-2, 0)));
  EXPECT_EQ(z.poles.size(), 2u);
  EXPECT_EQ(z.gain, 1.0);
  EXPECT_EQ(zpk(TransferFn({0, 0}, {1, 1}, {})).gain, 0.0);
  EXPECT_TRUE(std::isnan(zpk(TransferFn{}).gain));

  EXPECT_DOUBLE_EQ(dcgain(TransferFn({0, 1}, {1, 2}, {})), 0.5);
  TFProperties discrete;
  discrete.samplingTime = 1e-3;
  EXPECT_DOUBLE_EQ(dcgain(TransferFn({0, 1}, {1, -0.5}, discrete)), 2.0);
  EXPECT_DOUBLE_EQ(dcgain(TransferFn({0, 1, 0}, {1, 3, 0}, {})), 1.0 / 3.0);
  EXPECT_EQ(dcgain(TransferFn({0, 1}, {1, 0}, {})), std::numeric_limits<double>::infinity());
}

TEST(FrequencyResponse, rational_evaluation_special_values) {
  const double inf = std::numeric_limits<double>::infinity();
  const Complex x{0.3, 0.7};
  EXPECT_EQ(evaluate_rational({0, 0}, {1, 2}, x), Complex(0, 0));
  EXPECT_EQ(evaluate_rational({1}, {}, x), Complex(inf, 0));
  EXPECT_EQ(evaluate_rational({1}, {1e-17, 0}, x), Complex(inf, 0));
  EXPECT_EQ(evaluate_rational({0, 0}, {0}, x), Complex(0, 0));
  EXPECT_EQ(evaluate_rational({0, 1}, {1, 1}, {-1, 0}), Complex(inf, 0));
  const Complex one = evaluate_rational({1}, {1, 0}, x);
  EXPECT_NEAR(one.real(), 1, 1e-15);
  EXPECT_NEAR(one.imag(), 0, 1e-15);
}

TEST(FrequencyResponse, responses_with_delays_and_grids) {
  const TransferFn lag({1}, {1, 1}, {});
  const auto h = freqresp(lag, {1}, false);
  EXPECT_NEAR(h[0].real(), 0.5, 1e-15);
  EXPECT_NEAR(h[0].imag(), -0.5, 1e-15);
  const auto b = bode(lag, {1}, false);
  EXPECT_NEAR(b.magnitude[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(b.phase[0], -M_PI / 4, 1e-15);

  TFProperties delayed;
  delayed.delay = 0.001;
  const TransferFn late({1}, {1, 1}, delayed);
  const Complex point{0, 1000};
  const double lost = std::arg(evalfr(lag, point)) - std::arg(evalfr(late, point));
  EXPECT_NEAR(lost, 1.0, 1e-12);
  EXPECT_NEAR(std::abs(evalfr(late, point)), std::abs(evalfr(lag, point)), 1e-15);

  const auto hz = freqresp(lag, {1}, true);
  EXPECT_EQ(hz[0], evalfr(lag, {0, 2 * M_PI}));
  EXPECT_THAT(bode(lag, false).magnitude, IsEmpty());

  TFProperties discrete;
  discrete.samplingTime = 1e-3;
  const TransferFn sampled({1, 0}, {1, -0.5}, discrete);
  const auto grid = bode(sampled, false);
  ASSERT_EQ(grid.magnitude.size(), 512u);
  EXPECT_NEAR(grid.magnitude.back(), 1 / 1.5, 1e-12);
  EXPECT_EQ(evalfr(sampled, {0, 0}).real(), std::numeric_limits<double>::infinity());
  const auto fz = freqz(sampled, {0, M_PI}, false);
  EXPECT_NEAR(fz.values[0].real(), 2, 1e-12);
  EXPECT_NEAR(fz.values[1].real(), 1 / 1.5, 1e-12);
  EXPECT_THAT(fz.frequencies, ElementsAre(0, M_PI));
}

TEST(Margins, classic_loops) {
  const auto unstable = allmargin(TransferFn({10}, {1, 3, 3, 1}, {}));
  ASSERT_EQ(unstable.gainMargins.size(), 1u);
  EXPECT_NEAR(unstable.gainMargins[0], 0.8, 1e-9);
  EXPECT_NEAR(unstable.gainMarginFrequencies[0], std::sqrt(3.0), 1e-9);
  ASSERT_EQ(unstable.phaseMargins.size(), 1u);
  EXPECT_NEAR(unstable.phaseMargins[0], -7.03, 0.01);
  EXPECT_NEAR(unstable.phaseMarginFrequencies[0], 1.9083, 1e-4);
  EXPECT_FALSE(unstable.stable);

  const auto quiet = margin(TransferFn({0.5}, {1, 3, 3, 1}, {}));
  EXPECT_NEAR(quiet.gainMargins[0], 16, 1e-9);
  EXPECT_EQ(quiet.phaseMargins[0], std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(quiet.phaseMarginFrequencies[0]));
  EXPECT_TRUE(quiet.stable);

  const auto first = allmargin(TransferFn({2}, {1, 1}, {}));
  EXPECT_THAT(first.gainMargins, IsEmpty());
  ASSERT_EQ(first.phaseMargins.size(), 1u);
  EXPECT_NEAR(first.phaseMargins[0], 120, 1e-9);
  EXPECT_NEAR(first.phaseMarginFrequencies[0], std::sqrt(3.0), 1e-9);
}

TEST(Margins, bandwidth_against_static_gain) {
  EXPECT_NEAR(bandwidth(TransferFn({1}, {1, 1}, {}), false), 0.99763, 1e-5);
  EXPECT_NEAR(bandwidth(TransferFn({1}, {1, 1}, {}), true), 0.15878, 1e-5);
  EXPECT_TRUE(std::isnan(bandwidth(TransferFn({0, 1}, {1, 0}, {}), false)));
  EXPECT_EQ(bandwidth(TransferFn({1, 0}, {1, 1}, {}), false),
            std::numeric_limits<double>::infinity());
}

TFProperties delayed(double seconds) {
  TFProperties properties;
  properties.delay = seconds;
  return properties;
}

// Loops whose stability with an exact delay is known in closed form: an integrator k/s turns
// -90 degrees and crosses over at k, so its delay of 1 s leaves 90 - k 180/pi degrees and the
// loop is stable below k = pi/2; 2/(s - 1) is stabilised by the loop (one counter-clockwise
// encirclement against its right-half-plane pole) while the delay at its crossover sqrt(3)
// stays below pi/3; (s + 1)/s^2 has two integrators and a crossover at sqrt(golden ratio).
TEST(DelayMargins, stability_and_margins_take_the_delay_exactly) {
  const double golden = std::sqrt((1.0 + std::sqrt(5.0)) / 2.0);
  struct Case {
    std::vector<double> num;
    std::vector<double> den;
    double delay;
    bool stable;
    double crossover;
    double pm;
  };
  const std::vector<Case> cases{
      {{1.5}, {1, 0}, 1.0, true, 1.5, 90.0 - 1.5 * 180.0 / M_PI},
      {{1.6}, {1, 0}, 1.0, false, 1.6, 90.0 - 1.6 * 180.0 / M_PI},
      {{50}, {1, 0}, 1.0, false, 50, std::remainder(90.0 - 50 * 180.0 / M_PI, 360.0)},
      {{2}, {1, -1}, 0.0, true, std::sqrt(3.0), 60.0},
      {{2}, {1, -1}, 0.5, true, std::sqrt(3.0), 60.0 - 0.5 * std::sqrt(3.0) * 180.0 / M_PI},
      {{2}, {1, -1}, 0.7, false, std::sqrt(3.0), 60.0 - 0.7 * std::sqrt(3.0) * 180.0 / M_PI},
      {{1, 1}, {1, 0, 0}, 0.0, true, golden, std::atan(golden) * 180.0 / M_PI},
      {{1, 1}, {1, 0, 0}, 1.0, false, golden, (std::atan(golden) - golden) * 180.0 / M_PI},
      {{10}, {1, 3, 3, 1}, 0.0, false, 1.9083, -7.03},
  };
  for (const auto& c : cases) {
    const auto m = delayMargins(TransferFn(c.num, c.den, delayed(c.delay)));
    SCOPED_TRACE(::testing::Message() << c.num[0] << " delay " << c.delay);
    EXPECT_EQ(m.stable, c.stable);
    ASSERT_EQ(m.phaseMargins.size(), 1u);
    EXPECT_NEAR(m.phaseMarginFrequencies[0], c.crossover, 1e-4 * c.crossover);
    EXPECT_NEAR(m.phaseMargins[0], c.pm, 0.01);
    EXPECT_THAT(m.gainMargins, IsEmpty());
  }
  // The Pade factor of order 4 holds the delay's phase only up to a few radians: 50/s with 1 s
  // of delay reads stable through it.
  EXPECT_TRUE(allmargin(TransferFn({50}, {1, 0}, delayed(1.0))).stable);
}

// Without a delay the closed loop's poles are the roots of D + N: Nyquist's verdict must agree
// with them on loops of every kind, open-loop unstable, with integrators, biproper.
TEST(DelayMargins, verdict_without_delay_matches_the_closed_loop_poles) {
  std::mt19937 random(5);
  const auto uniform = [&random](double lo, double hi) { return lo + (hi - lo) * (random() / 4294967296.0); };
  int judged = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const auto order = static_cast<std::size_t>(uniform(1, 7));
    std::vector<double> den(order + 1);
    std::vector<double> num(order + 1, 0.0);
    for (auto& c : den) {
      c = uniform(-3, 3);
    }
    den[0] = 1.0;
    if (trial % 3 == 0) {
      den.back() = 0.0;
    }
    const auto zeros = static_cast<std::size_t>(uniform(0, static_cast<double>(order) + 1));
    for (std::size_t i = order - std::min(zeros, order); i <= order; ++i) {
      num[i] = uniform(-3, 3) * std::pow(10.0, uniform(-3, 3));
    }
    const auto closed = roots(polyAdd(1.0, den, 1.0, num));
    const auto open = roots(den);
    const auto nearAxis = [](Complex r) { return std::abs(r.real()) < 1e-6 * std::max(1.0, std::abs(r)); };
    if (closed.size() != order || std::any_of(closed.begin(), closed.end(), nearAxis) ||
        std::any_of(open.begin(), open.end(), [&](Complex r) { return std::abs(r) > 0.0 && nearAxis(r); })) {
      continue;  // marginal: no verdict to compare
    }
    const bool stable = std::all_of(closed.begin(), closed.end(), [](Complex r) { return r.real() < 0.0; });
    ++judged;
    EXPECT_EQ(delayMargins(TransferFn(num, den, {})).stable, stable) << "trial " << trial;
  }
  EXPECT_GT(judged, 2500);
}

TEST(DelayMargins, loops_without_crossover_or_that_cannot_be_judged) {
  // Without crossover: stable unless the open loop is.
  EXPECT_TRUE(delayMargins(TransferFn({0.5}, {1, 3, 3, 1}, delayed(3.0))).stable);
  EXPECT_FALSE(delayMargins(TransferFn({0.5}, {1, -1}, delayed(0.0))).stable);
  EXPECT_TRUE(delayMargins(TransferFn({0}, {1, 1}, delayed(1.0))).stable);
  // An undamped resonance, a gain of 2 at every frequency with a delay, coefficients that are
  // no finite numbers.
  EXPECT_FALSE(delayMargins(TransferFn({0.1}, {1, 0, 1}, {})).stable);
  EXPECT_TRUE(delayMargins(TransferFn({2, 2}, {1, 2}, {})).stable);
  EXPECT_FALSE(delayMargins(TransferFn({2, 2}, {1, 2}, delayed(1e-3))).stable);
  EXPECT_FALSE(delayMargins(TransferFn({std::numeric_limits<double>::infinity()}, {1, 1}, {})).stable);
  // A discrete loop's delay is whole samples: the margins are allmargin's.
  const TransferFn sampled({0.5}, {1, -0.5}, {0.1, 2.0, "", "", ""});
  EXPECT_EQ(delayMargins(sampled).stable, allmargin(sampled).stable);
}
