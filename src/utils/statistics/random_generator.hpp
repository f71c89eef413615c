#pragma once

#include <random>

namespace vornak {

// The process's pseudo-random bit generator: the standard 64-bit Mersenne Twister, seeded from
// the steady clock unless a seed is given.
class RandomGenerator : public std::mt19937_64 {
public:
  RandomGenerator();
  explicit RandomGenerator(unsigned int seed);
};

}  // namespace vornak
