#pragma once

#include <cstdint>
#include <vector>

namespace vornak::detail {

// One combination of a voltage-input range and a current-input range that is compensated on its
// own. A non-empty reference list means the range's trace for that step is derived from the
// ranges it names (one index, or three indices a, b, c) instead of being measured.
struct CalibRange {
  CalibRange(float voltageRange, float currentRange);
  // With an external transimpedance amplifier the current input sees the amplifier's output
  // voltage at full current, so its range is the gains' product times the current range.
  CalibRange(float voltageRange, float currentRange, std::int64_t taCurrentGain, std::int64_t taVoltageGain);

  float voltageRange;
  float currentRange;
  float currentInputRange;
  std::int64_t taCurrentGain = 1;
  std::int64_t taVoltageGain = 1;
  double taOffset = 0.0;
  std::vector<std::uint64_t> shortRef4T;
  std::vector<std::uint64_t> openRef4T;
  std::vector<std::uint64_t> loadRef4T;
  std::vector<std::uint64_t> shortRef2T;
  std::vector<std::uint64_t> openRef2T;
  std::vector<std::uint64_t> loadRef2T;
  std::uint64_t loadStep4T = 2;
  std::uint64_t loadStep2T = 2;
};

}  // namespace vornak::detail
