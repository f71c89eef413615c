#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vornak {

// Modules count times in 64-bit ticks of the device clock. A time setting of a module holds at
// most this many seconds (11.6 days); longer ones are refused when they are set.
inline constexpr double longestModuleTime = 1e6;

// A setting in time constants of a demodulator holds at most this many: a thousand of the
// longest time constant a demodulator of any family takes (583 s, on KT5 instruments) stay
// within the longest module time. More are refused when they are set.
inline constexpr double mostTimeConstants = 1000.0;

// The shortest clock period with which the longest module time still fits a signed 64-bit
// tick count (about 1.1e-13 s, a clock of 9 THz).
inline constexpr double shortestTimeBase = longestModuleTime / 9223372036854775808.0;

// `timeBase` (seconds per tick, as the data server reports it for `device`) when a module can
// count ticks of it; otherwise QVOutOfRangeException naming the device, the value and the
// module: 0, negative, NaN, infinite and periods below `shortestTimeBase` are refused.
double usableTimeBase(double timeBase, const std::string& device, const std::string& moduleName);

// A module's buffer time in seconds as a duration of the steady clock, to the microsecond.
inline std::chrono::nanoseconds bufferDuration(double seconds) {
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

}  // namespace vornak
