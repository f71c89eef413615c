#pragma once

#include <cstdint>
#include <optional>

namespace vornak {

// Register encodings of node values. Each refuses (returns nothing for) an input whose word
// cannot be represented: NaN, an infinity, or a word beyond its integer range. Every input
// that is accepted keeps its exact word.

// Degrees to a 23-bit signed fraction of a turn; +180 stays 0x400000, angles beyond +-180
// wrap. Refuses a scaled phase beyond the 32-bit range.
std::optional<std::uint32_t> phaseWord(double degrees);

// frequency * 2^48 / sampleClock, truncated toward zero. Refuses |word| >= 2^63.
std::optional<std::int64_t> frequencyWord(double frequency, double sampleClock);

// Truncated toward zero. Refuses |value| >= 2^63.
std::optional<std::int64_t> longWord(double value);

std::uint32_t floatBits(double value);
std::uint64_t doubleBits(double value);

constexpr std::uint32_t lowWord(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
constexpr std::uint32_t highWord(std::uint64_t word) {
  return static_cast<std::uint32_t>(word >> 32);
}

}  // namespace vornak
