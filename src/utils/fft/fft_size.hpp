#pragma once

#include <cstdint>

namespace vornak {

// The largest power of two not above n, capped at 2^24 points; 0 for n = 0.
std::uint64_t calcFftSize(std::uint64_t n);
// Half of calcFftSize(n): the number of positive-frequency bins.
std::uint64_t calcFftHalfSize(std::uint64_t n);

}  // namespace vornak
