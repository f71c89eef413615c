#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vornak::detail {

// A tick count computed in double, truncated toward zero and clamped to what u64 holds: NaN
// and negative values give 0, values of 2^64 and beyond the largest count. Device data may
// carry any double, and a plain conversion of such values is undefined.
inline std::uint64_t ticksFromDouble(double ticks) {
  if (!(ticks > 0.0)) {
    return 0;
  }
  if (ticks >= 18446744073709551616.0) {  // 2^64
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ticks);
}

// The same for a signed tick distance: clamped to what i64 holds, NaN gives 0.
inline std::int64_t signedTicksFromDouble(double ticks) {
  if (std::isnan(ticks)) {
    return 0;
  }
  if (ticks >= 9223372036854775808.0) {  // 2^63
    return std::numeric_limits<std::int64_t>::max();
  }
  if (ticks <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(ticks);
}

}  // namespace vornak::detail
