#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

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
