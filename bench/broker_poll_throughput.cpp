// Poll-to-node-tree throughput of one path of timestamped doubles over each protocol.
//
// The same 10^6 values are streamed per iteration, once by the binary-message peer of
// bench/peers.hpp (prebuilt value blocks of 1000 values) and once by an orchestrator and kernel
// written on the generated schema code (bench/capnp_peers.hpp), which send the values as
// prebuilt `sendValues` batches of 1000. Both are polled into node trees through
// `ClientSession`; the Cap'n Proto floor is the same batches into a client that does nothing
// with them. The producers are C++ threads so that the client, not the producer, is what is
// measured. The closing line sets the broker beside its floor and beside binary messages.
// Run on demand:
//
//   build/bench/bench_broker_poll_throughput
//
// Poll -> numpy through the broker: bench/python_broker_poll_throughput.py.

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capnp_peers.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "peers.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"

namespace {

using namespace vornak;

constexpr std::size_t valuesPerIteration = bench::capnpValuesPerStream;
constexpr std::size_t perBatch = bench::capnpValuesPerBatch;
constexpr const char* path = bench::capnpStreamedPath;

// Values per second of each benchmark, for the closing comparison.
struct Rates {
  double binmsg = 0;
  double capnp = 0;
  double floor = 0;

  ~Rates() {
    if (binmsg > 0 && capnp > 0 && floor > 0) {
      std::printf("values/s: broker poll -> node tree %.3g; Cap'n Proto floor (the same batches "
                  "into a do-nothing receiver) %.3g, broker/floor %.3f; binary messages poll -> "
                  "node tree %.3g, broker/binary messages %.3f\n",
                  capnp, floor, capnp / floor, binmsg, capnp / binmsg);
    }
  }
};
Rates rates;

double valuesPerSecond(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const auto values = static_cast<double>(valuesPerIteration) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(values));
  return elapsed.count() > 0 ? values / elapsed.count() : 0;
}

std::vector<uint8_t> binmsgStream() {
  std::vector<uint8_t> stream;
  uint64_t timestamp = 1000;
  for (std::size_t sent = 0; sent < valuesPerIteration; sent += perBatch) {
    test::Bytes records;
    for (std::size_t i = 0; i < perBatch; ++i, ++timestamp) {
      records.put(QVDoubleDataTS{timestamp, static_cast<double>(timestamp)});
    }
    const auto block = test::block(15, 0,
                                   test::valuePayload(QV_VALUE_TYPE_DOUBLE_DATA_TS,
                                                      static_cast<uint32_t>(perBatch), path, records.data));
    stream.insert(stream.end(), block.begin(), block.end());
  }
  return stream;
}

std::size_t valueCount(const CoreNodeTree& tree) {
  auto found = tree.find(path);
  if (found == tree.end()) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& chunk : static_cast<const qvData<CoreDouble>&>(*found->second)) {
    count += chunk->data.size();
  }
  return count;
}

void pollAll(ClientSession& session) {
  CoreNodeTree tree;
  while (valueCount(tree) < valuesPerIteration) {
    pollAndAppend(session, 0.0, 1000, tree, PollFlags::DEFAULT);
  }
  benchmark::DoNotOptimize(tree);
}

// ---- The benchmarks ------------------------------------------------------------------------

void BM_BinmsgPollToNodeTree(benchmark::State& state) {
  bench::DataServerPeer peer(binmsgStream(), bench::DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(path));
  session.getTimeBase(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.stream();
    pollAll(session);
  }
  rates.binmsg = valuesPerSecond(state, start);
}

void BM_CapnpBrokerPollToNodeTree(benchmark::State& state) {
  bench::CapnpProducer producer;
  ClientSession session("127.0.0.1", producer.orchestratorPort(),
                        makeClientConnection(DataServerKind::broker), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(path));
  session.getTimeBase(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::thread streaming([&] { producer.stream(); });
    pollAll(session);
    streaming.join();
  }
  rates.capnp = valuesPerSecond(state, start);
}

void BM_CapnpFloor(benchmark::State& state) {
  bench::CapnpProducer producer;
  bench::FloorClient client(producer.kernelPort());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::thread streaming([&] { producer.stream(); });
    client.waitFor(valuesPerIteration);
    streaming.join();
  }
  rates.floor = valuesPerSecond(state, start);
}

BENCHMARK(BM_BinmsgPollToNodeTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpBrokerPollToNodeTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
