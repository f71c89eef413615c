// CRC-16 of ELF images as the AWG module computes it before an upload; bench/awg_upload.py
// times binascii.crc_hqx on the same amount for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/awg/awg_module.hpp"

namespace {

void elfChecksum(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)) << 20);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vornak::detail::elfChecksum(data.data(), data.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(elfChecksum)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
