#pragma once

#include <vector>

namespace vornak::detail {

// One frequency band of the WQT lock-in: frequencies up to `upperLimit` (Hz) that lie above the
// previous band are reached as `centerFrequency` plus an offset. Band 0 is the baseband band,
// centre 0.
struct WqtliBand {
  double lowerLimit;
  double upperLimit;
  double centerFrequency;
};

// The 75 bands, ordered by rising limits, each starting where the previous one ends. Built on
// first use (thread-safe) and kept for the life of the process.
const std::vector<WqtliBand>& getWqtliBands();

}  // namespace vornak::detail
