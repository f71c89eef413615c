#pragma once

#include <cstdint>
#include <string_view>

namespace vornak {

// The work of making `samples` samples of the wave function `function`, in the samples' worth
// that the evaluation's step budget counts (see `Wavetable::work`): a plain sample written in
// place is one, a shape that needs a sine, an exponential or a random draw per sample several.
// A function the table does not name costs one per sample.
std::uint64_t sampleWork(std::string_view function, std::uint64_t samples);

}  // namespace vornak
