#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/common/module_time.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/Ticks.hpp"

// What the data acquisition module's sources share: its chunk flags, tick arithmetic and the
// demodulator node paths it writes.
namespace vornak::daq {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t chunkExactSampling = 0x400;
inline constexpr std::uint32_t chunkPreview = 0x1000;
// A row of the grid had no data in its window (it lay before the first sample the module
// held), and holds NaN.
inline constexpr std::uint32_t chunkEmptyRow = 0x2000;

// Device ticks of a time in seconds; saturates instead of overflowing.
inline std::uint64_t toTicks(double seconds, double timeBase) {
  return detail::ticksFromDouble(seconds / timeBase);
}

inline std::int64_t toSignedTicks(double seconds, double timeBase) {
  return detail::signedTicksFromDouble(seconds / timeBase);
}

// The signed distance from a to b in ticks; wraps like the device counters do.
inline std::int64_t deltaTimestamp(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(b - a); }

inline std::string expand(const std::string& pattern, const std::string& device, std::uint64_t demod) {
  Pather pather("device", device);
  pather.arg("demod", std::to_string(demod));
  return pather.str(pattern);
}

inline constexpr const char* timeConstantPattern = "/$device$/demods/$demod$/timeconstant";
inline constexpr const char* ratePattern = "/$device$/demods/$demod$/rate";

inline std::uint64_t positionOf(const std::vector<std::uint64_t>& list, std::uint64_t value, bool& found) {
  const auto it = std::find(list.begin(), list.end(), value);
  found = it != list.end();
  return found ? static_cast<std::uint64_t>(it - list.begin()) : 0;
}

}  // namespace vornak::daq
