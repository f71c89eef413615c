// The FFT work of the scope and zoom FFT modules beside the bare FFTW transform it wraps: one
// scope segment (window, FFT, scaling, averaging, record bookkeeping) against fftwf_execute plus
// the window multiply of the same length; one zoom spectrum (ring read, window, FFT, filter
// response, spectrum wave) against fftw_execute alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "modules/scope/real_fft_scope_processor.hpp"
#include "modules/zoom-fft/binary_fft.hpp"
#include "scope/scope_test_support.hpp"
#include "utils/fft/fft_window.hpp"

namespace {

using namespace vornak;

// Samples are built once outside the timed loop, so an iteration covers only the append and a look
// at the newest record's data. The item count is in samples, which makes the rate comparable with
// fftwfWithWindow at the same length.
void scopeFftSegment(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  test::ScopeBench bench;
  bench.settings.fftWindow = 1;
  auto assembler = bench.assembler<detail::RealFftScopeProcessor>();
  std::vector<double> samples(length);
  for (std::size_t i = 0; i < length; ++i) {
    samples[i] = std::sin(0.01 * static_cast<double>(i));
  }
  // The total equals the number of samples in the one channel, so a single block carries a whole
  // segment and no iteration ends with a partly filled one.
  const CoreScopeWave block = test::makeBlock({.format = 2, .channels = {samples}, .total = length, .dt = 1e-6});
  for (auto _ : state) {
    assembler.appendScopeBlock(block);
    benchmark::DoNotOptimize(bench.newestRecord().floatData.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Lengths double from 1024 to 65536, seven in all; fftwfWithWindow must keep the same range for
// the results to pair up.
BENCHMARK(scopeFftSegment)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);

void fftwfWithWindow(benchmark::State& state) {
  const auto length = static_cast<int>(state.range(0));
  auto* in = fftwf_alloc_real(length);
  // A real transform yields only the non-redundant half of the spectrum: 1024 inputs give 513
  // complex bins.
  auto* out = fftwf_alloc_complex(length / 2 + 1);
  // The plan is tied to these two arrays, so both must stay allocated until it is destroyed.
  // Planning happens once, outside the timing.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in, out, FFTW_ESTIMATE);
  const auto window = makeFftWindow(FftWindowType::Hann, static_cast<unsigned long>(length));
  std::vector<float> w(static_cast<std::size_t>(length));
  std::vector<float> x(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    // The window is tabulated as floats up front, so the timed loop pays for a multiply per sample
    // and not for a call to w().
    w[static_cast<std::size_t>(i)] = static_cast<float>(window->w(static_cast<unsigned long>(i)));
    x[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
  }
  for (auto _ : state) {
    for (int i = 0; i < length; ++i) {
      in[i] = w[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    }
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(fftwfWithWindow)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);

// An engine whose ring is full, so that every doFFT is a full-length spectrum.
std::unique_ptr<detail::BinaryFFT> fullEngine(std::uint64_t bit) {
  auto engine = std::make_unique<detail::BinaryFFT>(bit, 0, false, 0.0, 0, 1e-3, 3, 1.0 / 60e6, FftWindowType::Hann);
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->records.demodSample = reinterpret_cast<QVDemodSample*>(event->data);
  const std::size_t perEvent = QV_EVENT_DATA_SIZE / sizeof(QVDemodSample);
  std::uint64_t stamp = 1000;
  for (std::uint64_t done = 0; done < engine->fullLength; done += perEvent) {
    // The last event carries just the remainder when fullLength is no multiple of perEvent, so
    // exactly fullLength samples are appended.
    event->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(perEvent, engine->fullLength - done));
    for (std::uint32_t i = 0; i < event->count; ++i) {
      QVDemodSample& s = event->records.demodSample[i];
      s = {};
      s.timestamp = stamp;
      // The stamp runs on across events, keeping the spacing at 64 ticks throughout. It advances
      // before x and y are computed, so the first sample has timestamp 1000 but phase 1.064 rad.
      stamp += 64;
      s.x = std::cos(0.001 * static_cast<double>(stamp));
      s.y = std::sin(0.001 * static_cast<double>(stamp));
      s.frequency = 1e5;
    }
    engine->appendData(*event);
  }
  // Assigned after the fill, so the transform size does not depend on what appendData left in
  // these fields.
  engine->exponent = bit;
  engine->length = engine->fullLength;
  return engine;
}

// The ring is filled once and no data is added between iterations, so each pass transforms the
// same samples. doFFT must come before assign, which puts its result into the wave.
void zoomSpectrum(benchmark::State& state) {
  auto engine = fullEngine(static_cast<std::uint64_t>(state.range(0)));
  CoreSpectrumWave wave(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
  for (auto _ : state) {
    engine->doFFT();
    engine->assign(wave);
    benchmark::DoNotOptimize(wave.doubleSignal("r").data());
  }
  state.SetItemsProcessed(state.iterations() * (std::int64_t{1} << state.range(0)));
}
// The argument is an exponent, not a length: 16 to 20 means 65536 to 1048576 points, matching
// fftwComplexAlone.
BENCHMARK(zoomSpectrum)->DenseRange(16, 20)->Unit(benchmark::kMillisecond);

void fftwComplexAlone(benchmark::State& state) {
  const int length = 1 << state.range(0);
  auto* in = fftw_alloc_complex(length);
  auto* out = fftw_alloc_complex(length);
  fftw_plan plan = fftw_plan_dft_1d(length, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  // fftw_alloc_complex leaves memory uninitialised, and stray NaN or denormal values could distort
  // the timing. Clearing after planning also holds up if the flag becomes one whose planning
  // overwrites the arrays.
  std::memset(in, 0, sizeof(fftw_complex) * static_cast<std::size_t>(length));
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(fftwComplexAlone)->DenseRange(16, 20)->Unit(benchmark::kMillisecond);

}  // namespace
