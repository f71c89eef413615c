#pragma once

namespace vornak::detail {

// The nearest gain the KT5 family's PLL unit can represent (its registers hold 17-bit
// mantissas on a few fixed scales). Negative values and values below 1e-20 give 0, values
// below the smallest step give that step, values above the range give its end.
void kt5P(double& p);
void kt5I(double& i);
void kt5D(double& d);

// The largest gains those registers hold.
inline constexpr double kt5LargestP = 131071.0 * 256.0 / 920.35;
inline constexpr double kt5LargestI = 131071.0 * 64.0 / 1.02322;
inline constexpr double kt5LargestD = 131071.0 / 6.7815271e9;

}  // namespace vornak::detail
