/*
 * Holds a waveform either as real entries or as a mere description (placeholder, uniform value or
 * shape) and turns the second into the first when asked. readEntries gives one view of all these
 * forms; appending a signal and materialise both copy through it in steps of POLL_ENTRIES, polling
 * before each step. Padding keeps a description where zeros behind it can still be described, and
 * materialises it otherwise.
 */
#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"

#include <algorithm>
#include <cstdint>

#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

Signal::~Signal() {
  // The capacity counts here, not the size, because a reserved buffer can be larger than the
  // entries put into it.
  releasePagesGradually(samples.data(), samples.capacity() * sizeof(double));
  releasePagesGradually(markers.data(), markers.capacity());
}

// Only capacity is reserved: entryCount() is still 0 here, although length is already n.
Signal::Signal(std::size_t n) : markerBits{0}, channels(1), length(n) {
  samples.reserve(n);
  markers.reserve(n);
}

Signal::Signal(std::size_t n, const MarkerBitsPerChannel& bits)
    : markerBits(bits), channels(static_cast<std::uint16_t>(bits.size())), length(n) {
  samples.reserve(n * channels);
  markers.reserve(n * channels);
}

Signal::Signal(ReserveOnly, std::uint64_t n, const MarkerBitsPerChannel& bits)
    : markerBits(bits),
      channels(static_cast<std::uint16_t>(bits.size())),
      placeholder(true),
      length(n) {}

Signal::Signal(Uniform, std::uint64_t n, double value, std::uint8_t marker)
    : markerBits{marker},
      channels(1),
      length(n),
      uniform(true),
      uniformValue(value),
      uniformMarker(marker) {}

// shapeLength keeps the n given here when pad later raises length, which is how readEntries knows
// where the shape ends and the zeros begin.
Signal::Signal(Shaped, std::uint64_t n, std::shared_ptr<const SampleShape> samplesOf)
    : markerBits{0}, channels(1), length(n), shape(std::move(samplesOf)), shapeLength(n) {}

// Members are initialised in the order of their declaration, so samples already holds the moved
// values when markers and length take their size from it. Five values in two channels give length
// 2, the division dropping the incomplete last sample.
Signal::Signal(std::vector<double> values, std::uint16_t k)
    : samples(std::move(values)),
      markers(samples.size(), 0),
      markerBits(k, 0),
      channels(k),
      length(k == 0 ? 0 : samples.size() / k) {}

Signal::Signal(std::size_t count, double value, std::uint8_t marker, std::uint16_t k)
    : samples(count, value),
      markers(count, marker),
      markerBits(k, marker),
      channels(k),
      length(k == 0 ? 0 : count / k) {}

Signal::Signal(std::vector<double> values, std::vector<std::uint8_t> markerBytes,
               const MarkerBitsPerChannel& bits)
    : samples(std::move(values)),
      markers(std::move(markerBytes)),
      markerBits(bits),
      channels(static_cast<std::uint16_t>(bits.size())),
      length(channels == 0 ? 0 : samples.size() / channels) {}

void Signal::append(double value, std::uint8_t marker) {
  // Taken before the push, so it is the new entry's own position: with two masks, entry 5 belongs
  // to channel 1.
  const std::size_t index = samples.size();
  samples.push_back(value);
  markers.push_back(marker);
  // Called for every sample a wave function makes: the divisions of the general case cost
  // more than the rest of it, and most waves have one channel and one mask.
  const auto maskCount = static_cast<std::uint16_t>(markerBits.size());
  if (maskCount == 1) {
    markerBits[0] |= marker;
  } else if (maskCount != 0) {
    markerBits[index % maskCount] |= marker;
  }
  length = channels == 1 ? samples.size() : channels == 0 ? 0 : samples.size() / channels;
}

void Signal::append(const Signal& other, const std::function<void()>& poll) {
  if (other.length == 0) {
    return;
  }
  // Fixed before anything is added, and the entries pass through scratch buffers no larger than
  // one step.
  const std::uint64_t count = other.entryCount();
  // A step at a time, each page written once.
  samples.reserve(samples.size() + count);
  markers.reserve(markers.size() + count);
  const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(POLL_ENTRIES, count));
  std::vector<double> values(chunk);
  std::vector<std::uint8_t> bytes(values.size());
  for (std::uint64_t done = 0; done < count; done += POLL_ENTRIES) {
    if (poll) {
      poll();
    }
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(POLL_ENTRIES, count - done));
    other.readEntries(done, step, values.data(), bytes.data());
    const auto made = static_cast<std::ptrdiff_t>(step);
    samples.insert(samples.end(), values.begin(), values.begin() + made);
    markers.insert(markers.end(), bytes.begin(), bytes.begin() + made);
  }
  for (std::size_t c = 0; c < channels && c < other.markerBits.size() && c < markerBits.size();
       ++c) {
    markerBits[c] |= other.markerBits[c];
  }
  // Masks and length are brought up to date once, after the last step.
  length = channels == 0 ? 0 : samples.size() / channels;
}

