#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"

#include <array>
#include <utility>

namespace vornak {

namespace {

// Quarters of a plain sample's work (a step of the budget is about a microsecond, so a quarter
// is about 4 ns) per sample of each function whose samples cost more than one: what making a
// wave of 20 million samples and writing its image took per sample (`bench/mivo_wave_costs.py`),
// rounded up.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 18> quartersPerSample{{
    {"sine", 9},          {"cosine", 9},      {"sinc", 9},         {"chirp", 9},
    {"sawtooth", 6},      {"triangle", 7},    {"gauss", 6},        {"drag", 6},
    {"hamming", 9},       {"hann", 9},        {"blackman", 13},    {"rrc", 22},
    {"rand", 22},         {"randomGauss", 22}, {"randomUniform", 13},
    {"lfsrGaloisMarker", 12},                 {"marker", 5},       {"mask", 5},
}};

}  // namespace

std::uint64_t sampleQuarters(std::string_view function) {
  for (const auto& [name, quarters] : quartersPerSample) {
    if (name == function) {
      return quarters;
    }
  }
  return PLAIN_SAMPLE_QUARTERS;
}

std::uint64_t sampleWork(std::uint64_t quarters, std::uint64_t samples) {
  // Samples are below 2^40 and quarters below 2^16: the product does not overflow.
  return (samples * quarters + PLAIN_SAMPLE_QUARTERS - 1) / PLAIN_SAMPLE_QUARTERS;
}

}  // namespace vornak
