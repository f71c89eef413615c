#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

class RawWave;

// One marker-bit mask per channel: the union of the marker bits that channel uses.
using MarkerBitsPerChannel = std::vector<std::uint8_t>;

// The samples of one waveform: channels interleaved (sample t of channel c at entry
// t * channels + c), one marker byte beside every entry. A placeholder records only its size
// and reads as zeros once materialised. A uniform signal (every entry one value, no marker)
// records only its size and value until something needs its entries one by one: a wave of
// zeros as long as wave memory then costs nothing until its image is written.
class Signal {
public:
  // Selects the placeholder constructor.
  struct ReserveOnly {};
  // Selects the uniform constructor.
  struct Uniform {};

  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  MarkerBitsPerChannel markerBits;
  std::uint16_t channels = 0;
  bool placeholder = false;
  // Samples per channel.
  std::uint64_t length = 0;
  // Set while the entries are only the count and `uniformValue`.
  bool uniform = false;
  double uniformValue = 0.0;

  // The empty state a waveform record starts with.
  Signal() = default;
  // One channel; `length` holds n until the first append recomputes it.
  explicit Signal(std::size_t n);
  Signal(std::size_t n, const MarkerBitsPerChannel& markerBits);
  Signal(ReserveOnly, std::uint64_t n, const MarkerBitsPerChannel& markerBits);
  // One channel of `n` entries of `value`, without markers.
  Signal(Uniform, std::uint64_t n, double value);
  Signal(const std::vector<double>& values, std::uint16_t channels);
  // `count` is the total number of entries, not the number per channel.
  Signal(std::size_t count, double value, std::uint8_t marker, std::uint16_t channels);
  Signal(const std::vector<double>& values, const std::vector<std::uint8_t>& markerBytes,
         const MarkerBitsPerChannel& markerBits);

  void append(double value, std::uint8_t marker);
  // Appends every entry of `other` (materialising it when it is a placeholder); both have the
  // same channel count.
  void append(Signal& other);
  // Makes the entries of a placeholder (zeros) or of a uniform signal (its value) up to
  // channels * length; never shrinks.
  void materialise();
  // Entries that `materialise` would add.
  std::uint64_t missingEntries() const;
  // Lengthens the signal to `length` samples per channel with zeros (no shorter length is
  // taken); a placeholder and a uniform signal of zeros stay as they are held.
  void pad(std::uint64_t length);
  // The device words of the samples in `format`; zeros for a placeholder.
  std::unique_ptr<RawWave> getRawData(SampleFormat format) const;
};

}  // namespace vornak
