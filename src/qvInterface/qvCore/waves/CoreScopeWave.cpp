/*
 * Turns C scope records into waves with a common header, either copying the samples into the
 * buffer of their element type or pointing a view at the record. The two records that bring a time
 * base share takeSamples, which fills the header first because the sample format and the enabled
 * channels decide how many elements are taken. That number is cut to what an event can hold.
 * Later, channelLayout derives from the same header where each channel lies in the samples, and
 * getTargetSpan does so for float output.
 */
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"

#include <algorithm>
#include <cstring>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/nodes/Ticks.hpp"

namespace vornak {
namespace {

// The samples of one event fit into its data area behind the record's head.
constexpr std::size_t kEventDataBytes = QV_EVENT_DATA_SIZE;

// Formats 1 and 2 share a size because int32 and float both take four bytes; the interleave bit is
// masked out.
std::size_t elementSize(std::uint8_t sampleformat) {
  return (sampleformat & 0x3) == 0 ? sizeof(std::int16_t) : sizeof(std::int32_t);
}

// Sets either the owned buffer or the view, not both. A view carries no length, so the caller has
// to store the count in viewSize_.
template <class T>
void copyOrView(CoreScopeWave::AlignedVector<T>& owned, const T*& view, const std::uint8_t* first,
                std::size_t count, bool copyData) {
  if (copyData) {
    owned.resize(count);
    std::memcpy(owned.data(), first, count * sizeof(T));
  } else {
    view = reinterpret_cast<const T*>(first);
  }
}

}  // namespace

CoreScopeWave::CoreScopeWave() : CoreScopeWave(kDefaultTimeBase) {}

CoreScopeWave::CoreScopeWave(double timeBase) : timeBase(timeBase) {}

// Leaves the buffers empty, the views null and viewSize_ 0, however many samples the other wave
// has.
CoreScopeWave::CoreScopeWave(const CoreScopeWave& other, const HeaderOnly&)
    : ScopeWaveHeader(other), timeBase(other.timeBase) {}

// Sets neither sampleformat nor a time stamp: the format stays 0, which means int16 and not
// interleaved, and timeBase is 0.
CoreScopeWave::CoreScopeWave(const ScopeWave& record, bool copyData) : timeBase(0.0) {
  dt = record.dt;
  channelCount = 1;
  channelenable[0] = 1;
  channelinput[0] = static_cast<std::uint8_t>(record.scopechannel & 0xff);
  triggerinput = static_cast<std::uint8_t>(record.triggerchannel & 0xff);
  channelbwlimit[0] = static_cast<std::uint8_t>(record.bwlimit & 0xff);
  channeloffset[0] = 0.0;
  blockmarker = 1;
  // The value 0xFFFF sets bit 0 of the flags; the limit byte stored above is then 0xff.
  flags = record.bwlimit == 0xFFFF ? 1 : 0;

  // The head shares the event's data area with the samples, so its size comes off first: if 100
  // bytes were left, 50 samples would fit.
  constexpr std::uint32_t limit = (kEventDataBytes - sizeof(ScopeWave)) / sizeof(std::int16_t);
  std::uint32_t count = record.samplecount;
  if (count > limit) {
    logging::error() << "Bad sample count " << count
                     << " in scope event (v1), truncating to the max event size.";
    count = limit;
  }
  copyOrView(int16Data, int16View, reinterpret_cast<const std::uint8_t*>(record.data), count,
             copyData);
  if (!copyData) {
    viewSize_ = count;
  }
  // Both counts take the cut value, so the header matches the samples that were taken.
  totalsamples = count;
  samplecount = count;
}

// The caller sets timeBase, totalsegments and channeloffset, as the record types differ there;
// timeBase must be set before this call because dTicks divides by it.
template <class Record>
void CoreScopeWave::takeSamples(const Record& record, std::size_t headerBytes, bool copyData) {
  timestamp = record.timestamp;
  triggertimestamp = record.triggertimestamp;
  dt = record.dt;
  triggerenable = record.triggerenable;
  triggerinput = record.triggerinput;
  sequencenumber = record.sequencenumber;
  segmentnumber = record.segmentnumber;
  blocknumber = record.blocknumber;
  totalsamples = record.totalsamples;
  datatransfermode = record.datatransfermode;
  blockmarker = record.blockmarker;
  flags = record.flags;
  sampleformat = record.sampleformat;
  samplecount = record.samplecount;
  // Needs timestamp, dt and samplecount from above. With timestamp 1000 and 10 samples of 8 ticks
  // the block starts at 920.
  blockStartTimestamp = timestamp - std::uint64_t{samplecount} * dTicks();

  channelCount = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    channelenable[c] = record.channelenable[c];
    channelinput[c] = record.channelinput[c];
    channelbwlimit[c] = record.channelbwlimit[c];
    channelmath[c] = record.channelmath[c];
    channelscaling[c] = record.channelscaling[c];
    channelCount += channelenable[c] != 0 ? 1 : 0;
  }
  // Samples without an enabled channel count as one channel; otherwise the product below would be
  // 0 and none would be taken.
  if (channelCount == 0 && samplecount != 0) {
    channelCount = 1;
  }

