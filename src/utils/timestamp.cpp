/*
 * Reads the system clock in microseconds and drops the fraction, so 1.9 seconds give 1.
 */
#include "utils/timestamp.hpp"

#include <chrono>

namespace vornak::utils {

uint64_t timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
         1000000;
}

}  // namespace vornak::utils
