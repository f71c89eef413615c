/*
 * Keeps the samples, markers and size of one waveform consistent as it is built, joined and
 * lengthened. Placeholders and uniform signals carry only a size until `materialise` writes their
 * entries out; `append` and `pad` call it where the short form can no longer stand for the
 * contents. `length` counts samples per channel, so it is worked out again from the entry count
 * after each append.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/Signal.hpp"

namespace vornak {

Signal::Signal(std::size_t n) : markerBits{0}, channels(1), length(n) {
  samples.reserve(n);
  markers.reserve(n);
}

Signal::Signal(std::size_t n, const MarkerBitsPerChannel& bits)
    : markerBits(bits), channels(static_cast<std::uint16_t>(bits.size())), length(n) {
  // `n` is per channel, so the interleaved entries need `n * channels` places.
  samples.reserve(n * channels);
  markers.reserve(n * channels);
}

Signal::Signal(ReserveOnly, std::uint64_t n, const MarkerBitsPerChannel& bits)
    : markerBits(bits),
      channels(static_cast<std::uint16_t>(bits.size())),
      placeholder(true),
      length(n) {}

Signal::Signal(Uniform, std::uint64_t n, double value)
    : markerBits{0}, channels(1), length(n), uniform(true), uniformValue(value) {}

// Six values with k = 2 give a length of 3. With k = 0 the length is 0, which avoids the division.
Signal::Signal(const std::vector<double>& values, std::uint16_t k)
    : samples(values),
      markers(values.size(), 0),
      markerBits(k, 0),
      channels(k),
      length(k == 0 ? 0 : values.size() / k) {}

Signal::Signal(std::size_t count, double value, std::uint8_t marker, std::uint16_t k)
    : samples(count, value),
      markers(count, marker),
      markerBits(k, marker),
      channels(k),
      length(k == 0 ? 0 : count / k) {}

// `length` is worked out from the member `channels`, which is set by then because the class
// declares it first.
Signal::Signal(const std::vector<double>& values, const std::vector<std::uint8_t>& markerBytes,
               const MarkerBitsPerChannel& bits)
    : samples(values),
      markers(markerBytes),
      markerBits(bits),
      channels(static_cast<std::uint16_t>(bits.size())),
      length(channels == 0 ? 0 : values.size() / channels) {}

void Signal::append(double value, std::uint8_t marker) {
  // Taken before the push, so it is the new entry's own place: entry 5 of a two-channel signal
  // belongs to channel 5 % 2 = 1.
  const std::size_t index = samples.size();
  samples.push_back(value);
  markers.push_back(marker);
  const auto maskCount = static_cast<std::uint16_t>(markerBits.size());
  if (maskCount != 0) {
    markerBits[index % maskCount] |= marker;
  }
  // Counts whole rounds of the channels: after three entries in two channels the length is 1.
  length = channels == 0 ? 0 : samples.size() / channels;
}

void Signal::append(Signal& other) {
  if (other.length == 0) {
    return;
  }
  // Changes `other` too: its entries stay written out after the call.
  other.materialise();
  samples.insert(samples.end(), other.samples.begin(), other.samples.end());
  markers.insert(markers.end(), other.markers.begin(), other.markers.end());
  for (std::size_t c = 0; c < channels && c < other.markerBits.size() && c < markerBits.size();
       ++c) {
    markerBits[c] |= other.markerBits[c];
  }
  length = channels == 0 ? 0 : samples.size() / channels;
}

void Signal::materialise() {
  if (!placeholder && !uniform) {
    return;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(channels) * length;
  if (samples.size() < wanted) {
    samples.resize(wanted, uniform ? uniformValue : 0.0);
  }
  if (markers.size() < wanted) {
    markers.resize(wanted, 0);
  }
  // `placeholder` stays set, so `getRawData` goes on answering with a placeholder's image.
  uniform = false;
}

std::uint64_t Signal::missingEntries() const {
  if (!placeholder && !uniform) {
    return 0;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(channels) * length;
  // Guards the unsigned subtraction, which would wrap if more entries were held than the size asks
  // for.
  return wanted > samples.size() ? wanted - samples.size() : 0;
}

void Signal::pad(std::uint64_t newLength) {
  if (newLength <= length) {
    return;
  }
  // The added samples are zeros, so a nonzero value no longer describes the whole signal and its
  // entries must be written first, at the old length.
  if (uniform && uniformValue != 0.0) {
    materialise();
  }
  if (!placeholder && !uniform) {
    const std::size_t entries = static_cast<std::size_t>(channels * newLength);
    samples.resize(entries, 0.0);
    markers.resize(entries, 0);
  }
  length = newLength;
}

}  // namespace vornak