  const std::uint8_t type = typeMaskedSampleFormat();
  if (type == 3) {
    logging::error() << "Unknown sample format " << unsigned{sampleformat}
                     << ", assuming Int16 = 0.";
  }
  const std::size_t size = elementSize(sampleformat);
  // The product is formed in 64 bits: 2^30 samples of 4 channels are 2^32 elements, which would
  // wrap to 0 in 32 bits and pass the limit check.
  std::uint64_t count = std::uint64_t{samplecount} * channelCount;
  const std::uint64_t limit = (kEventDataBytes - headerBytes) / size;
  if (count > limit) {
    logging::warning() << "Bad sample count " << count
                       << " in scope event, truncating to the max event size.";
    // Only the number of elements taken is cut; samplecount keeps the record's value, and
    // channelLayout limits reads to the elements present.
    count = limit;
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(&record) + headerBytes;
  const auto n = static_cast<std::size_t>(count);
  switch (type) {
    case 0: copyOrView(int16Data, int16View, first, n, copyData); break;
    case 1: copyOrView(int32Data, int32View, first, n, copyData); break;
    case 2: copyOrView(floatData, floatView, first, n, copyData); break;
    default:
      logging::error() << "Unknown sampleFormat " << unsigned{sampleformat}
                       << ", data was not processed.";
      return;
  }
  if (!copyData) {
    viewSize_ = n;
  }
}

CoreScopeWave::CoreScopeWave(const QVScopeWave& record, double timeBase, bool copyData)
    : timeBase(timeBase) {
  totalsegments = 0;
  // Zero rather than the header's default NaN, since ScopeChannel::value adds the offset and a NaN
  // would spread to every sample.
  channeloffset = {0.0, 0.0, 0.0, 0.0};
  // offsetof marks where the samples begin, even if the size of the record type includes padding
  // or part of the data.
  takeSamples(record, offsetof(QVScopeWave, data), copyData);
}

CoreScopeWave::CoreScopeWave(const QVScopeWaveEx& record, double timeBase, bool copyData)
    : timeBase(timeBase) {
  totalsegments = record.totalsegments;
  std::copy(std::begin(record.channeloffset), std::end(record.channeloffset), channeloffset.begin());
  takeSamples(record, offsetof(QVScopeWaveEx, data), copyData);
}

void CoreScopeWave::reset(const CoreScopeWave& other) {
  // Assigning through the base reference copies the header alone; a plain assignment of the wave
  // would copy its samples too.
  static_cast<ScopeWaveHeader&>(*this) = other;
  timeBase = other.timeBase;
  int16Data.clear();
  int32Data.clear();
  floatData.clear();
  int16View = nullptr;
  int32View = nullptr;
  floatView = nullptr;
  viewSize_ = 0;
}

// Samples, views and timeBase stay. As sampleformat returns to 0, waveSize looks at int16Data
// afterwards, whichever buffer was in use.
void CoreScopeWave::zeroInit() {
  const double keptDt = dt;
  const std::uint8_t keptTriggerInput = triggerinput;
  static_cast<ScopeWaveHeader&>(*this) = ScopeWaveHeader{};
  dt = keptDt;
  triggerinput = keptTriggerInput;
}

std::uint64_t CoreScopeWave::dTicks() const noexcept { return detail::ticksFromDouble(dt / timeBase); }

// Counts the elements of all channels together. Viewed samples are left out, so a wave built
// without copying reports itself empty.
std::size_t CoreScopeWave::waveSize() const noexcept {
  switch (typeMaskedSampleFormat()) {
    case 0: return int16Data.size();
    case 1: return int32Data.size();
    case 2: return floatData.size();
    default: return 0;
  }
}

// The division drops a remainder: 1000 samples in 3 segments give 333.
std::uint64_t CoreScopeWave::numSamplesPerSegment() const noexcept {
  return totalsamples / std::max<std::uint32_t>(totalsegments, 1);
}

// Disabled channels take no room in the data. With channels 0, 2 and 3 enabled, channel 2 has
// index 1 and channel 3 has index 2.
std::uint32_t CoreScopeWave::getChannelStartIndex(std::size_t ch) const noexcept {
  std::uint32_t index = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(ch, 4); ++i) {
    index += channelenable[i] != 0 ? 1 : 0;
  }
  return index;
}

