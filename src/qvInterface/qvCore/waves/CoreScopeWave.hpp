#pragma once

// One scope shot, or one block of a shot that arrives in pieces, built from the C scope
// records; with helpers that give processing code typed access to the samples of a channel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include <boost/align/aligned_allocator.hpp>

#include "foundation/Exception.hpp"
#include "qvTypes.h"

namespace vornak {

// The header of a scope wave, under the names with which it is exported.
struct ScopeWaveHeader {
  static constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
  static constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();

  std::uint64_t timestamp = 0;            // of the block, as the record gives it
  std::uint64_t blockStartTimestamp = 0;  // timestamp - samplecount * dTicks()
  std::uint64_t triggertimestamp = 0;
  double dt = kNaNd;  // seconds between samples
  std::uint32_t channelCount = 0;
  std::array<std::uint8_t, 4> channelenable{};
  std::array<std::uint8_t, 4> channelinput{};
  std::uint8_t triggerenable = 0;
  std::uint8_t triggerinput = 0;
  std::array<std::uint8_t, 4> channelbwlimit{};
  // Bit 1: FFT; bits 1 and 2 together: complex FFT.
  std::array<std::uint8_t, 4> channelmath{};
  // Raw sample to physical value; NaN selects the default of the element type.
  std::array<float, 4> channelscaling{kNaNf, kNaNf, kNaNf, kNaNf};
  std::array<double, 4> channeloffset{kNaNd, kNaNd, kNaNd, kNaNd};
  std::uint32_t sequencenumber = 0;
  std::uint32_t segmentnumber = 0;
  std::uint32_t totalsegments = 1;
  std::uint32_t blocknumber = 0;
  std::uint64_t totalsamples = 0;  // per channel, of the whole shot
  std::uint8_t datatransfermode = 0;
  std::uint8_t blockmarker = 0;
  std::uint8_t flags = 0;  // bit 3: the wave holds a complete shot
  // Bits 0-1: element type (0 int16, 1 int32, 2 float, 3 invalid); bit 2: interleaved.
  std::uint8_t sampleformat = 0;
  std::uint32_t samplecount = 0;  // per enabled channel, in this block
  double centerFrequency = kNaNd;
};

class CoreScopeWave : public ScopeWaveHeader {
public:
  template <class T>
  using AlignedVector = std::vector<T, boost::alignment::aligned_allocator<T, 16>>;
  struct HeaderOnly {};

  // Samples owned by the wave, in the buffer of its element type.
  AlignedVector<std::int16_t> int16Data;
  AlignedVector<std::int32_t> int32Data;
  AlignedVector<float> floatData;  // also the target of processed (scaled) samples
  // Samples inside a C record that the wave only looks at; the record must outlive the wave
  // and its copies.
  const std::int16_t* int16View = nullptr;
  const std::int32_t* int32View = nullptr;
  const float* floatView = nullptr;
  double timeBase;  // seconds per device tick

  CoreScopeWave();
  explicit CoreScopeWave(double timeBase);
  CoreScopeWave(const CoreScopeWave& other, const HeaderOnly&);
  // From the oldest record, which has no time stamp. The record's samples must lie in
  // readable memory up to its count (at most the event's data area).
  CoreScopeWave(const ScopeWave& record, bool copyData);
  // The record's samples must lie in readable memory up to its counts, cut to what an event's
  // data area holds behind the record's head.
  CoreScopeWave(const QVScopeWave& record, double timeBase, bool copyData);
  CoreScopeWave(const QVScopeWaveEx& record, double timeBase, bool copyData);

  // Header and time base of `other`; buffers emptied (capacity kept), views null.
  void reset(const CoreScopeWave& other);
  // The header back to its defaults, except dt and triggerinput.
  void zeroInit();

  bool isInterleaved() const noexcept { return (sampleformat & 0x4) != 0; }
  bool isNonInterleaved() const noexcept { return !isInterleaved(); }
  std::uint8_t typeMaskedSampleFormat() const noexcept { return sampleformat & 0x3; }
  // Ticks per sample; 0 when dt is not a positive number of ticks.
  std::uint64_t dTicks() const noexcept;
  // Whether the owned buffer of the element type is empty.
  bool isEmpty() const noexcept { return waveSize() == 0; }
  std::size_t waveSize() const noexcept;
  bool isFft(std::size_t ch) const { return (channelmath.at(ch) & 0x2) != 0; }
  bool isRealFft(std::size_t ch) const { return (channelmath.at(ch) & 0x6) == 0x2; }
  bool isComplexFft(std::size_t ch) const { return (channelmath.at(ch) & 0x6) == 0x6; }
  // Zero segments count as one.
  std::uint64_t numSamplesPerSegment() const noexcept;
  // Number of enabled channels before `ch` (0 to 4).
  std::uint32_t getChannelStartIndex(std::size_t ch) const noexcept;
  // Index of the first sample at or after `ts`, capped at samplecount; 0 when the samples
  // have no tick interval.
  std::uint64_t firstSampleIndex(std::uint64_t ts) const noexcept;
  std::size_t sizeInBytes() const noexcept;
  bool isComplete() const noexcept { return (flags & 0x8) != 0; }

