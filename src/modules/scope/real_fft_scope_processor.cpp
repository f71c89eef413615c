/*
 * Replaces the newest segment of a chunk by its spectrum and averages the spectrum bin by bin. For
 * each channel, doRealFft readies the averager, loads scaled and windowed samples into the one
 * shared FFT object, runs it and lets fillTarget write the bins. The results must be read before
 * the next channel reloads that object. The averagers last across calls until a new size, a new
 * weight or a restart empties them.
 */
#include "modules/scope/real_fft_scope_processor.hpp"

#include <algorithm>
#include <cmath>

#include "utils/fft/fft_size.hpp"

namespace vornak::detail {

void RealFftScopeDataProcessor::fillTarget(std::span<float> target, std::uint64_t count, double dt,
                                           const FftWindow& window) {
  const std::uint64_t bins = std::min<std::uint64_t>(count, target.size());
  // With count at half the FFT length this is 1 / (gain * length): 512 bins give a factor of 1 /
  // 1024 before the gain.
  const auto scale = static_cast<float>(0.5 / (window.gain() * static_cast<double>(count)));
  // The equivalent noise bandwidth of one bin in hertz.
  const double enbw = (0.5 / static_cast<double>(count)) / dt * window.nenbw();
  // Power is divided by the bandwidth and amplitude by its square root, to match the squaring
  // below.
  const auto densityDivisor = static_cast<float>(settings_.fftPower ? enbw : std::sqrt(enbw));
  for (std::uint64_t i = 0; i < bins; ++i) {
    float v = fft_.r(i) * scale;
    if (settings_.fftPower) {
      v *= v;
    }
    if (settings_.fftSpectralDensity) {
      v /= densityDivisor;
    }
    // Averaging comes last, on the final quantity. Amplitudes 1 and 3 average to 2, whose square
    // is 4, while their powers 1 and 9 average to 5.
    target[i] = averager_(i, v);
  }
}

void RealFftScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending = true;
}

void RealFftScopeProcessor::prepareFft(std::uint64_t channel, const CoreScopeWave& segment, CoreScopeWave& record,
                                       std::uint64_t n) {
  Averager<float>& a = averagers[channel];
  if (settings.averagerWeight != a.weight) {
    a.setWeight(settings.averagerWeight);
  }
  const std::uint64_t size = n * effectiveSegmentCount(segment);
  if (a.values.capacity() != size || settings.averagerRestart || restartPending) {
    a.restart(size);
  }
  record.channelscaling[channel] = 1.0f;
  record.channeloffset[channel] = 0.0;
  // Bit 1 marks a spectrum and bit 0 averaging: 3 with averaging, 2 without.
  record.channelmath[channel] = static_cast<std::uint8_t>((a.enabled ? 1 : 0) | 2);
}

void RealFftScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  const CoreScopeWave& segment = chunk->data.back();
  // The record is laid out in bins, not samples: 1000 samples allow an FFT of 512 and so 256 bins.
  const std::uint64_t n = calcFftHalfSize(segment.totalsamples);
  if (!prepareProcessing(chunk, n)) {
    return;
  }
  doRealFft(segment, recordWave(), n);
  restartPending = false;
  finalizeTargetRecording(chunk);
}

void RealFftScopeProcessor::doRealFft(const CoreScopeWave& segment, CoreScopeWave& record, std::uint64_t n) {
  forEachChannel(segment, [&]<class T>(const ScopeChannel<T>& channel) {
    const std::size_t c = channel.channel;
    const float scaling = static_cast<float>(channel.scaling);
    const auto offset = static_cast<float>(channel.offset);
    prepareFft(c, segment, record, n);
    SegmentAverager segmentAverager(averagers[c], SegmentSize(n), SegmentIndex(segment.segmentnumber));
    const std::uint64_t recordChannelSize = getChannelSize(record);
    const std::uint64_t start =
        std::uint64_t{record.getChannelStartIndex(c)} * recordChannelSize + std::uint64_t{segment.segmentnumber} * n;
    // A segment that would run past the record is left out whole, for this channel alone.
    if (start + n > record.floatData.size()) {
      return;
    }
    const std::span<float> target(record.floatData.data() + start, n);
    const std::uint64_t length = calcFftSize(channel.count);
    fft.resize(length);
    const auto window =
        windowCache.getFftWindow(static_cast<FftWindowType>(settings.fftWindow), static_cast<unsigned long>(length));
    for (std::uint64_t i = 0; i < length; ++i) {
      // Scaling and offset are applied before the window, so the window weights the real signal
      // value.
      const float x = static_cast<float>(channel.raw(i)) * scaling + offset;
      fft.setInput(i, static_cast<float>(window->w(i)) * x);
    }
    fft.perform();
    RealFftScopeDataProcessor(fft, settings, segmentAverager)
        .fillTarget(target, length / 2, segment.dt, *window);
  });
}

}  // namespace vornak::detail
