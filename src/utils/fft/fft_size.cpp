#include "utils/fft/fft_size.hpp"

#include <algorithm>
#include <bit>

namespace vornak {
namespace {
// Larger transforms take more memory and time than a module may spend on one spectrum.
constexpr std::uint64_t maxFftSize = std::uint64_t{1} << 24;
}  // namespace

std::uint64_t calcFftSize(std::uint64_t n) { return std::min(std::bit_floor(n), maxFftSize); }

std::uint64_t calcFftHalfSize(std::uint64_t n) { return calcFftSize(n) / 2; }

}  // namespace vornak
