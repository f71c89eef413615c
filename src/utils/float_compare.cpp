/*
 * Settles NaN, infinities and opposite signs by early returns, then compares magnitudes alone,
 * accepting a relative difference of at most one epsilon.
 */
#include "utils/float_compare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornak::utils {

bool almostEqual(double a, double b) {
  constexpr double max = std::numeric_limits<double>::max();
  constexpr double minNormal = std::numeric_limits<double>::min();
  constexpr double epsilon = std::numeric_limits<double>::epsilon();
  if (std::isnan(a) || std::isnan(b)) {
    return false;
  }
  if (std::fabs(b) > max) {
    return std::fabs(a) > max && (a < 0) == (b < 0);
  }
  if (std::fabs(a) > max) {
    return false;
  }
  // A zero passes whatever the other sign is, so 0 and a negative denormal still meet at minNormal
  // below.
  if ((a < 0) != (b < 0) && a != 0 && b != 0) {
    return false;
  }
  const double clampedA = std::max(std::fabs(a), minNormal);
  const double clampedB = std::max(std::fabs(b), minNormal);
  const double difference = std::fabs(clampedA - clampedB);
  // The smaller magnitude gives the larger quotient: 1 against 1 + 2 * epsilon yields 2 * epsilon,
  // hence false.
  const double relative = std::max(difference / clampedA, difference / clampedB);
  // Dividing by epsilon would overflow past this.
  if (relative > max * epsilon) {
    return false;
  }
  return relative / epsilon <= 1;
}

}  // namespace vornak::utils
