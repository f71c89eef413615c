#pragma once

#include <cstdint>

namespace vornak::utils {

// System-clock seconds since the Unix epoch; chunk headers are stamped with it.
uint64_t timestamp();

// b - a, wrapping modulo 2^64.
constexpr uint64_t deltaTimestamp(uint64_t a, uint64_t b) { return b - a; }

// x truncated toward zero. NaN and values outside the signed 64-bit range give 2^63, the
// processor's own answer for them, instead of undefined behaviour.
constexpr uint64_t castDoubleTimestamp(double x) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!(x >= -limit && x < limit)) {
    return uint64_t{1} << 63;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(x));
}

// reference + x truncated toward zero; 0 for a sum of 2^60 or more, which includes every negative
// sum, as no real time stamp comes near it.
constexpr uint64_t castDoubleTimestampReferenced(double x, uint64_t reference) {
  const uint64_t sum = reference + castDoubleTimestamp(x);
  return sum >= (uint64_t{1} << 60) ? 0 : sum;
}

}  // namespace vornak::utils
