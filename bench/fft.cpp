// Throughput of the FFT plans that the modules run on every acquired block.
#include <benchmark/benchmark.h>

#include <cmath>

#include "utils/fft/fftw_plan.hpp"

namespace {

void realToComplexDouble(benchmark::State& state) {
  vornak::RealToComplexDoubleFft fft;
  const auto n = static_cast<unsigned long>(state.range(0));
  fft.resize(n);
  for (unsigned long i = 0; i < n; ++i) {
    fft.setInput(i, std::sin(0.01 * static_cast<double>(i)));
  }
  for (auto _ : state) {
    fft.perform();
    benchmark::DoNotOptimize(fft.output().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(realToComplexDouble)->RangeMultiplier(8)->Range(1 << 10, 1 << 20);

}  // namespace
