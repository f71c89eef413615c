/*
 * Checks transfer functions held as two coefficient lists, highest power first. The tests build
 * them, raise them to powers, join them in series and feedback, and replace their delay by a
 * rational approximation or by powers of z. Expected polynomials are small enough to multiply by
 * hand, and the delay is checked beside them because each operation treats it differently. The
 * grid and polynomial helpers are tested directly at the end.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>

#include "foundation/Exception.hpp"
#include "qvControlSystems/transfer_fn.hpp"

using namespace vornak::control;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The default sampling time of 0 marks a continuous system. With a sampling time set, the delay
// counts samples and not seconds.
TFProperties withDelay(double delay, double samplingTime = 0.0) {
  TFProperties p;
  p.delay = delay;
  p.samplingTime = samplingTime;
  return p;
}

// The error code is checked on the way, and a call that does not throw yields a text that matches
// no expected message. Exceptions of another type pass through to the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vornak::Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    return e.what();
  }
  return "no exception";
}

}  // namespace

TEST(TransferFn, construction_aligns_lengths_and_strips_common_leading_zeros) {
  // Both lists start with a zero, so one is removed from each. The numerator's second zero stays
  // because the denominator has a 1 there, and the trailing zero stays because it is the constant
  // term.
  const TransferFn a({0, 0, 1, 2}, {0, 1, 3, 0}, {});
  EXPECT_THAT(a.numerator, ElementsAre(0, 1, 2));
  EXPECT_THAT(a.denominator, ElementsAre(1, 3, 0));
  const TransferFn b({1}, {1, 2, 3}, {});
  // A shorter list is padded at the front, which keeps its constant term last.
  EXPECT_THAT(b.numerator, ElementsAre(0, 0, 1));
  const TransferFn zero({0}, {0, 0}, {});
  EXPECT_THAT(zero.numerator, IsEmpty());
  EXPECT_THAT(zero.denominator, IsEmpty());
  const TransferFn copy(TransferFn{});
  EXPECT_THAT(copy.denominator, IsEmpty());
}

TEST(TransferFn, power_multiplies_polynomials_and_delays) {
  TransferFn f({0, 1}, {1, 1}, withDelay(1e-3));
  f.properties.name = "block";
  f.pow(3);
  EXPECT_THAT(f.numerator, ElementsAre(0, 0, 0, 1));
  EXPECT_THAT(f.denominator, ElementsAre(1, 3, 3, 1));
  EXPECT_DOUBLE_EQ(f.properties.delay, 3e-3);
  EXPECT_EQ(f.properties.name, "");
  // The zeroth power is 1 with no delay, whatever the function held before.
  f.pow(0);
  EXPECT_THAT(f.numerator, ElementsAre(1));
  EXPECT_THAT(f.denominator, ElementsAre(1));
  EXPECT_EQ(f.properties.delay, 0.0);
}

TEST(TransferFn, interconnections_refuse_mixed_sampling_and_algebraic_loops) {
  const TransferFn continuous({1}, {1, 1}, withDelay(1e-6));
  const TransferFn discrete({1}, {1, 1}, withDelay(0.0, 1e-3));
  EXPECT_EQ(messageOf([&] { mult(continuous, discrete); }), "Sampling times must agree.");
  // The closed denominator would be 1 * 1 + 1 * (-1) = 0.
  EXPECT_EQ(messageOf([] { feedback(TransferFn({1}, {1}, {}), TransferFn({-1}, {1}, {})); }),
            "Feedback interconnection has infinite gain at all frequencies due to singular "
            "algebraic loops.");

  const auto product = mult(continuous, TransferFn({1}, {1, 2}, withDelay(2e-6)));
  EXPECT_DOUBLE_EQ(product.properties.delay, 3e-6);
  // (s + 1)(s + 2) = s^2 + 3s + 2.
  EXPECT_THAT(product.denominator, ElementsAre(1, 3, 2));
}

TEST(TransferFn, feedback_closes_the_loop_and_a_gain_adds_no_delay) {
  const TransferFn sys({0, 1}, {1, 1}, withDelay(1e-3));
  const auto closed = feedback(sys, TransferFn({1}, {1}, {}));
  EXPECT_THAT(closed.numerator, ElementsAre(0, 1));
  // The new denominator is (s + 1) + 1; with the gain of 2 below it is (s + 1) + 2.
  EXPECT_THAT(closed.denominator, ElementsAre(1, 2));
  const auto withGain = feedback(sys, 2.0);
  EXPECT_THAT(withGain.denominator, ElementsAre(1, 3));
  EXPECT_DOUBLE_EQ(withGain.properties.delay, 1e-3);
}

TEST(TransferFn, pade_tables_and_default_orders) {
  const double T = 1e-3;
  auto [n1, d1] = pade(T, 1);
  EXPECT_THAT(n1, ElementsAre(-1, ::testing::DoubleEq(2 / T)));
  EXPECT_THAT(d1, ElementsAre(1, ::testing::DoubleEq(2 / T)));
  auto [n2, d2] = pade(T, 2);
  EXPECT_THAT(n2, ElementsAre(1, ::testing::DoubleEq(-6 / T), ::testing::DoubleEq(12 / T / T)));
  // No delay needs no approximation, so the result is 1 even though order 5 is asked for.
  EXPECT_THAT(pade(0.0, 5).first, ElementsAre(1));
  for (auto [delay, order] : {std::pair{1e-6, 4}, {2.5, 6}, {7.2, 10}, {0.0, 0}, {-1.0, 0}}) {
    EXPECT_EQ(defaultPadeOrder(delay), static_cast<std::uint64_t>(order)) << delay;
  }
  // At order 1 the factor is (-s + 2000) / (s + 2000), and (s + 1)(s + 2000) gives 1, 2001, 2000.
  // The delay is then set to 0, as it would otherwise count twice.
  const auto replaced = pade(TransferFn({1}, {1, 1}, withDelay(1e-3)), 1);
  EXPECT_THAT(replaced.numerator, ElementsAre(0, -1, 2000));
  EXPECT_THAT(replaced.denominator, ElementsAre(1, 2001, 2000));
  EXPECT_EQ(replaced.properties.delay, 0.0);
}

TEST(TransferFn, discrete_delay_becomes_powers_of_z) {
  // The 2.7 samples are cut to 2, which appends two zeros to the denominator. Rounding would have
  // given three.
  const auto f = pade(TransferFn({1}, {1, -0.5}, withDelay(2.7, 1e-3)));
  EXPECT_THAT(f.numerator, ElementsAre(0, 0, 0, 1));
  EXPECT_THAT(f.denominator, ElementsAre(1, -0.5, 0, 0));
  EXPECT_EQ(f.properties.delay, 0.0);
  // A negative delay cannot be turned into powers of z here and is left in place.
  const auto unchanged = pade(TransferFn({1}, {1, -0.5}, withDelay(-1.0, 1e-3)));
  EXPECT_EQ(unchanged.properties.delay, -1.0);
}

TEST(TransferFn, grids_and_polynomial_helpers) {
  EXPECT_THAT(linspace(0, 1, 5), ElementsAre(0, 0.25, 0.5, 0.75, 1));
  EXPECT_THAT(logspace(0, 2, 3), ElementsAre(1, 10, 100));
  EXPECT_THAT(linspace(3, 4, 0), IsEmpty());
  EXPECT_THAT(linspace(3, 4, 1), ElementsAre(3));
  // The bounds are exponents, so a single point is 10^2.
  EXPECT_THAT(logspace(2, 4, 1), ElementsAre(100));
  EXPECT_THAT(polyAdd(1.0, std::vector<double>{1, 2}, -1.0, std::vector<double>{1, 2}),
              ElementsAre(0, 0));
  EXPECT_THAT(conv(std::vector<double>{}, std::vector<double>{1, 2}), IsEmpty());
  EXPECT_THAT(conv(std::vector<double>{1, 1}, std::vector<double>{1, -1}), ElementsAre(1, 0, -1));
}
