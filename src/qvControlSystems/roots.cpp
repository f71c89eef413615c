/*
 * Computes polynomial roots through rpoly and derives the zero-pole-gain form and the
 * zero-frequency gain from transfer function coefficients. Coefficients run from the highest power
 * down, and roots strips leading zeros because rpoly refuses a zero leading coefficient.
 */
#include <cmath>
#include <limits>

#include "qvControlSystems/transfer_fn.hpp"
#include "utils/float_compare.hpp"

namespace vornak::control {

using utils::floatEqual;

std::vector<std::complex<double>> roots(const std::vector<double>& p) {
  auto first = std::find_if(p.begin(), p.end(), [](double c) { return !floatEqual(c, 0.0); });
  const std::vector<double> coefficients(first, p.end());
  if (coefficients.empty()) {
    return {};
  }
  int degree = static_cast<int>(coefficients.size()) - 1;
  if (degree <= 0) {
    return {};
  }
  std::vector<double> zeror(static_cast<std::size_t>(degree), 0.0);
  std::vector<double> zeroi(static_cast<std::size_t>(degree), 0.0);
  rpoly(coefficients.data(), &degree, zeror.data(), zeroi.data());
  // rpoly has replaced degree by the number of zeros it stored, or by -1 when the degree was too
  // high, so the result can be shorter than requested.
  if (degree <= 0) {
    return {};
  }
  std::vector<std::complex<double>> result;
  result.reserve(static_cast<std::size_t>(degree));
  for (int i = 0; i < degree; ++i) {
    result.emplace_back(zeror[static_cast<std::size_t>(i)], zeroi[static_cast<std::size_t>(i)]);
  }
  return result;
}

ZeroPoleGain zpk(const TransferFn& sys) {
  ZeroPoleGain result;
  double a = std::numeric_limits<double>::quiet_NaN();
  if (!sys.numerator.empty()) {
    result.zeros = roots(sys.numerator);
    // Picks the leading nonzero coefficient, provided roots found every zero: {0, 2, 4} has one
    // zero, and index 3 - 1 - 1 = 1 holds 2.
    a = sys.numerator[sys.numerator.size() - 1 - result.zeros.size()];
  }
  if (floatEqual(a, 0.0)) {
    result.gain = 0.0;
    return result;
  }
  double b = std::numeric_limits<double>::quiet_NaN();
  if (!sys.denominator.empty()) {
    result.poles = roots(sys.denominator);
    b = sys.denominator[sys.denominator.size() - 1 - result.poles.size()];
  }
  // An empty denominator leaves b as NaN, which carries over to the gain.
  result.gain = a / b;
  return result;
}

double dcgain(const TransferFn& sys) {
  std::vector<double> num = sys.numerator;
  std::vector<double> den = sys.denominator;
  auto trailingZeros = [](const std::vector<double>& v) {
    std::size_t count = 0;
    while (count < v.size() && floatEqual(v[v.size() - 1 - count], 0.0)) {
      ++count;
    }
    return count;
  };
  // Common factors s (or z) cancel before the evaluation at the origin.
  const std::size_t common = std::min(trailingZeros(num), trailingZeros(den));
  num.resize(num.size() - common);
  den.resize(den.size() - common);
  // Zero frequency is s = 0 or z = 1. The delay factor is 1 at both, so it can be left out.
  const double point = floatEqual(sys.properties.samplingTime, 0.0) ? 0.0 : 1.0;
  return evaluate_rational(num, den, {point, 0.0}).real();
}

}  // namespace vornak::control
