/*
 * Checks the arithmetic behind the precompensation stages: rounding to hardware number formats,
 * the in-place linear filter, and the forward and backward models of the high-pass, bounce,
 * exponential and FIR stages. The coefficient helpers return a numerator and a denominator that
 * describe the forward direction; passing them to applyLinearFilter in swapped order gives the
 * inverse. Expected signals are mostly written out as plain recurrences or convolutions. The long
 * passes and the makers of long signals are also tested with a stop request that they must consult
 * between stretches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/precompensation-advisor/precomp_filters.hpp"

namespace vornak::detail {
namespace {

// The sample clock of the tests; 1e-8 s is 24 samples.
constexpr double fs = 2.4e9;

// Zeros before index at and ones from there on; an index at or beyond n leaves all zeros.
std::vector<double> step(std::size_t n, std::size_t at) {
  std::vector<double> x(n, 0.0);
  for (std::size_t i = at; i < n; ++i) {
    x[i] = 1.0;
  }
  return x;
}

// The tolerance is relative for expected values above 1 and absolute below, so expected zeros do
// not demand exact equality. The size assertion ends just this helper, not the calling test.
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double rel) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], rel * std::max(1.0, std::abs(expected[i]))) << i;
  }
}

// The results fit a signed 18-bit number with two scales. 0.3 * 2^17 = 39321.6 becomes 39322 /
// 2^17, while the small 0.01 uses steps of 2^-21: 20971.52 becomes 20972 / 2^21. The ends are not
// symmetric: -0.0625 is exactly -131072 / 2^21, but +0.0625 is cut to 131071 / 2^21. NaN becomes 0
// and infinities go to the nearest end.
TEST(PrecompNumbers, values_snap_to_the_hardware_formats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in, out;
  };
  for (const auto& c : {Case{0.3, 0.3000030517578125}, Case{0.01, 0.010000228881835938},
                        Case{2.0, 0.9999923706054688}, Case{-2.0, -1.0}, Case{0.0, 0.0},
                        Case{0.0625, 0.0624995231628418}, Case{-0.0625, -0.0625},
                        Case{std::nan(""), 0.0}, Case{inf, 131071.0 / 131072.0}, Case{-inf, -1.0}}) {
    EXPECT_EQ(roundtoFPGA(c.in), c.out) << c.in;
  }
  EXPECT_EQ(RoundToQNotation(0.1, 15), 3277.0 / 32768.0);
  EXPECT_EQ(roundHalfAway(-2.5), -3.0);
  // The largest double below one half. Adding 0.5 and taking the floor would give 1, because the
  // sum itself rounds up.
  EXPECT_EQ(roundHalfAway(0.49999999999999994), 0.0);
}

TEST(PrecompNumbers, filter_settings_snap_at_two_point_four_gigahertz) {
  const auto [alpha, gain] = calcExpFilterParams(1e-6, 0.1, fs);
  EXPECT_EQ(alpha, 0.00037872791290283203);
  EXPECT_EQ(gain, 0.0909423828125);
  // The reverse gives the settings that the rounded coefficients really produce, so 1e-6 and 0.1
  // come back slightly shifted.
  const auto [tau, amplitude] = calcExpFilterParamsReverse(alpha, gain, fs);
  EXPECT_DOUBLE_EQ(tau, 9.999667504238153e-07);
  EXPECT_DOUBLE_EQ(amplitude, 0.10000239663017153);
  // A time constant of 1 s needs an alpha of 0.89 steps of 2^-31; rounded to one whole step it
  // corresponds to 2^31 / 2.4e9, about 0.895 s.
  EXPECT_DOUBLE_EQ(calcExpFilterParamsReverse(calcExpFilterParams(1.0, 0.0, fs).first, 0.0, fs).first,
                   0.894784853125);
  EXPECT_EQ(calcExpFilterParams(8.0, 0.0, fs).first, 1.0 / 16.0);

  EXPECT_DOUBLE_EQ(snapHighPassTimeConstant(1e-6, fs), 1.000000953675226e-06);
  // Both lie beyond the longest time constant the format can hold and end at the same value.
  EXPECT_EQ(snapHighPassTimeConstant(1.0, fs), snapHighPassTimeConstant(0.11185, fs));
  // Exactly 12 samples, so nothing changes.
  EXPECT_EQ(snapBounceDelay(5e-9, fs), 5e-9);
  EXPECT_EQ(snapBounceDelay(1e-6, fs), 248.0 / fs);
  EXPECT_EQ(snapBounceDelay(-1.0, fs), 0.0);

  std::vector<double> fir(41, 0.0);
  fir[0] = 5.0;
  fir[1] = -7.0;
  fir[2] = std::nan("");
  fir[3] = 0.1;
  fir[40] = 1.0;
  // Values are cut to the range -4 to 4, NaN becomes 0, and the length is brought to 40 by
  // dropping or appending.
  const auto snapped = snapFirCoefficients(fir);
  ASSERT_EQ(snapped.size(), 40u);
  EXPECT_THAT(std::vector<double>(snapped.begin(), snapped.begin() + 4),
              ::testing::ElementsAre(4.0, -4.0, 0.0, 3277.0 / 32768.0));
  EXPECT_EQ(snapFirCoefficients({1.0, 2.0, 3.0}).size(), 40u);
}

TEST(PrecompLinearFilter, denominator_leading_element_normalises_or_acts_as_one) {
  const std::vector<double> x{1.0, 2.0, 3.0, 4.0};
  std::vector<double> y = x;
  // The denominator is the first argument, and the result replaces the signal. A leading 0 is
  // treated as 1: 2 - 0.5 * 1 = 1.5, then 3 - 0.5 * 1.5 = 2.25.
  applyLinearFilter({0.0, 0.5}, {1.0}, y);  // y[i] = x[i] - 0.5 y[i-1]
  EXPECT_THAT(y, ::testing::ElementsAre(1.0, 1.5, 2.25, 2.875));
  y = x;
  // A leading 2 divides the result: (x[i] + x[i-1]) / 2, with 0 taken before the first sample.
  applyLinearFilter({2.0}, {1.0, 1.0}, y);
  EXPECT_THAT(y, ::testing::ElementsAre(0.5, 1.5, 2.5, 3.5));
  std::vector<double> empty;
  applyLinearFilter({1.0}, {1.0}, empty);
  EXPECT_TRUE(empty.empty());
}

TEST(PrecompLinearFilter, decaying_tails_end_in_zeros_not_subnormals) {
  std::vector<double> impulse(2000, 0.0);
  impulse[0] = 1.0;
  // The output halves with each sample and would pass below 2^-1022, the smallest normal double,
  // after index 1022. Subnormal numbers are slow on many processors, so the tail has to become
  // exact zeros.
  applyLinearFilter({1.0, -0.5}, {1.0}, impulse);
  EXPECT_EQ(impulse[10], std::ldexp(1.0, -10));
  for (const double v : impulse) {
    EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
  }
  EXPECT_EQ(impulse.back(), 0.0);
}

// A pass over a signal of the longest kind, cut short by a stop request.
struct StoppablePass {
  const char* name;
  void (*pass)(std::vector<double>&, const std::function<bool()>&);
};

class PrecompStoppablePass : public ::testing::TestWithParam<StoppablePass> {};

TEST_P(PrecompStoppablePass, asks_the_stop_request_every_stretch_and_a_stop_leaves_the_signal_untouched) {
  // Three samples more than five full stretches, so the last stretch is a partial one.
  const std::size_t n = 5 * kStopStretch + 3;
  int questions = 0;
  std::vector<double> signal = step(n, 96);
  GetParam().pass(signal, [&] {
    ++questions;
    return false;
  });
  EXPECT_GE(questions, 5);
  EXPECT_NE(signal, step(n, 96));

  questions = 0;
  signal = step(n, 96);
  GetParam().pass(signal, [&] {
    ++questions;
    return true;
  });
  // After a yes the pass must not ask again, and it must not leave a half-filtered signal behind.
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(signal, step(n, 96));
}

// The lambdas capture nothing, since fs is a namespace constant, and can therefore convert to the
// function pointer in StoppablePass.
INSTANTIATE_TEST_SUITE_P(
    Passes, PrecompStoppablePass,
    ::testing::Values(
        StoppablePass{"highpass", [](auto& f, const auto& stop) { applyHPCFilter(f, 1e-6, fs, stop); }},
        StoppablePass{"bounce", [](auto& f, const auto& stop) { applyBounceFilter(f, 1e-8, 0.5, fs, stop); }},
        StoppablePass{"exponential", [](auto& f, const auto& stop) { applyExpFilter(f, 1e-8, 0.5, fs, stop); }},
        StoppablePass{"linear",
                      [](auto& f, const auto& stop) { applyLinearFilter({1.0, -0.5}, {1.0}, f, stop); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Building, copying and filling the signals of the longest kind is cut short the same way.
TEST(PrecompStretches, signals_are_made_stretch_by_stretch_and_a_stop_leaves_none) {
  const std::size_t n = 5 * kStopStretch + 3;
  const std::vector<double> source = step(n, 96);
  using Maker = std::function<std::optional<std::vector<double>>(const std::function<bool()>&)>;
  const auto copied = [&](std::size_t j) { return source[j]; };
  const std::vector<std::pair<const char*, Maker>> makers{
      {"generate", [&](const auto& stop) { return generateInStretches(n, copied, stop); }},
      {"copy", [&](const auto& stop) { return copyInStretches(source, stop); }},
      {"zeros", [&](const auto& stop) { return zerosInStretches(n, stop); }}};
  for (const auto& [name, make] : makers) {
    SCOPED_TRACE(name);
    int questions = 0;
    const auto made = make([&] {
      ++questions;
      return false;
    });
    // Five full stretches and the remainder of three samples make six questions.
    EXPECT_EQ(questions, 6);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, std::string(name) == "zeros" ? std::vector<double>(n, 0.0) : source);
    questions = 0;
    // A stop yields an empty optional, not a shorter signal.
    EXPECT_FALSE(make([&] {
      ++questions;
      return true;
    }));
    EXPECT_EQ(questions, 1);
  }
}

TEST(PrecompFilters, high_pass_backward_is_the_bilinear_rc_high_pass) {
  const double tau = snapHighPassTimeConstant(1e-8, fs);
  const auto x = step(300, 96);
  auto backward = x;
  // The coefficients describe the forward direction, so the numerator goes in as denominator to
  // obtain the backward filter.
  const auto c = highPassLinCoeff(tau, fs);
  applyLinearFilter(c.numerator, c.denominator, backward);
  // The bilinear transform of s tau / (1 + s tau), written out sample by sample.
  const double q = 2.0 * fs * tau;
  std::vector<double> expected(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The filter starts at rest: input and output before the first sample are 0.
    const double previousX = i ? x[i - 1] : 0.0;
    const double previousY = i ? expected[i - 1] : 0.0;
    expected[i] = (q * (x[i] - previousX) - (1.0 - q) * previousY) / (1.0 + q);
  }
  expectClose(backward, expected, 1e-12);
  // The forward model integrates block-wise: after a step it keeps rising by 2k per block sum.
  auto forward = x;
  applyHPCFilter(forward, tau, fs);
  EXPECT_EQ(forward[95], 0.0);
  const double k = 1.0 / (2.0 * tau * fs);
  // Blocks are 8 samples long and 96 is a multiple of 8, so the step starts on a block boundary.
  // The first sample already contains its whole block, 1 + 15 k; the next block gives 1 + 31 k.
  // With k near 1 / 48 that is about 1.31 and 1.65.
  EXPECT_DOUBLE_EQ(forward[96], 1.0 + k * (2.0 * 8.0 - 1.0));
  EXPECT_DOUBLE_EQ(forward[104], 1.0 + k * (2.0 * 16.0 - 1.0));
}

TEST(PrecompFilters, bounce_forward_adds_the_echo_and_backward_removes_it) {
  const double delay = snapBounceDelay(10.0 / fs, fs);
  const auto x = step(100, 20);
  auto forward = x;
  applyBounceFilter(forward, delay, 0.25, fs);
  auto backward = x;
  const auto c = bounceLinCoeff(delay, 0.25, fs);
  // The direct tap, nine zeros and the echo at 10 samples.
  ASSERT_EQ(c.numerator.size(), 11u);
  applyLinearFilter(c.numerator, c.denominator, backward);
  std::vector<double> echoed(x.size());
  std::vector<double> removed(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    echoed[i] = x[i] + (i >= 10 ? 0.25 * x[i - 10] : 0.0);
    // The removal is recursive and uses its own earlier output. After the step at 20 it gives 1,
    // from sample 30 on 0.75 and from 40 on 0.8125. The forward direction simply goes from 1 to
    // 1.25.
    removed[i] = x[i] - (i >= 10 ? 0.25 * removed[i - 10] : 0.0);
  }
  expectClose(forward, echoed, 1e-15);
  expectClose(backward, removed, 1e-15);
  auto zero = x;
  applyBounceFilter(zero, 0.0, 0.5, fs);
  // With zero delay the echo falls on the sample itself: 1 + 0.5.
  EXPECT_EQ(zero.back(), 1.5);
}

TEST(PrecompFilters, exponential_models_settle_and_invert) {
  const auto x = step(4000, 96);
  // The linear model and its inverse give the signal back.
  const auto c = expFilterLinCoeff(1e-8, 0.1, fs);
  auto there = x;
  applyLinearFilter(c.denominator, c.numerator, there);
  // The same coefficients with the arguments swapped undo the pass before.
  applyLinearFilter(c.numerator, c.denominator, there);
  expectClose(there, x, 1e-12);
  // y = (1 - k) x + k s with s the low-passed x: a step gives 1 - k at once and 1 in the end.
  auto linear = x;
  applyLinearFilter(c.denominator, c.numerator, linear);
  const auto [alpha, k] = calcExpFilterParams(1e-8, 0.1, fs);
  // At the first sample of the step the low-pass has reached just alpha, so the value is about
  // 0.91.
  EXPECT_NEAR(linear[96], 1.0 - k + k * alpha, 1e-15);
  // The signal runs for more than a hundred time constants after the step, long enough to settle.
  EXPECT_NEAR(linear.back(), 1.0, 1e-9);
  // The block model starts from zero state and approaches the same end value.
  auto forward = x;
  applyExpFilter(forward, 1e-8, 0.1, fs);
  EXPECT_EQ(forward[0], 0.0);
  EXPECT_NEAR(forward.back(), 1.0, 1e-6);
  EXPECT_LT(forward[97], 1.0);
}

TEST(PrecompFilters, fir_forward_is_the_convolution_with_doubled_late_taps) {
  std::vector<double> coefficients(40);
  for (std::size_t i = 0; i < 40; ++i) {
    // Already on the grid of 2^-15, so rounding them once more cannot shift the expected taps.
    coefficients[i] = RoundToQNotation(0.03 * std::sin(0.4 * static_cast<double>(i)), 15);
  }
  const auto c = firLinCoeff(coefficients);
  // The first 8 coefficients give one tap each and the other 32 give two: 8 + 64 = 72.
  ASSERT_EQ(c.numerator.size(), 72u);
  std::vector<double> taps;
  for (std::size_t i = 0; i < 40; ++i) {
    taps.push_back(coefficients[i]);
    if (i >= 8) {
      taps.push_back(coefficients[i]);
    }
  }
  std::vector<double> x(500);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // An irregular input, so that a misplaced tap shows up, which a constant signal would hide.
    x[i] = std::cos(0.05 * static_cast<double>(i * i % 97));
  }
  auto forward = x;
  applyLinearFilter(c.denominator, c.numerator, forward);
  std::vector<double> expected(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Samples before the start of the signal count as 0, so early outputs use fewer taps.
    for (std::size_t j = 0; j < taps.size() && j <= i; ++j) {
      expected[i] += taps[j] * x[i - j];
    }
  }
  expectClose(forward, expected, 1e-14);
}

}  // namespace
}  // namespace vornak::detail
