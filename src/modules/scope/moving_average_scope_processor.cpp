/*
 * Scales the newest segment of a chunk to float, shifts it by a fraction of a sample so that
 * triggers line up, and averages it position by position into the record. For each enabled
 * channel, process first readies that channel's averager, then works out the shift, then resamples
 * and averages. The averagers live across calls, which is how a segment meets the same segment of
 * earlier records; reset marks them for a restart that the next processed segment carries out.
 */
#include "modules/scope/moving_average_scope_processor.hpp"

#include <cmath>
#include <span>

#include "modules/scope/resampler.hpp"
#include "utils/timestamp.hpp"

namespace vornak::detail {

namespace {

// 2^-23: keeps a fraction of exactly one half on the lower side when rounding.
constexpr float halfUlp = 1.1920928955078125e-07f;

template <class T>
bool averageChannel(Averager<float>& averager, ResamplingMode mode, const CoreScopeWave& segment,
                    std::uint64_t channel, float shift, CoreScopeWave& record) {
  const std::span<const T> samples = sampleSource<T>(segment);
  const ChannelLayout layout = channelLayout(segment, channel, samples.size());
  const float scaling = std::isnan(segment.channelscaling[channel]) ? defaultScaling<T>()
                                                                    : segment.channelscaling[channel];
  const auto offset = static_cast<float>(segment.channeloffset[channel]);
  const std::uint64_t recordChannelSize = getChannelSize(record);
  // Segments lie one after another within a channel: segment 2 of 1000 samples starts at position
  // 2000.
  const std::uint64_t first = std::uint64_t{segment.segmentnumber} * segment.totalsamples;
  if (first >= recordChannelSize) {
    return true;
  }
  float* out = record.floatData.data() + std::uint64_t{record.getChannelStartIndex(channel)} * recordChannelSize;
  // The smallest of three limits: the samples the segment claims, the room left in the record's
  // channel, and the samples the source really has.
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({segment.samplecount, recordChannelSize - first, layout.count}));
  const T* source = samples.data() + layout.first;
  const std::size_t stride = layout.stride;
  auto y = [source, stride](std::size_t i) { return static_cast<float>(source[i * stride]); };
  resampleChannel(mode, y, layout.count, shift, count, [&](std::size_t j, float value) {
    const std::uint64_t p = first + j;
    // Scaling comes before averaging, so the averages hold final values and prepareChannel can set
    // the record's scaling to 1 and its offset to 0.
    out[p] = averager.step(p, value * scaling + offset);
  });
  return true;
}

}  // namespace

void MovingAverageScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending = true;
}

// The weight is taken first because channelmath below reports whether averaging is enabled.
void MovingAverageScopeProcessor::prepareChannel(std::size_t channel, std::uint64_t size, CoreScopeWave& record) {
  Averager<float>& averager = averagers[channel];
  if (settings.averagerWeight != averager.weight) {
    averager.setWeight(settings.averagerWeight);
  }
  if (averager.values.capacity() != size || settings.averagerRestart || restartPending) {
    averager.restart(size);
  }
  record.channelscaling[channel] = 1.0f;
  record.channeloffset[channel] = 0.0;
  record.channelmath[channel] = averager.enabled ? 1 : 0;
}

void MovingAverageScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  const CoreScopeWave& segment = chunk->data.back();
  const std::uint64_t n = segment.totalsamples;
  if (!prepareProcessing(chunk, n)) {
    return;
  }
  CoreScopeWave& record = recordWave();
  const std::uint64_t size = n * effectiveSegmentCount(segment);
  bool stampsMoved = false;
  for (std::size_t c = 0; c < 4; ++c) {
    if (segment.channelenable[c] == 0) {
      continue;
    }
    prepareChannel(c, size, record);
    float shift = 0.0f;
    const std::uint64_t ticks = segment.dTicks();
    // Without averaging there is nothing to align, and zero ticks would divide by zero; the shift
    // then stays 0 and the samples pass through unresampled.
    if (averagers[c].enabled && ticks != 0) {
      const auto d = static_cast<std::int64_t>(utils::deltaTimestamp(segment.blockStartTimestamp, segment.triggertimestamp));
      const float period = static_cast<float>(ticks);
      const float f = static_cast<float>(d) / period;
      // Leaves the distance to the nearest whole sample: with 8 ticks per sample, d = 18 gives f =
      // 2.25 and shift 0.25, while d = 22 gives f = 2.75 and shift -0.25.
      shift = f - std::ceil(f - 0.5f - halfUlp);
      if (!stampsMoved) {
        // The shift in whole ticks, 2 and -2 in the examples above. A negative value wraps in the
        // unsigned cast, and the wrapping addition then subtracts it.
        const auto v = static_cast<std::int64_t>(std::ceil(period * shift - 0.5f - halfUlp));
        record.timestamp += static_cast<std::uint64_t>(v);
        record.blockStartTimestamp += static_cast<std::uint64_t>(v);
        // The stamps belong to the whole record, so one call moves them once and not per channel.
        stampsMoved = true;
      }
    }
    selectAndAverage(static_cast<ResamplingMode>(settings.resamplingMode), segment, c, shift, record);
  }
  // Cleared after the loop, so that each channel enabled in this segment sees the request; the
  // early return above leaves it standing.
  restartPending = false;
  finalizeTargetRecording(chunk);
}

bool MovingAverageScopeProcessor::selectAndAverage(ResamplingMode mode, const CoreScopeWave& segment,
                                                   std::uint64_t channel, float shift, CoreScopeWave& record) {
  if (mode != ResamplingMode::linear && mode != ResamplingMode::pchip) {
    return false;
  }
  Averager<float>& averager = averagers[channel];
  switch (segment.typeMaskedSampleFormat()) {
    case 0: return averageChannel<std::int16_t>(averager, mode, segment, channel, shift, record);
    case 1: return averageChannel<std::int32_t>(averager, mode, segment, channel, shift, record);
    case 2: return averageChannel<float>(averager, mode, segment, channel, shift, record);
    default: return false;
  }
}

}  // namespace vornak::detail