std::uint64_t Signal::entryCount() const {
  return placeholder || deferred() ? static_cast<std::uint64_t>(channels) * length
                                   : samples.size();
}

void Signal::readEntries(std::uint64_t first, std::size_t count, double* values,
                         std::uint8_t* markerBytes) const {
  std::fill(markerBytes, markerBytes + count, std::uint8_t{0});
  if (uniform) {
    std::fill(values, values + count, uniformValue);
    std::fill(markerBytes, markerBytes + count, uniformMarker);
    return;
  }
  // Counts the entries the source can supply; the rest become zeros at the end. With shapeLength
  // 100, reading 16 entries from 96 makes 4 and fills 12. A placeholder without held samples
  // supplies none and so reads as zeros.
  std::size_t made = 0;
  if (shape) {
    if (first < shapeLength) {
      made = static_cast<std::size_t>(std::min<std::uint64_t>(count, shapeLength - first));
      shape->fill(first, made, values);
    }
  } else if (first < samples.size()) {
    made = static_cast<std::size_t>(std::min<std::uint64_t>(count, samples.size() - first));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), made, values);
    // Bounded by the marker count separately, since markers may be shorter than samples; entries
    // without a marker byte keep the 0 filled in above.
    std::copy_n(markers.begin() + static_cast<std::ptrdiff_t>(first),
                std::min<std::uint64_t>(made, first < markers.size() ? markers.size() - first : 0),
                markerBytes);
  }
  std::fill(values + made, values + count, 0.0);
}

void Signal::materialise(const std::function<void()>& poll) {
  if (!placeholder && !deferred()) {
    return;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(channels) * length;
  // Made a step at a time, each page written once: a long wave is asked about all along.
  samples.reserve(wanted);
  markers.reserve(wanted);
  std::vector<double> values(POLL_ENTRIES);
  std::vector<std::uint8_t> bytes(POLL_ENTRIES);
  // Starts behind the entries already held, so a placeholder padded after an earlier call gets
  // only the missing ones.
  while (samples.size() < wanted) {
    if (poll) {
      poll();
    }
    const std::size_t at = samples.size();
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(POLL_ENTRIES, wanted - at));
    readEntries(at, step, values.data(), bytes.data());
    const auto made = static_cast<std::ptrdiff_t>(step);
    samples.insert(samples.end(), values.begin(), values.begin() + made);
    // Markers are added only while they are level with the samples; otherwise the gap is filled
    // with zeros after the loop.
    if (markers.size() == at) {
      markers.insert(markers.end(), bytes.begin(), bytes.begin() + made);
    }
  }
  if (markers.size() < wanted) {
    markers.resize(wanted, 0);
  }
  // The description may be dropped only now, because readEntries needed it for every step above.
  uniform = false;
  shape.reset();
  shapeLength = 0;
}

std::uint64_t Signal::missingEntries() const {
  if (!placeholder && !deferred()) {
    return 0;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(channels) * length;
  // The comparison keeps the unsigned difference from wrapping when more entries are held than
  // wanted.
  return wanted > samples.size() ? wanted - samples.size() : 0;
}

void Signal::pad(std::uint64_t newLength) {
  if (newLength <= length) {
    return;
  }
  // Must happen at the old length, or the added entries would take the uniform value too: 10
  // entries of 0.5 padded to 16 become ten of 0.5 and six zeros.
  if (uniform && (uniformValue != 0.0 || uniformMarker != 0)) {
    materialise();
  }
  // Entries that are held grow here; for a description the new length alone is enough, as
  // readEntries supplies the zeros.
  if (!placeholder && !deferred()) {
    const std::size_t entries = static_cast<std::size_t>(channels * newLength);
    samples.resize(entries, 0.0);
    markers.resize(entries, 0);
  }
  length = newLength;
}

}  // namespace vornak
