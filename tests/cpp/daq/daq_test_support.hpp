#pragma once

#include <cstdint>
#include <vector>

namespace vornak::test {

// The deterministic test input of make_reference_values.py, bit for bit.
inline std::vector<double> lcgValues(std::size_t count) {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::vector<double> values(count);
  for (auto& value : values) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    value = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
  }
  return values;
}

}  // namespace vornak::test
