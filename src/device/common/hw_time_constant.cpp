#include "device/common/hw_time_constant.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

constexpr unsigned coarseBit = 0x20000;
constexpr unsigned fineSwitchValue = 4097;

struct FilterClock {
  double clock;
  std::uint32_t divider;
};

FilterClock filterClock(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::KT5: return {210e6, 114};
    case DeviceFamily::VRX:
    case DeviceFamily::PBAWG: return {1.8e9, 128};
    case DeviceFamily::JN: return {60e6, 14};
    case DeviceFamily::WQT: return {6e9, 128};
    default: QV_THROW(QVAPIException("Unknown device family."));
  }
}

}  // namespace

HwTimeConstant::HwTimeConstant(DeviceFamily family) {
  const FilterClock fc = filterClock(family);
  const double fs = fc.clock / fc.divider;
  clockFrequency_ = static_cast<float>(fc.clock);
  divider_ = fc.divider;
  // -1/ln(1-k) for the coarse mantissa 131071, the fine value 4097 and the fine value 1.
  shortestTc_ = 1.4427109205882944 / fs;
  switchTc_ = 262079.51562086827 / fs;
  longestTc_ = 1073741823.5 / fs;
}

double HwTimeConstant::eps2tc(unsigned eps) const {
  const double scale = (eps & coarseBit) ? 1.0 / 262144.0 : 1.0 / 1073741824.0;
  const double mantissa = eps & ~coarseBit;
  return (-1.0 / std::log(1.0 - mantissa * scale)) / sampleRate();
}

unsigned HwTimeConstant::tc2eps(double tc) const {
  const double t = tc < shortestTc_ ? shortestTc_ : std::min(tc, longestTc_);
  const double k = 1.0 - std::exp(-static_cast<double>(divider_) / (t * clockFrequency_));
  unsigned a;
  unsigned b;
  if (t >= switchTc_) {
    const auto lo = std::min<unsigned>(largestMantissa_, static_cast<unsigned>(k * fineScale_));
    a = lo;
    b = lo < largestMantissa_ - 1 ? lo + 1 : lo;
  } else {
    const auto c = std::min<unsigned>(largestMantissa_, static_cast<unsigned>(k * coarseScale_));
    b = (c < largestMantissa_ - 1 ? c + 1 : c) | coarseBit;
    // The coarse mantissa 1 lies beyond the switch; its fine neighbour is the better candidate.
    a = c == 1 ? fineSwitchValue : (c | coarseBit);
  }
  if (a == 0) a = 1;
  if (b == 0) b = 1;
  const double ta = eps2tc(a);
  const double tb = eps2tc(b);
  return ta - t > t - tb ? b : a;
}

}  // namespace vornak
