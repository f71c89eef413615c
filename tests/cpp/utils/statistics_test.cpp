/*
 * Checks the running statistics, the per-signal statistics built on them for demodulator,
 * impedance and auxiliary input samples, the Rice distribution functions and the random generator.
 * Samples are pushed one at a time and the results compared with values worked out by hand,
 * reference tables or the standard library. Phases get the closest look, because averaging them
 * depends on whether jumps across the end of the range are unwrapped.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "utils/statistics/random_generator.hpp"
#include "utils/statistics/rice_distribution.hpp"
#include "utils/statistics/sample_statistics.hpp"
#include "utils/statistics/statistics.hpp"

namespace vornak {
namespace {

constexpr double twoPi = 6.283185307179586;

TEST(Statistics, mean_spread_and_mean_square) {
  Statistics s;
  // With no values there is nothing to divide by, so the results are NaN rather than 0.
  EXPECT_TRUE(std::isnan(s.mean()));
  EXPECT_TRUE(std::isnan(s.rms()));
  EXPECT_TRUE(std::isnan(s.power()));
  EXPECT_EQ(s.push(1), 1u);
  EXPECT_EQ(s.mean(), 1);
  // The spread divides by n - 1 and so needs two values, while the mean square is defined from the
  // first.
  EXPECT_TRUE(std::isnan(s.rms()));
  EXPECT_EQ(s.power(), 1);
  s.push(2);
  EXPECT_EQ(s.push(3), 3u);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_DOUBLE_EQ(s.mean(), 2);
  // For 1, 2, 3 the squared deviations add up to 2, and 2 / (3 - 1) gives 1. The mean square below
  // is (1 + 4 + 9) / 3.
  EXPECT_DOUBLE_EQ(s.rms(), 1);
  EXPECT_DOUBLE_EQ(s.power(), 14.0 / 3.0);
  s.reset();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(std::isnan(s.mean()));
}

TEST(Statistics, spread_stays_accurate_on_a_large_offset) {
  Statistics s;
  const double high = 1e6 + 1e-3;
  const double low = 1e6 - 1e-3;
  for (int i = 0; i < 1000; ++i) {
    s.push(i % 2 == 0 ? high : low);
  }
  // Summing plain squares would fail here: they reach about 1e15, where doubles are 0.125 apart,
  // while the squared deviations add up to about 0.001. The expected value uses high - low instead
  // of 2e-3 because both were rounded when stored near 1e6, by more than the tolerance. The root
  // turns division by n into division by n - 1.
  EXPECT_NEAR(s.rms(), (high - low) / 2 * std::sqrt(1000.0 / 999.0), 1e-12);
}

TEST(Statistics, amplitude_and_phase) {
  EXPECT_DOUBLE_EQ(getAmplitude(3, 4), 5);
  // The negative real axis gives plus pi, the upper end of the range.
  EXPECT_DOUBLE_EQ(getPhase(-1, 0), M_PI);
  EXPECT_DOUBLE_EQ(getPhase(0, -1), -M_PI / 2);
}

// Fills the other signals with distinct constants, so a value that ends up in the wrong signal
// shows in its mean.
QVDemodSample demod(double x, double y) {
  QVDemodSample s{};
  s.x = x;
  s.y = y;
  s.frequency = 1e3;
  s.phase = 0.25;
  s.auxin0 = 1.5;
  s.auxin1 = -2.5;
  return s;
}

QVDemodSample demodAtPhase(double phase) { return demod(std::cos(phase), std::sin(phase)); }

TEST(DemodStatistics, splits_samples_into_signals_and_skips_nan_samples) {
  detail::DemodStatistics stats(false);
  stats.addSample(demod(3, 4));
  stats.addSample(demod(std::nan(""), 1));
  stats.addSample(demod(1, std::nan("")));
  // A NaN in either x or y drops the whole sample, its auxiliary inputs included, so the signals
  // keep equal counts.
  EXPECT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats.y().size(), 1u);
  EXPECT_EQ(stats.auxIn1().size(), 1u);
  EXPECT_EQ(stats.r().mean(), 5);
  EXPECT_DOUBLE_EQ(stats.atan().mean(), std::atan2(4, 3));
  EXPECT_EQ(stats.frequency().mean(), 1e3);
  EXPECT_EQ(stats.phase().mean(), 0.25);
  EXPECT_EQ(stats.auxIn0().mean(), 1.5);
  EXPECT_EQ(stats.auxIn1().mean(), -2.5);
}

TEST(DemodStatistics, unwrapping_adds_turns_across_jumps_beyond_pi) {
  detail::DemodStatistics plain(false);
  detail::DemodStatistics unwrapped(true);
  for (const double phase : {3.0, -3.0}) {
    plain.addSample(demodAtPhase(phase));
    unwrapped.addSample(demodAtPhase(phase));
  }
  EXPECT_NEAR(plain.atan().mean(), 0.0, 1e-12);
  // From 3 to -3 the phase jumps by -6, beyond -pi, so a turn is added: -3 becomes 3.283 and the
  // mean is pi. The plain mean of 0 points the opposite way.
  EXPECT_NEAR(unwrapped.atan().mean(), (3.0 + (-3.0 + twoPi)) / 2, 1e-12);

  // A phase rotating steadily through several turns comes out as a straight line.
  detail::DemodStatistics turning(true);
  Statistics expected;
  for (int i = 0; i < 400; ++i) {
    // Runs up to 39.9 rad, more than six turns, in steps of 0.1. The samples carry just the
    // wrapped angle, so the turns must add up over successive jumps.
    const double phase = 0.1 * i;
    turning.addSample(demodAtPhase(phase));
    expected.push(phase);
  }
  EXPECT_NEAR(turning.atan().mean(), expected.mean(), 1e-9);
  EXPECT_NEAR(turning.atan().rms(), expected.rms(), 1e-9);

  detail::DemodStatistics backwards(true);
  backwards.addSample(demodAtPhase(-3.0));
  backwards.addSample(demodAtPhase(3.0));
  // The jump of +6 takes a turn off instead: 3 becomes -3.283 and the mean is -pi.
  EXPECT_NEAR(backwards.atan().mean(), (-3.0 + 3.0 - twoPi) / 2, 1e-12);
}

TEST(ImpedanceStatistics, or_combines_flags_and_skips_nan_samples) {
  detail::ImpedanceStatistics stats(true);
  QVImpedanceSample s{};
  s.realz = -1;
  s.imagz = 0.1;
  s.frequency = 10;
  s.param0 = 1;
  s.param1 = 2;
  s.drive = 3;
  s.bias = 4;
  s.flags = 1;
  stats.addSample(s);
  s.imagz = -0.1;
  s.flags = 4;
  stats.addSample(s);
  s.realz = std::nan("");
  s.flags = 8;
  stats.addSample(s);
  EXPECT_EQ(stats.size(), 2u);
  // Flags 1 and 4 combine to 5. The 8 came with a NaN realz, and a skipped sample leaves no flags
  // behind.
  EXPECT_EQ(stats.flags(), 5u);
  // The angles are about pi - 0.1 and -pi + 0.1; unwrapped, the second becomes pi + 0.1. Without
  // that the mean would be 0.
  EXPECT_NEAR(stats.atanz().mean(), M_PI, 1e-12) << "unwrapped across the negative real axis";
  EXPECT_DOUBLE_EQ(stats.absz().mean(), std::hypot(1, 0.1));
  EXPECT_EQ(stats.param1().mean(), 2);
  EXPECT_EQ(stats.drive().mean(), 3);
  EXPECT_EQ(stats.bias().mean(), 4);
  EXPECT_EQ(stats.frequency().mean(), 10);
}

TEST(AuxInStatistics, takes_nan_values_as_they_are) {
  detail::AuxInStatistics stats;
  stats.addSample({0, 1.0, std::nan("")});
  stats.addSample({0, 3.0, 2.0});
  EXPECT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.ch0().mean(), 2.0);
  // Unlike the samples above, a NaN here does not drop the sample: ch0 still averages 1 and 3,
  // while ch1 stays NaN even after a valid 2.
  EXPECT_TRUE(std::isnan(stats.ch1().mean()));
}

// Reference densities from scipy.stats.rice.pdf(x, nu / sigma, scale=sigma).
TEST(RiceDistribution, density_matches_scipy) {
  struct Case {
    double x, nu, sigma, density;
  };
  const Case cases[] = {
      {0.5, 1, 1, 0.28462081411459583},     {1, 1, 1, 0.46575960759364043},
      {2.5, 1, 1, 0.21917810892686038},     {1, 0, 1, 0.6065306597126334},
      {3, 2, 0.5, 0.1329560158773925},      {10, 10, 1, 0.3994437929909668},
      {0.01, 0.1, 0.02, 0.0002704872748275275}, {0.001, 0.002, 0.001, 187.11975640531597},
      {24, 24, 1, 0.3990289411173418},
  };
  for (const auto& c : cases) {
    // The tolerance is relative, since the densities run from below 0.001 to 187.
    EXPECT_NEAR(riceDistributionPdf(c.x, c.nu, c.sigma), c.density, 1e-12 * c.density) << c.x;
  }
  // Beyond x nu / sigma^2 = 600 the asymptotic form holds to a few parts in 1e5.
  EXPECT_NEAR(riceDistributionPdf(250, 240, 2), 7.586946980021609e-07, 1e-4 * 7.6e-07);
  // With nu = 0 the density is the Rayleigh one, x / sigma^2 * exp(-x^2 / (2 sigma^2)), which is
  // exp(-0.5) here.
  EXPECT_EQ(riceDistributionPdf(1, 0, 1), std::exp(-0.5));
  EXPECT_EQ(riceDistributionPdf(0, 1, 1), 0.0);
  EXPECT_EQ(riceDistributionPdf(-1, 1, 1), 0.0);
  // A negative nu or a zero sigma describes no distribution and gives NaN, whereas an x at or
  // below 0 is a valid question with density 0.
  EXPECT_TRUE(std::isnan(riceDistributionPdf(1, -1, 1)));
  EXPECT_TRUE(std::isnan(riceDistributionPdf(1, 1, 0)));
}

// Means and deviations of Rice distributions (nu, sigma), computed offline to 50 digits and
// checked against scipy.stats.rice(nu / sigma, scale=sigma).mean() and .std().
TEST(RiceDistribution, estimation_recovers_the_parameters_of_scipys_moments) {
  struct Case {
    double nu, sigma, mean, stddev, tolerance;
  };
  const Case cases[] = {
      {0.3, 1.0, 1.2813562641914154, 0.6694222316426455, 1e-6},
      {1, 1, 1.5485724605511453, 0.7758371829337463, 1e-8},
      {2, 1, 2.2723834280687427, 0.9144799373625154, 1e-8},
      {3, 0.5, 3.041969300054005, 0.4964098886292932, 1e-8},
      {5, 1, 5.101069639492125, 0.9894890262411621, 1e-8},
      {12, 1, 12.041739775086729, 0.9982500634080681, 1e-8},
      {1e-06, 2e-07, 1.020213927898425e-06, 1.978978052482324e-07, 1e-8},
      {2.5, 3, 4.385933027075187, 2.2391050627451774, 1e-8},
      {40, 1, 40.01250195495964, 0.9998436399511825, 1e-6},
      {1000, 1, 1000.000500000125, 0.9999997499997187, 1e-6},
  };
  for (const auto& c : cases) {
    const auto [nu, sigma] = riceDistributionParamEstimation(c.mean, c.stddev);
    // The error allowed for nu scales with nu + sigma, because a nu well below sigma hardly
    // changes the moments. For nu = 0.3 and sigma = 1 that is 1.3e-6.
    EXPECT_NEAR(nu, c.nu, c.tolerance * (c.nu + c.sigma)) << c.nu << ", " << c.sigma;
    EXPECT_NEAR(sigma, c.sigma, c.tolerance * c.sigma) << c.nu << ", " << c.sigma;
  }
}

TEST(RiceDistribution, estimation_of_pure_noise_and_impossible_ratios) {
  // Rayleigh (nu = 0, sigma = 1). The ratio is ill-conditioned here: nu comes out as a small
  // fraction of sigma.
  const auto [nu, sigma] = riceDistributionParamEstimation(1.2533141373155003, 0.6551363775620336);
  EXPECT_LT(nu, 0.03);
  EXPECT_NEAR(sigma, 1.0, 1e-3);
  // Slightly below the Rayleigh ratio: taken as pure noise with the mean kept.
  const auto [nu2, sigma2] = riceDistributionParamEstimation(1.85, 1.0);
  EXPECT_LT(nu2, 0.03 * sigma2);
  // Mean over deviation is 1.85, below the Rayleigh ratio of about 1.913. Keeping the mean gives a
  // sigma of about 1.476, which implies a deviation near 0.967 instead of the 1.0 passed in.
  EXPECT_NEAR(sigma2, 1.85 / 1.2533141373155003, 1e-3 * sigma2);

  const auto nanPair = [](std::pair<double, double> p) {
    return std::isnan(p.first) && std::isnan(p.second);
  };
  // A ratio of 1 is too far below the Rayleigh ratio to pass as noise, unlike the 1.85 above.
  EXPECT_TRUE(nanPair(riceDistributionParamEstimation(1, 1)));
  EXPECT_TRUE(nanPair(riceDistributionParamEstimation(0, 1)));
  EXPECT_TRUE(nanPair(riceDistributionParamEstimation(1, -1)));
  EXPECT_TRUE(nanPair(riceDistributionParamEstimation(std::nan(""), 1)));
  EXPECT_TRUE(nanPair(riceDistributionParamEstimation(1, std::nan(""))));
  // At this ratio the moments come back unchanged as the parameters. The true correction, sigma^2
  // / (2 nu) = 2.5e-10, is smaller than the gap between doubles near 2e9.
  EXPECT_EQ(riceDistributionParamEstimation(2e9, 1), std::make_pair(2e9, 1.0));
}

TEST(RandomGenerator, seeded_generators_repeat_the_standard_sequence) {
  RandomGenerator a(42);
  RandomGenerator b(42);
  std::mt19937_64 reference(42);
  for (int i = 0; i < 1000; ++i) {
    const auto value = a();
    ASSERT_EQ(value, b());
    ASSERT_EQ(value, reference());
  }
  std::mt19937_64 defaultSeeded;
  // 5489 is the seed that a default-constructed std::mt19937_64 uses.
  EXPECT_EQ(RandomGenerator(5489u)(), defaultSeeded());
  std::uniform_int_distribution<std::uint32_t> word(0, 4294967295u);
  // Its output is not compared with anything; drawing from it through a standard distribution
  // shows that the type works as a random bit generator there.
  RandomGenerator clockSeeded;
  (void)word(clockSeeded);
}

}  // namespace
}  // namespace vornak
