#include "utils/statistics/random_generator.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace vornak {

RandomGenerator::RandomGenerator()
    : std::mt19937_64(static_cast<std::uint64_t>(
          std::llabs(std::chrono::steady_clock::now().time_since_epoch().count()))) {}

RandomGenerator::RandomGenerator(unsigned int seed) : std::mt19937_64(seed) {}

}  // namespace vornak
