#pragma once

#include <utility>

// The Rice distribution: the amplitude of a constant phasor of length nu plus complex Gaussian
// noise of deviation sigma per component, as seen in demodulator amplitudes at low
// signal-to-noise ratio.
namespace vornak {

// NaN for nu < 0 or sigma <= 0; 0 for x <= 0. Beyond x nu / sigma^2 = 600 the asymptotic
// form is used. Throws std::overflow_error if the Bessel function overflows.
double riceDistributionPdf(double x, double nu, double sigma);

// The parameters (nu, sigma) whose Rice distribution has the given mean and standard
// deviation (Koay and Basser's fixed-point method). (NaN, NaN) for non-positive or NaN input,
// for a ratio mean / stddev no Rice distribution can have, or when the iteration fails;
// beyond a ratio of 1e9 the noise is negligible and the inputs come back unchanged.
std::pair<double, double> riceDistributionParamEstimation(double mean, double stddev);

// The fixed-point equation g(theta) - theta = 0 for the signal-to-noise ratio theta of a Rice
// distribution with mean / stddev = r, and its derivative, for Newton iteration.
struct ThetaFunctor {
  double r;
  std::pair<double, double> operator()(double theta) const;
};

}  // namespace vornak
