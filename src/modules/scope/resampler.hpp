#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "modules/scope/scope_settings.hpp"

namespace vornak::detail {

// Evaluates a channel of N samples at the positions j + shift, j = 0, 1, ..., walking interval
// by interval: position k + t on interval [k, k + 1]. Beyond the first and the last interval the
// end intervals are extrapolated. `Y` is a callable giving sample i as float.
template <class Y>
class LinearResampler {
public:
  LinearResampler(Y y, std::size_t n, float shift) : y_(y), n_(n), t_(shift) {}

  float next() {
    const float y0 = y_(k_);
    const float value = y0 + (y_(k_ + 1) - y0) * t_;
    advance();
    return value;
  }

private:
  void advance() {
    if (t_ > 0.0f && k_ + 1 <= n_ - 2) {
      ++k_;
    } else {
      t_ += 1.0f;
    }
  }

  Y y_;
  std::size_t n_;
  std::size_t k_ = 0;
  float t_;
};

inline float signOf(float x) { return static_cast<float>((x > 0.0f) - (x < 0.0f)); }

// The end slope of a monotone cubic Hermite interpolant from the end interval's difference and
// its neighbour's: the three-point estimate, zero when it turns against the end interval, and
// limited to three times the neighbouring difference.
inline float pchipEndSlope(float end, float neighbour) {
  const float d = (3.0f * end - neighbour) * 0.5f;
  if (signOf(d) != signOf(end)) {
    return 0.0f;
  }
  if (signOf(d) == signOf(neighbour)) {
    return d;
  }
  return std::fabs(d) > std::fabs(3.0f * neighbour) ? 3.0f * neighbour : d;
}

// The slope at an inner sample: the harmonic mean of the two differences, zero at an extremum.
inline float pchipInnerSlope(float left, float right) {
  return signOf(left) == signOf(right) ? 2.0f / (1.0f / left + 1.0f / right) : 0.0f;
}

// The same walk as LinearResampler with a piecewise cubic Hermite interpolant whose slopes keep
// monotone data monotone. Needs at least three samples.
template <class Y>
class ResamplerPCHIP {
public:
  ResamplerPCHIP(Y y, std::size_t n, float shift) : y_(y), n_(n), t_(shift) {
    const float d0 = y_(1) - y_(0);
    const float d1 = y_(2) - y_(1);
    delta_ = d0;
    m0_ = pchipEndSlope(d0, d1);
    m1_ = pchipInnerSlope(d0, d1);
  }

  float next() {
    const float t = t_;
    const float value = y_(k_) + m0_ * t + (3.0f * delta_ - 2.0f * m0_ - m1_) * t * t +
                        (m0_ - 2.0f * delta_ + m1_) * t * t * t;
    advance();
    return value;
  }

private:
  void advance() {
    if (!(t_ > 0.0f) || k_ + 1 > n_ - 2) {
      t_ += 1.0f;
      return;
    }
    m0_ = m1_;
    if (k_ + 1 < n_ - 2) {
      delta_ = y_(k_ + 2) - y_(k_ + 1);
      m1_ = pchipInnerSlope(delta_, y_(k_ + 3) - y_(k_ + 2));
    } else {
      const float last = y_(n_ - 1) - y_(n_ - 2);
      const float previous = y_(n_ - 2) - y_(n_ - 3);
      m1_ = pchipEndSlope(last, previous);
      delta_ = last;
    }
    ++k_;
  }

  Y y_;
  std::size_t n_;
  std::size_t k_ = 0;
  float t_;
  float delta_ = 0.0f;
  float m0_ = 0.0f;
  float m1_ = 0.0f;
};

// Calls out(j, value) for j = 0 .. count - 1 with the channel resampled at j + shift; a channel
// below two samples or a shift of exactly 0 passes through, and PCHIP on two samples is linear.
template <class Y, class Out>
void resampleChannel(ResamplingMode mode, Y y, std::size_t n, float shift, std::size_t count, Out&& out) {
  if (n < 2 || shift == 0.0f) {
    for (std::size_t j = 0; j < count; ++j) {
      out(j, y(j));
    }
    return;
  }
  if (mode == ResamplingMode::pchip && n >= 3) {
    ResamplerPCHIP<Y> resampler(y, n, shift);
    for (std::size_t j = 0; j < count; ++j) {
      out(j, resampler.next());
    }
    return;
  }
  LinearResampler<Y> resampler(y, n, shift);
  for (std::size_t j = 0; j < count; ++j) {
    out(j, resampler.next());
  }
}

}  // namespace vornak::detail
