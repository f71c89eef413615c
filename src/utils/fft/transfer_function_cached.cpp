/*
 * Tabulates the filter magnitude per bin and reuses the table while tau, order, step and count
 * stay the same.
 */
#include "utils/fft/transfer_function_cached.hpp"

#include <cmath>
#include <complex>

#include "utils/float_compare.hpp"

namespace vornak {

void TransferFunctionCached::calculate(double tau, unsigned long order, double frequencyStep,
                                       unsigned long count) {
  if (computed_ && utils::floatEqual(tau, tau_) &&
      utils::floatEqual(frequencyStep, frequencyStep_) && order == order_ && count == count_) {
    return;
  }
  tau_ = tau;
  order_ = order;
  frequencyStep_ = frequencyStep;
  count_ = count;
  magnitudes_.resize(count);
  constexpr double twoPi = 6.283185307179586;
  const double exponent = -static_cast<double>(static_cast<std::int32_t>(order));
  for (unsigned long i = 0; i < count; ++i) {
    const double y = tau * twoPi * std::fabs(static_cast<double>(i) * frequencyStep);
    // Computes (1 + iy) to the power -order through the logarithm; y = 1 with order 2 gives
    // magnitude 0.5.
    const std::complex<double> z = std::exp(exponent * std::log(std::complex<double>(1.0, y)));
    magnitudes_[i] = std::hypot(z.real(), z.imag());
  }
  // Until this is set, even arguments equal to the member defaults trigger a calculation.
  computed_ = true;
}

}  // namespace vornak
