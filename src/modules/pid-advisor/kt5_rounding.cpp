/*
 * Rounds a gain in place to a whole number of steps, with a coarser step as the gain grows. In
 * each function floorAt first settles the tiny values, then the scales are tried from fine to
 * coarse, and a gain beyond the last one becomes the largest.
 */
#include "modules/pid-advisor/kt5_rounding.hpp"

#include <cmath>

namespace vornak::detail {

namespace {

constexpr double kScaleP = 920.35;
constexpr double kScaleI = 1.02322;
constexpr double kScaleD = 6.7815271e9;
constexpr double kMantissaMax = 131071.0;

// Below 1e-20 (negatives too) nothing; below the smallest step the step itself.
bool floorAt(double& x, double step) {
  // Tested before the step, or zero and negative gains would be raised to the smallest step.
  if (x < 1e-20) {
    x = 0.0;
    return true;
  }
  if (x < step) {
    x = step;
  }
  return false;
}

}  // namespace

void kt5P(double& p) {
  const double c = kScaleP;
  if (floorAt(p, 1.0 / c)) {
    return;
  }
  // For p = 200 the fine count would be 184070, above 131071, so the coarse step applies: 719 *
  // 256 / 920.35, about 199.99.
  if (p <= kMantissaMax / c) {
    p = std::round(p * c) / c;
  } else if (p <= kMantissaMax * 256.0 / c) {
    p = std::round(p * c / 256.0) * 256.0 / c;
  } else {
    p = kt5LargestP;
  }
}

void kt5I(double& i) {
  const double c = kScaleI;
  const double fine = 65536.0 * c;
  if (floorAt(i, 1.0 / fine)) {
    return;
  }
  if (i < 131072.0 / fine) {
    i = std::round(i * fine) / fine;
  } else if (i <= kMantissaMax / c) {
    i = std::round(i * c) / c;
  } else if (i < kMantissaMax * 64.0 / c) {
    i = std::round(i * c / 64.0) * 64.0 / c;
  } else {
    i = kt5LargestI;
  }
}

void kt5D(double& d) {
  const double c = kScaleD;
  const double fine = 256.0 * c;
  if (floorAt(d, 1.0 / fine)) {
    return;
  }
  if (d < 65536.0 / fine) {
    d = std::round(d * fine) / fine;
  } else if (d <= kMantissaMax / c) {
    d = std::round(d * c) / c;
  } else {
    d = kt5LargestD;
  }
}

}  // namespace vornak::detail
