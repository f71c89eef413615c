#include "utils/statistics/sample_statistics.hpp"

#include <cmath>

namespace vornak::detail {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// Tracks the jumps between consecutive raw phases; compares raw values, so the offset it
// adds never feeds back into the jump test.
class PhaseUnwrapper {
public:
  double operator()(double phase) {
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

std::function<double(double)> makePhaseUnwrapper(bool unwrap) {
  if (unwrap) {
    return PhaseUnwrapper();
  }
  return [](double phase) { return phase; };
}

}  // namespace

DemodStatistics::DemodStatistics(bool unwrap) : phaseTransform_(makePhaseUnwrapper(unwrap)) {}

void DemodStatistics::addSample(const QVDemodSample& sample) {
  if (std::isnan(sample.x) || std::isnan(sample.y)) {
    return;
  }
  x_.push(sample.x);
  y_.push(sample.y);
  frequency_.push(sample.frequency);
  phase_.push(sample.phase);
  r_.push(getAmplitude(sample.x, sample.y));
  atan_.push(phaseTransform_(getPhase(sample.x, sample.y)));
  auxIn0_.push(sample.auxin0);
  auxIn1_.push(sample.auxin1);
}

WqtDemodStatistics::WqtDemodStatistics(bool unwrap) : phaseTransform_(makePhaseUnwrapper(unwrap)) {}

void WqtDemodStatistics::addPair(std::int64_t rawX, std::int64_t rawY, double scale) {
  const double x = static_cast<double>(rawX) * scale;
  const double y = static_cast<double>(rawY) * scale;
  x_.push(x);
  y_.push(y);
  r_.push(getAmplitude(x, y));
  atan_.push(phaseTransform_(getPhase(x, y)));
}

void AuxInStatistics::addSample(const QVAuxInSample& sample) {
  ch0_.push(sample.ch0);
  ch1_.push(sample.ch1);
}

ImpedanceStatistics::ImpedanceStatistics(bool unwrap)
    : phaseTransform_(makePhaseUnwrapper(unwrap)) {}

void ImpedanceStatistics::addSample(const QVImpedanceSample& sample) {
  if (std::isnan(sample.realz) || std::isnan(sample.imagz)) {
    return;
  }
  realz_.push(sample.realz);
  imagz_.push(sample.imagz);
  frequency_.push(sample.frequency);
  phase_.push(sample.phase);
  absz_.push(getAmplitude(sample.realz, sample.imagz));
  atanz_.push(phaseTransform_(getPhase(sample.realz, sample.imagz)));
  param0_.push(sample.param0);
  param1_.push(sample.param1);
  drive_.push(sample.drive);
  bias_.push(sample.bias);
  flags_ |= sample.flags;
}

}  // namespace vornak::detail
