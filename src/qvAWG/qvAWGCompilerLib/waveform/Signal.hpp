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
// and reads as zeros once materialised.
class Signal {
public:
  // Selects the placeholder constructor.
  struct ReserveOnly {};

  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  MarkerBitsPerChannel markerBits;
  std::uint16_t channels = 0;
  bool placeholder = false;
  // Samples per channel.
  std::uint64_t length = 0;

  // The empty state a waveform record starts with.
  Signal() = default;
  // One channel; `length` holds n until the first append recomputes it.
  explicit Signal(std::size_t n);
  Signal(std::size_t n, const MarkerBitsPerChannel& markerBits);
  Signal(ReserveOnly, std::uint64_t n, const MarkerBitsPerChannel& markerBits);
  Signal(const std::vector<double>& values, std::uint16_t channels);
  // `count` is the total number of entries, not the number per channel.
  Signal(std::size_t count, double value, std::uint8_t marker, std::uint16_t channels);
  Signal(const std::vector<double>& values, const std::vector<std::uint8_t>& markerBytes,
         const MarkerBitsPerChannel& markerBits);

  void append(double value, std::uint8_t marker);
  // Appends every entry of `other` (materialising it when it is a placeholder); both have the
  // same channel count.
  void append(Signal& other);
  // Grows a placeholder's entries with zeros to channels * length; never shrinks.
  void materialise();
  // The device words of the samples in `format`; zeros for a placeholder.
  std::unique_ptr<RawWave> getRawData(SampleFormat format) const;
};

}  // namespace vornak
