// Throughput of the sweep's point handling: demodulator samples per second through the point
// statistics, and the cost of storing one point, with phase unwrapping, into recordings of a
// growing grid (bench/sweep_statistics.py times numpy's mean and spread of the same arrays).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/sweeper/event_statistics.hpp"
#include "modules/sweeper/sweeper_data_saver.hpp"

namespace {

using namespace vornak;

std::unique_ptr<QVEvent> demodEvent(std::size_t count) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = 3;
  event->count = static_cast<std::uint32_t>(count);
  event->records.untyped = event->data;
  for (std::size_t i = 0; i < count; ++i) {
    QVDemodSample sample{};
    sample.timestamp = i + 1;
    sample.x = std::sin(0.001 * static_cast<double>(i));
    sample.y = std::cos(0.001 * static_cast<double>(i));
    sample.frequency = 1e3;
    std::memcpy(event->data + i * sizeof sample, &sample, sizeof sample);
  }
  return event;
}

void pointStatistics(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto event = demodEvent(count);
  detail::BasicEventStatistics<CoreDemodSample> statistics(true, 0, 0, state.range(1) != 0);
  for (auto _ : state) {
    statistics.reset();
    statistics.setNextProcessingIndex(0);
    benchmark::DoNotOptimize(statistics.process(*event, 0, count + 1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Samples per event (the largest fits the poll buffer), phase unwrapping off and on.
BENCHMARK(pointStatistics)->ArgsProduct({{1000, 65536}, {0, 1}});

void appendPointWithUnwrap(benchmark::State& state) {
  const auto points = static_cast<std::uint64_t>(state.range(0));
  ChunkNameGenerator names;
  detail::SweeperDataSaver saver(names);
  detail::DemodStatistics statistics(true);
  QVDemodSample sample{};
  sample.timestamp = 1;
  sample.x = 1.0;
  sample.y = 0.5;
  statistics.addSample(sample);
  const detail::NodeStatistics point = statistics;
  detail::SweeperDataSaver::StatisticsMetaData meta;
  meta.timeBase = 1 / 60e6;
  meta.sampleCount = points;
  meta.nextTimestamp = 1;
  meta.demodulatorData = true;
  meta.phaseUnwrap = true;
  std::uint64_t index = 0;
  for (auto _ : state) {
    meta.pointIndex = index;
    meta.grid = static_cast<double>(index);
    saver.append("/dev1/demods/0/sample", point, meta);
    index = (index + 1) % points;
  }
  state.SetItemsProcessed(state.iterations());
}
// Every point unwraps the whole phase signal, so the cost grows with the grid.
BENCHMARK(appendPointWithUnwrap)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
