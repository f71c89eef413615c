// Throughput of streamed values through the fair queue: 10^6 int64 values of one path pushed
// in batches of 1000 and drained into events with populate, beside copying the same values
// with capnp::clone alone and copying their encoded bytes with memcpy. Values per second are
// reported for each. Run on demand:
//
//   build/bench/bench_fair_queue

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <capnp/message.h>

#include "client_async/stream_values.hpp"
#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

namespace {

using namespace vornak;
using test::StreamMessage;

constexpr std::size_t valueCount = 1000000;
constexpr std::size_t batchSize = 1000;

// One batch of received values; every batch pushes the same messages again.
std::vector<StreamMessage> makeBatch() {
  std::vector<StreamMessage> batch;
  batch.reserve(batchSize);
  for (std::size_t i = 0; i < batchSize; ++i) {
    batch.push_back(StreamMessage::int64("/dev1/demods/0/sample", static_cast<std::int64_t>(i),
                                         i + 1));
  }
  return batch;
}

void FairQueuePushAndPopulate(benchmark::State& state) {
  auto context = kj_asio::ThreadLocalExecutionContext::getThreadLocal();
  auto batch = makeBatch();
  auto event = std::make_unique<QVEvent>();
  for (auto _ : state) {
    FairQueue queue(context->timer(), std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                    320000000);
    auto& path = queue.getQueue("/dev1/demods/0/sample");
    std::size_t drained = 0;
    for (std::size_t pushed = 0; pushed < valueCount; pushed += batchSize) {
      for (auto& message : batch) {
        queue.push(message.reader());
      }
      while (!path.empty()) {
        queue.populate(*event, std::chrono::milliseconds(1000))
            .takePromise()
            .wait(context->waitScope())
            .unwrap();
        drained += event->count;
      }
    }
    benchmark::DoNotOptimize(drained);
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(valueCount),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void CapnpCloneAlone(benchmark::State& state) {
  auto batch = makeBatch();
  for (auto _ : state) {
    for (std::size_t pushed = 0; pushed < valueCount; pushed += batchSize) {
      for (auto& message : batch) {
        auto copy = capnp::clone(message.reader());
        benchmark::DoNotOptimize(copy.get());
      }
    }
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(valueCount),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void MemcpyOfTheBytes(benchmark::State& state) {
  auto batch = makeBatch();
  const std::size_t bytes = batch.front().bytes();
  // One buffer of the encoded size per value: the least any copy of the values must move.
  // Plain words: capnp::word cannot be copied, which the vector of sources needs.
  std::vector<std::vector<uint64_t>> sources(batch.size(), std::vector<uint64_t>(bytes / sizeof(uint64_t)));
  std::vector<uint64_t> target(bytes / sizeof(uint64_t));
  for (auto _ : state) {
    for (std::size_t pushed = 0; pushed < valueCount; pushed += batchSize) {
      for (const auto& source : sources) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
      }
    }
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(valueCount),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(FairQueuePushAndPopulate)->Unit(benchmark::kMillisecond);
BENCHMARK(CapnpCloneAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyOfTheBytes)->Unit(benchmark::kMillisecond);

}  // namespace
