// The WQT sweep's per-block statistics: WqtDemodStatistics::addVectorData over one demodulator
// vector block (raw int64 x and y times the block's scale, then hypot and atan2 into the running
// statistics), by block size and with or without phase unwrapping. bench/wqt_demod_statistics.py
// times numpy's vectorised form of the same work on the same arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "utils/statistics/sample_statistics.hpp"
#include "utils/version/sem_ver.hpp"

namespace {

using namespace vornak;

// A block of `count` pairs: x = round(2^30 sin(0.001 i)), y = round(2^30 cos(0.001 i)), scale 2^-30
// (bench/wqt_demod_statistics.py builds the same arrays).
WqtDemodulatorVectorData demodulatorBlock(std::size_t count) {
  std::vector<std::uint8_t> header(52, 0);
  const std::uint64_t start = 1000;
  const std::uint32_t dt = 1;
  const double scale = std::ldexp(1.0, -30);
  std::memcpy(header.data(), &start, sizeof start);
  std::memcpy(header.data() + 8, &dt, sizeof dt);
  std::memcpy(header.data() + 32, &scale, sizeof scale);
  std::vector<std::uint8_t> payload(count * sizeof(WqtXyPair));
  for (std::size_t i = 0; i < count; ++i) {
    const WqtXyPair pair{std::llround(std::ldexp(std::sin(0.001 * static_cast<double>(i)), 30)),
                         std::llround(std::ldexp(std::cos(0.001 * static_cast<double>(i)), 30))};
    std::memcpy(payload.data() + i * sizeof pair, &pair, sizeof pair);
  }
  WqtDemodulatorVectorData block;
  block.assign(start, 0, QV_VECTOR_ELEMENT_TYPE_UINT32, std::move(payload), std::move(header), SemVer{0, 2, 0});
  return block;
}

void addVectorData(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool unwrap = state.range(1) != 0;
  const WqtDemodulatorVectorData block = demodulatorBlock(count);
  for (auto _ : state) {
    detail::WqtDemodStatistics statistics(unwrap);
    statistics.addVectorData(block);
    benchmark::DoNotOptimize(statistics.r().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(addVectorData)->ArgsProduct({{16, 256, 4096, 65536}, {0, 1}})->ArgNames({"samples", "unwrap"});

}  // namespace
