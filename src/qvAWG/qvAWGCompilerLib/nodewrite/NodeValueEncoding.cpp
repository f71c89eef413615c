#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeValueEncoding.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace vornak {

namespace {

// 2^22 / 180 as the hardware's single-precision constant; the product is taken in single
// precision too, so that the word matches what the instrument computes for the same angle.
constexpr float phaseScale = 23301.689453125f;
constexpr std::uint32_t halfTurn = 0x400000;
constexpr double twoPow63 = 9223372036854775808.0;

std::optional<std::int64_t> truncatedWord(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= twoPow63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::uint32_t> phaseWord(double degrees) {
  if (!(std::fabs(degrees) <= std::numeric_limits<float>::max())) {
    return std::nullopt;
  }
  const float scaled = static_cast<float>(degrees) * phaseScale;
  if (!std::isfinite(scaled)) {
    return std::nullopt;
  }
  const float rounded = std::round(scaled);
  if (rounded < -2147483648.0f || rounded >= 2147483648.0f) {
    return std::nullopt;
  }
  const auto n = static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded));
  if (n == halfTurn) {
    return halfTurn;
  }
  return (n & halfTurn) != 0 ? (n | 0xFFC00000u) : (n & 0x3FFFFFu);
}

std::optional<std::int64_t> frequencyWord(double frequency, double sampleClock) {
  return truncatedWord(frequency * 281474976710656.0 / sampleClock);
}

std::optional<std::int64_t> longWord(double value) { return truncatedWord(value); }

std::uint32_t floatBits(double value) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

std::uint64_t doubleBits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace vornak
