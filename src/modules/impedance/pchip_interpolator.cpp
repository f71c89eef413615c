/*
 * Turns a grid of complex values into one cubic per interval, written in the distance from the
 * interval's left point, and evaluates it. precalc derives secants, then point slopes, then
 * coefficients. interpolateImpl keeps the stored coefficients once they exist but still reads x
 * and y from its arguments, so a caller that changes the grid or the values must run precalc again
 * first.
 */
#include "modules/impedance/pchip_interpolator.hpp"

#include <cmath>

namespace vornak {

namespace {

using Complex = std::complex<double>;

// Below this magnitude a value counts as zero when its direction is taken.
constexpr double signEpsilon = 2.220446049250313e-16;

Complex sgn(const Complex& z) {
  const double magnitude = std::abs(z);
  return magnitude > signEpsilon ? z / magnitude : Complex{0.0, 0.0};
}

// Exact comparison part by part; NaN parts never compare equal, which counts as a difference.
bool sameSign(const Complex& a, const Complex& b) {
  const Complex sa = sgn(a);
  const Complex sb = sgn(b);
  return sa.real() == sb.real() && sa.imag() == sb.imag();
}

bool isZeroComplex(const Complex& z) { return z.real() == 0.0 && z.imag() == 0.0; }

// The end slope of the three-point formula, kept shape-preserving.
Complex pchipEnd(double h1, double h2, const Complex& d1, const Complex& d2) {
  // Steps of 1 with secants 2 and 4 give (3 * 2 - 4) / 2 = 1, the end slope of the parabola
  // through the three points.
  const Complex d = ((2.0 * h1 + h2) * d1 - h1 * d2) / (h1 + h2);
  if (!sameSign(d, d1)) {
    return Complex{0.0, 0.0};
  }
  if (!sameSign(d1, d2) && std::abs(d) > std::abs(3.0 * d1)) {
    return 3.0 * d1;
  }
  return d;
}

}  // namespace

void InterpolatorComplexPchip<double, Complex>::precalc(const std::vector<double>& x, const std::vector<Complex>& y) {
  const std::size_t n = x.size();
  if (n < 2 || y.size() < n) {
    return;
  }
  cubicCoefficients.assign(n - 1, Complex{0.0, 0.0});
  quadraticCoefficients.assign(n - 1, Complex{0.0, 0.0});
  slopes.assign(n, Complex{0.0, 0.0});

  std::vector<double> h(n - 1);
  std::vector<Complex> delta(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // Neighbouring grid points must differ, as h is a divisor here and below.
    h[k] = x[k + 1] - x[k];
    delta[k] = (y[k + 1] - y[k]) / h[k];
  }
  if (n > 2) {
    for (std::size_t k = 1; k + 1 < n; ++k) {
      // A zero secant would become a divisor below; skipping it leaves the slope at zero.
      if (!isZeroComplex(delta[k - 1]) && !isZeroComplex(delta[k])) {
        const double w1 = 2.0 * h[k] + h[k - 1];
        const double w2 = h[k] + 2.0 * h[k - 1];
        // A weighted harmonic mean, drawn towards the flatter side: steps of 1 with secants 1 and
        // 3 give 6 / (3 + 1) = 1.5, not 2.
        slopes[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
      }
    }
    // The end slopes read a second interval, hence the minimum of three points.
    slopes[0] = pchipEnd(h[0], h[1], delta[0], delta[1]);
    slopes[n - 1] = pchipEnd(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    quadraticCoefficients[k] = (3.0 * delta[k] - 2.0 * slopes[k] - slopes[k + 1]) / h[k];
    cubicCoefficients[k] = (slopes[k] - 2.0 * delta[k] + slopes[k + 1]) / (h[k] * h[k]);
  }
}

Complex InterpolatorComplexPchip<double, Complex>::interpolateImpl(const std::vector<double>& x,
                                                                   const std::vector<Complex>& y,
                                                                   std::size_t index, double xq) {
  if (cubicCoefficients.empty()) {
    precalc(x, y);
  }
  // The last test also catches a precalc that returned early and stored nothing.
  if (index == 0 || index >= x.size() || index > cubicCoefficients.size()) {
    return Complex{std::nan(""), std::nan("")};
  }
  const std::size_t k = index - 1;
  const double s = xq - x[k];
  return y[k] + s * (slopes[k] + s * (quadraticCoefficients[k] + s * cubicCoefficients[k]));
}

}  // namespace vornak
