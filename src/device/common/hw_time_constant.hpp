#pragma once

#include <cstdint>

#include "device/common/device_family.hpp"

namespace vornak {

// The demodulator low-pass filter of an instrument family: converts between time constants in
// seconds and the 18-bit filter register value. Bit 17 of the register selects the coarse
// scale (short time constants), the other 17 bits are the mantissa.
class HwTimeConstant {
public:
  // Throws QVAPIException "Unknown device family." for a family without a filter model.
  explicit HwTimeConstant(DeviceFamily family);

  double eps2tc(unsigned eps) const;
  // Clamps to the model's range and picks the register value whose time constant is nearest.
  unsigned tc2eps(double tc) const;
  // The time constant within the model's range nearest to `tc` (NaN stays NaN).
  double clamp(double tc) const { return tc < shortestTc_ ? shortestTc_ : (tc > longestTc_ ? longestTc_ : tc); }
  bool isEqual(double tc1, double tc2) const { return tc2eps(tc1) == tc2eps(tc2); }

private:
  double sampleRate() const { return static_cast<double>(clockFrequency_) / divider_; }

  float clockFrequency_ = 0.0F;
  std::uint32_t divider_ = 1;
  double shortestTc_ = 0.0;
  double switchTc_ = 0.0;
  double longestTc_ = 0.0;
  std::uint32_t largestMantissa_ = 0x1FFFF;
  float coarseScale_ = 262144.0F;
  float fineScale_ = 1073741824.0F;
};

}  // namespace vornak
