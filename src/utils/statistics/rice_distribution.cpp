#include "utils/statistics/rice_distribution.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/tools/roots.hpp>

namespace vornak {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double sqrtTwoPi = 2.5066282746310002;
constexpr double piOver8 = 0.39269908169872414;
constexpr double piOver4 = 0.7853981633974483;
// Above this ratio theta the correction factor is computed from its asymptotic series: the
// Bessel terms would overflow soon after.
constexpr double asymptoticTheta = 35.0;
// mean / stddev of the Rayleigh distribution (theta = 0), the smallest a Rice distribution has.
constexpr double minimumRatio = 1.9130583994016839;
// Measured ratios a little below the minimum are taken as pure noise; further below they
// cannot come from a Rice distribution at all.
constexpr double lowestAcceptedRatio = 1.7791442936521231;
constexpr int thetaDigits = 34;
constexpr std::uintmax_t maxIterations = 100;

struct Xi {
  double value;
  double derivative;
};

Xi correctionFactor(double theta) {
  const double theta2 = theta * theta;
  if (theta > asymptoticTheta) {
    return {1.0 - 1.0 / (2.0 * theta2) - 0.501127381657557 / (theta2 * theta2),
            1.0 / (theta2 * theta) + 2.004509526630228 / (theta2 * theta2 * theta)};
  }
  const double t = theta2 / 4.0;
  const double i0 = boost::math::cyl_bessel_i(0, t);
  const double i1 = boost::math::cyl_bessel_i(1, t);
  const double a = 2.0 + theta2;
  const double c = a * i0 + theta2 * i1;
  const double damping = std::exp(-theta2 / 2.0);
  return {a - piOver8 * damping * c * c,
          2.0 * theta + c * (i0 + i1) * (-piOver4 * damping * theta)};
}

}  // namespace

double riceDistributionPdf(double x, double nu, double sigma) {
  if (nu < 0.0 || sigma <= 0.0) {
    return nan;
  }
  if (x <= 0.0) {
    return 0.0;
  }
  const double sigma2 = sigma * sigma;
  const double z = x * nu / sigma2;
  if (z > 600.0) {
    const double d = x - nu;
    return (1.0 / (sigma * sqrtTwoPi)) * std::sqrt(x / nu) * std::exp(-(d * d) / (2.0 * sigma2));
  }
  // Extended precision keeps the product of a huge Bessel value and a tiny exponential exact.
  const long double besselI0 = boost::math::cyl_bessel_i(0, static_cast<long double>(z));
  const long double gauss =
      std::exp(-(static_cast<long double>(x) * x + static_cast<long double>(nu) * nu) /
               (2.0L * sigma2));
  return static_cast<double>(static_cast<long double>(x / sigma2) * gauss * besselI0);
}

std::pair<double, double> ThetaFunctor::operator()(double theta) const {
  const double k = 1.0 + r * r;
  const Xi xi = correctionFactor(theta);
  const double g = std::sqrt(k * xi.value - 2.0);
  return {g - theta, xi.derivative * k / (2.0 * g) - 1.0};
}

std::pair<double, double> riceDistributionParamEstimation(double mean, double stddev) {
  if (!(mean > 0.0) || !(stddev > 0.0)) {
    return {nan, nan};
  }
  double r = mean / stddev;
  if (r > 1e9) {
    return {mean, stddev};
  }
  if (r <= minimumRatio) {
    if (r < lowestAcceptedRatio) {
      return {nan, nan};
    }
    stddev *= r / minimumRatio;
    r = minimumRatio;
  }
  std::uintmax_t iterations = maxIterations;
  const double theta = boost::math::tools::newton_raphson_iterate(ThetaFunctor{r}, 0.0, 0.0, r,
                                                                  thetaDigits, iterations);
  if (iterations == maxIterations) {
    return {nan, nan};
  }
  const double xi = correctionFactor(theta).value;
  const double sigma = stddev / std::sqrt(xi);
  const double nu = std::sqrt(sigma * sigma * (xi - 2.0) + mean * mean);
  return {nu, sigma};
}

}  // namespace vornak
