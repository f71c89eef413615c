#pragma once

namespace vornak::utils {

// Exact IEEE equality, stated on purpose where a value is compared with a stored or special
// one: NaN equals nothing, +0 equals -0.
constexpr bool floatEqual(float a, float b) { return a == b; }
constexpr bool floatEqual(double a, double b) { return a == b; }

// Equal within one machine epsilon of relative difference; magnitudes below the smallest normal
// double count as that value, so zero and denormals compare equal.
bool almostEqual(double a, double b);

}  // namespace vornak::utils