  // Elements the views point at (0 without views).
  std::size_t viewSize() const noexcept { return viewSize_; }

private:
  template <class Record>
  void takeSamples(const Record& record, std::size_t headerBytes, bool copyData);

  std::size_t viewSize_ = 0;
};

// The samples of one enabled channel with their scaling; sample k is samples[k * stride].
template <class T>
struct ScopeChannel {
  std::size_t channel;
  const T* samples;
  std::size_t count;
  std::size_t stride;
  double scaling;
  double offset;

  T raw(std::size_t k) const { return samples[k * stride]; }
  double value(std::size_t k) const { return static_cast<double>(raw(k)) * scaling + offset; }
};

namespace detail {

// totalsamples for a complete shot, samplecount for a block.
std::uint64_t getChannelSize(const CoreScopeWave& wave) noexcept;

template <class T>
constexpr float defaultScaling();
template <> constexpr float defaultScaling<std::int16_t>() { return 1.0f / 32768.0f; }
template <> constexpr float defaultScaling<std::int32_t>() { return 1.0f / 2147483648.0f; }
template <> constexpr float defaultScaling<float>() { return 1.0f; }

template <class T>
const CoreScopeWave::AlignedVector<T>& getData(const CoreScopeWave& wave);
template <> inline const CoreScopeWave::AlignedVector<std::int16_t>& getData(const CoreScopeWave& w) { return w.int16Data; }
template <> inline const CoreScopeWave::AlignedVector<std::int32_t>& getData(const CoreScopeWave& w) { return w.int32Data; }
template <> inline const CoreScopeWave::AlignedVector<float>& getData(const CoreScopeWave& w) { return w.floatData; }

// The owned samples of the element type, or those the views point at.
template <class T>
std::span<const T> sampleSource(const CoreScopeWave& wave) {
  const auto& owned = getData<T>(wave);
  if (!owned.empty()) {
    return {owned.data(), owned.size()};
  }
  const T* view = nullptr;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    view = wave.int16View;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    view = wave.int32View;
  } else {
    view = wave.floatView;
  }
  return view != nullptr ? std::span<const T>(view, wave.viewSize()) : std::span<const T>();
}

// Where channel `ch` lies among `available` elements: first index, count and stride. The count
// is cut to the elements there are, so a block whose counts exceed its buffer reads no further.
struct ChannelLayout {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t stride = 1;
};
ChannelLayout channelLayout(const CoreScopeWave& wave, std::size_t ch, std::size_t available);

[[noreturn]] void throwUnknownScopeSampleFormat();

}  // namespace detail

// Calls `f(static_cast<T*>(nullptr))` with the element type T of the scope sample format
// `sampleformat` (0 and 4 std::int16_t, 1 and 5 std::int32_t, 2 and 6 float: bits 0-1 the type,
// bit 2 interleaved channels) and returns true; false, without a call, for any other format.
template <class F>
bool visitScopeSampleType(std::uint8_t sampleformat, F&& f) {
  switch (sampleformat) {
    case 0:
    case 4: f(static_cast<std::int16_t*>(nullptr)); return true;
    case 1:
    case 5: f(static_cast<std::int32_t*>(nullptr)); return true;
    case 2:
    case 6: f(static_cast<float*>(nullptr)); return true;
    default: return false;
  }
}

// Where processing code writes the float result of channel `ch` in floatData, whatever the
// element type of the source; cut to the size of floatData.
std::span<float> getTargetSpan(CoreScopeWave& wave, std::size_t ch);

// Calls f(const ScopeChannel<T>&) for each enabled channel in channel order, with the samples
// of the wave's element type. Exception "Unknown scope sample format." for a sample format
// other than 0, 1, 2, 4, 5 and 6.
template <class F>
void forEachChannel(const CoreScopeWave& wave, F&& f) {
  auto visit = [&]<class T>(T*) {
    const std::span<const T> samples = detail::sampleSource<T>(wave);
    for (std::size_t ch = 0; ch < 4; ++ch) {
      if (wave.channelenable[ch] == 0) {
        continue;
      }
      const detail::ChannelLayout layout = detail::channelLayout(wave, ch, samples.size());
      const float scaling = wave.channelscaling[ch] != wave.channelscaling[ch]
                                ? detail::defaultScaling<T>()
                                : wave.channelscaling[ch];
      f(ScopeChannel<T>{ch, samples.data() + layout.first, layout.count, layout.stride,
                        static_cast<double>(scaling), wave.channeloffset[ch]});
    }
  };
  if (visitScopeSampleType(wave.sampleformat, visit)) {
    return;
  }
  for (std::size_t ch = 0; ch < 4; ++ch) {
    if (wave.channelenable[ch] != 0) {
      detail::throwUnknownScopeSampleFormat();
    }
  }
}

}  // namespace vornak
