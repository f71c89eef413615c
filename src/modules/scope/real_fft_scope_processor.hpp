#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "modules/scope/averager.hpp"
#include "modules/scope/scope_processor.hpp"
#include "utils/fft/fft_window_cache.hpp"
#include "utils/fft/fftw_plan.hpp"

namespace vornak::detail {

// Turns one real FFT into the bins of a one-sided amplitude, power or density spectrum and
// averages them. Lives for one channel of one segment.
class RealFftScopeDataProcessor {
public:
  RealFftScopeDataProcessor(RealToComplexFloatFft& fft, const ScopeSettings& settings, SegmentAverager averager)
      : fft_(fft), settings_(settings), averager_(averager) {}

  // Writes the first min(count, target size) bins; `dt` is the sample interval in seconds.
  void fillTarget(std::span<float> target, std::uint64_t count, double dt, const FftWindow& window);

private:
  RealToComplexFloatFft& fft_;
  const ScopeSettings& settings_;
  SegmentAverager averager_;
};

// Replaces each segment by its averaged spectrum: half as many bins as the largest power of two
// of samples that fits the segment.
class RealFftScopeProcessor final : public InPlaceScopeProcessor {
public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;
  Averager<float>& averager(std::uint64_t channel) { return averagers[channel]; }

private:
  void prepareFft(std::uint64_t channel, const CoreScopeWave& segment, CoreScopeWave& record, std::uint64_t n);
  void doRealFft(const CoreScopeWave& segment, CoreScopeWave& record, std::uint64_t n);

  bool restartPending = true;
  RealToComplexFloatFft fft;
  FftWindowCache windowCache;
  std::array<Averager<float>, 4> averagers;
};

}  // namespace vornak::detail
