#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace vornak {

// Interpolation of complex values over a real grid. The caller names the interval (the index
// of the grid point that ends it), because callers walk sorted frequencies and already know it.
template <typename X, typename Y>
class InterpolatorComplexBase {
public:
  virtual ~InterpolatorComplexBase() = default;

  // The value at `xq` on the interval from x[index - 1] to x[index] (index from 1 to |x| - 1).
  virtual Y interpolateImpl(const std::vector<X>& x, const std::vector<Y>& y, std::size_t index, X xq) = 0;
};

template <typename X, typename Y>
class InterpolatorComplexPchip;

// Shape-preserving piecewise cubic Hermite interpolation carried over to complex values: real
// and imaginary parts share the abscissa, and the sign of a complex value is z / |z|. Only an
// exactly zero secant forces a zero slope, unlike the real-valued scheme, where secants of
// different sign do too.
template <>
class InterpolatorComplexPchip<double, std::complex<double>> final
    : public InterpolatorComplexBase<double, std::complex<double>> {
public:
  using Complex = std::complex<double>;

  // Computes slopes and coefficients; fewer than two points leave everything empty.
  void precalc(const std::vector<double>& x, const std::vector<Complex>& y);

  // Runs precalc first when it has not run yet.
  Complex interpolateImpl(const std::vector<double>& x, const std::vector<Complex>& y, std::size_t index,
                          double xq) override;

  // One value per grid interval.
  std::vector<Complex> cubicCoefficients;
  std::vector<Complex> quadraticCoefficients;
  // One value per grid point.
  std::vector<Complex> slopes;
};

using ComplexPchip = InterpolatorComplexPchip<double, std::complex<double>>;

}  // namespace vornak
