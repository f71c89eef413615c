#pragma once

#include <cstdint>
#include <vector>

#include "modules/impedance/calib_range.hpp"

// Which compensation steps measure a calibration range directly, and the range lists of each
// instrument family. Steps: 0 short, 1 open, 2 load, 3 high-impedance load.
namespace vornak::detail {

// Step 0 and 1 are measured when their reference list is empty; a load step only when it is the
// range's own load step and its load list is empty.
bool isStepCalibrated4T(const CalibRange& range, std::uint64_t step);
bool isStepCalibrated2T(const CalibRange& range, std::uint64_t step);
// The short, open or load list; every step from 2 on names the load list.
const std::vector<std::uint64_t>& reference4T(const CalibRange& range, std::uint64_t step);
const std::vector<std::uint64_t>& reference2T(const CalibRange& range, std::uint64_t step);
// The two-terminal lists and load step become those of the four-terminal side.
void transfer4Tto2T(CalibRange& range);

struct CalibRangeLists {
  // Every range combination, for the internal compensation.
  std::vector<CalibRange> internalRanges;
  // The ranges of user compensations, and of those that add the high-impedance load.
  std::vector<CalibRange> userRanges;
  std::vector<CalibRange> userRangesHighLoad;
};

CalibRangeLists makeJnCalibRanges();
CalibRangeLists makeKt5CalibRanges();

}  // namespace vornak::detail
