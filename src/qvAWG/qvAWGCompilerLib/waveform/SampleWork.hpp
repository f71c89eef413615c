#pragma once

#include <cstdint>
#include <string_view>

namespace vornak {

constexpr std::uint64_t PLAIN_SAMPLE_QUARTERS = 4;

// What making one sample of the wave function `function` costs, in quarters of the work of a
// plain sample written in place (the samples' worth that the evaluation's step budget counts,
// see `Wavetable::work`): a shape that needs a sine, an exponential or a random draw per sample
// costs several. A function the table does not name costs one plain sample.
std::uint64_t sampleQuarters(std::string_view function);
// The plain samples' worth of `samples` samples of `quarters` quarters each.
std::uint64_t sampleWork(std::uint64_t quarters, std::uint64_t samples);
inline std::uint64_t sampleWork(std::string_view function, std::uint64_t samples) {
  return sampleWork(sampleQuarters(function), samples);
}

}  // namespace vornak
