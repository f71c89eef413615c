#pragma once

namespace vornak::detail {

// Unwraps a series of phases in [-pi, pi] given in order: adds a multiple of 2 pi whenever
// consecutive phases jump by more than pi. Compares raw values, so the offset it adds never
// feeds back into the jump test; the first phase is taken relative to 0.
class PhaseUnwrapper {
public:
  double operator()(double phase) {
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
    const double jump = phase - previous_;
    if (jump < -pi) {
      offset_ += twoPi;
    } else if (jump > pi) {
      offset_ -= twoPi;
    }
    previous_ = phase;
    return phase + offset_;
  }

private:
  double previous_ = 0.0;
  double offset_ = 0.0;
};

}  // namespace vornak::detail