std::uint64_t CoreScopeWave::firstSampleIndex(std::uint64_t ts) const noexcept {
  const std::uint64_t ticks = dTicks();
  // The first test keeps the unsigned subtraction below from wrapping, the second prevents a
  // division by zero.
  if (ts < blockStartTimestamp || ticks == 0) {
    return 0;
  }
  return std::min<std::uint64_t>((ts - blockStartTimestamp) / ticks, samplecount);
}

// Uses capacity, so memory that reset keeps is still counted; samples in a viewed record are not.
std::size_t CoreScopeWave::sizeInBytes() const noexcept {
  return sizeof(*this) + int16Data.capacity() * sizeof(std::int16_t) +
         int32Data.capacity() * sizeof(std::int32_t) + floatData.capacity() * sizeof(float);
}

namespace detail {

std::uint64_t getChannelSize(const CoreScopeWave& wave) noexcept {
  return wave.isComplete() ? wave.totalsamples : wave.samplecount;
}

ChannelLayout channelLayout(const CoreScopeWave& wave, std::size_t ch, std::size_t available) {
  const std::uint64_t size = getChannelSize(wave);
  const std::size_t start = wave.getChannelStartIndex(ch);
  ChannelLayout layout;
  if (wave.isInterleaved()) {
    layout.stride = std::max<std::uint32_t>(wave.channelCount, 1);
    if (start < available) {
      // Rounds up to count a last, incomplete frame. With 10 elements and stride 3, start 0 gives
      // 4 samples (0, 3, 6, 9) and start 1 gives 3 (1, 4, 7).
      const std::size_t there = (available - start + layout.stride - 1) / layout.stride;
      layout.first = start;
      layout.count = static_cast<std::size_t>(std::min<std::uint64_t>(size, there));
    }
  } else if (size <= available && start * size < available) {
    layout.first = static_cast<std::size_t>(start * size);
    layout.count = static_cast<std::size_t>(std::min<std::uint64_t>(size, available - layout.first));
  }
  return layout;
}

void throwUnknownScopeSampleFormat() { QV_THROW(Exception("Unknown scope sample format.")); }

}  // namespace detail

// The target is laid out channel after channel even if the source is interleaved. floatData must
// be sized before the call, as an empty span is returned when the channel has no room. With 100
// samples per channel and channels 0 and 2 enabled, channel 2 starts at 100.
std::span<float> getTargetSpan(CoreScopeWave& wave, std::size_t ch) {
  const std::uint64_t size = detail::getChannelSize(wave);
  const std::size_t available = wave.floatData.size();
  if (size > available) {
    return {};
  }
  const std::size_t first = wave.getChannelStartIndex(ch) * static_cast<std::size_t>(size);
  if (first >= available) {
    return {};
  }
  return {wave.floatData.data() + first, std::min(static_cast<std::size_t>(size), available - first)};
}

}  // namespace vornak
