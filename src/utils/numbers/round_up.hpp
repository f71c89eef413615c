#pragma once

#include <cstdint>

namespace vornak::utils {

// The smallest multiple of `step` not below `value`; `value` itself for a step of 0.
constexpr std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) {
  return step == 0 ? value : (value + step - 1) / step * step;
}

}  // namespace vornak::utils
