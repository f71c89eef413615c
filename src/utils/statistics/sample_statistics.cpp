#include "utils/statistics/sample_statistics.hpp"

#include <cmath>
#include <utility>

namespace vornak::detail {
namespace {

double transformPhase(std::optional<PhaseUnwrapper>& unwrapper, double phase) {
  return unwrapper ? (*unwrapper)(phase) : phase;
}

std::optional<PhaseUnwrapper> makePhaseUnwrapper(bool unwrap) {
  return unwrap ? std::optional<PhaseUnwrapper>(std::in_place) : std::nullopt;
}

}  // namespace

DemodStatistics::DemodStatistics(bool unwrap) : phaseUnwrapper_(makePhaseUnwrapper(unwrap)) {}

void DemodStatistics::addSample(const QVDemodSample& sample) {
  if (std::isnan(sample.x) || std::isnan(sample.y)) {
    return;
  }
  x_.push(sample.x);
  y_.push(sample.y);
  frequency_.push(sample.frequency);
  phase_.push(sample.phase);
  r_.push(getAmplitude(sample.x, sample.y));
  atan_.push(transformPhase(phaseUnwrapper_, getPhase(sample.x, sample.y)));
  auxIn0_.push(sample.auxin0);
  auxIn1_.push(sample.auxin1);
}

WqtDemodStatistics::WqtDemodStatistics(bool unwrap) : phaseUnwrapper_(makePhaseUnwrapper(unwrap)) {}

void WqtDemodStatistics::addPair(std::int64_t rawX, std::int64_t rawY, double scale) {
  const double x = static_cast<double>(rawX) * scale;
  const double y = static_cast<double>(rawY) * scale;
  x_.push(x);
  y_.push(y);
  r_.push(getAmplitude(x, y));
  atan_.push(transformPhase(phaseUnwrapper_, getPhase(x, y)));
}

void AuxInStatistics::addSample(const QVAuxInSample& sample) {
  ch0_.push(sample.ch0);
  ch1_.push(sample.ch1);
}

ImpedanceStatistics::ImpedanceStatistics(bool unwrap)
    : phaseUnwrapper_(makePhaseUnwrapper(unwrap)) {}

void ImpedanceStatistics::addSample(const QVImpedanceSample& sample) {
  if (std::isnan(sample.realz) || std::isnan(sample.imagz)) {
    return;
  }
  realz_.push(sample.realz);
  imagz_.push(sample.imagz);
  frequency_.push(sample.frequency);
  phase_.push(sample.phase);
  absz_.push(getAmplitude(sample.realz, sample.imagz));
  atanz_.push(transformPhase(phaseUnwrapper_, getPhase(sample.realz, sample.imagz)));
  param0_.push(sample.param0);
  param1_.push(sample.param1);
  drive_.push(sample.drive);
  bias_.push(sample.bias);
  flags_ |= sample.flags;
}

}  // namespace vornak::detail
