// Poll-to-node-tree throughput of streamed demodulator samples against raw loopback TCP
// throughput of the very same bytes.
//
// A peer thread plays a data server on a loopback port (bench/peers.hpp): it greets, answers
// requests and, per benchmark iteration, writes one prebuilt stream of demodulator-sample
// blocks. The session benchmark polls that stream into node trees; the raw benchmark only
// reads the bytes off a plain socket. Both report bytes and samples per second; at the end the
// ratio of the two rates is printed per block size. Run on demand:
//
//   build/bench/bench_poll_throughput

#include <cstdio>
#include <map>

#include <benchmark/benchmark.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "peers.hpp"
#include "qvInterface/qvCore/commands/poll_functions.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace {

using namespace vornak;
using bench::DataServerPeer;

constexpr std::size_t samplesPerIteration = 200000;

// Bytes per second of the two benchmarks by block size, for the closing comparison.
struct Rates {
  std::map<int64_t, double> raw;
  std::map<int64_t, double> poll;

  ~Rates() {
    for (const auto& [perBlock, pollRate] : poll) {
      if (auto raw = this->raw.find(perBlock); raw != this->raw.end() && raw->second > 0) {
        std::printf("%lld samples per block: poll to node tree %.1f MB/s, raw loopback TCP %.1f MB/s, ratio %.3f\n",
                    static_cast<long long>(perBlock), pollRate / 1e6, raw->second / 1e6, pollRate / raw->second);
      }
    }
  }
};
Rates rates;

void reportRates(benchmark::State& state, std::size_t streamBytes, double seconds, std::map<int64_t, double>& into) {
  const auto bytes = static_cast<double>(streamBytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(samplesPerIteration * state.iterations()));
  if (seconds > 0) {
    into[state.range(0)] = bytes / seconds;
  }
}

std::vector<uint8_t> streamFor(const benchmark::State& state) {
  return bench::demodStream(static_cast<std::size_t>(state.range(0)), samplesPerIteration);
}

void BM_RawLoopbackTcp(benchmark::State& state) {
  DataServerPeer peer(streamFor(state), DataServerPeer::Mode::rawSender);
  const int fd = bench::connectLoopback(peer.port());
  std::vector<uint8_t> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.stream();
    for (std::size_t received = 0; received < peer.streamSize();) {
      const auto n = ::recv(fd, buffer.data(), std::min(buffer.size(), peer.streamSize() - received), 0);
      if (n <= 0) {
        state.SkipWithError("peer closed");
        break;
      }
      received += static_cast<std::size_t>(n);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  ::close(fd);
  reportRates(state, peer.streamSize(), elapsed.count(), rates.raw);
}

std::size_t sampleCount(const CoreNodeTree& tree) {
  auto found = tree.find(bench::streamPath);
  if (found == tree.end()) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& chunk : static_cast<const qvData<CoreDemodSample>&>(*found->second)) {
    count += chunk->data.size();
  }
  return count;
}

void BM_PollToNodeTree(benchmark::State& state) {
  DataServerPeer peer(streamFor(state), DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(bench::streamPath));
  session.getTimeBase(bench::streamPath);  // cached from here on
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.stream();
    CoreNodeTree tree;
    while (sampleCount(tree) < samplesPerIteration) {
      pollAndAppend(session, 0.0, 1000, tree, PollFlags::DEFAULT);
    }
    benchmark::DoNotOptimize(tree);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  reportRates(state, peer.streamSize(), elapsed.count(), rates.poll);
}

BENCHMARK(BM_RawLoopbackTcp)->Arg(1)->Arg(16)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollToNodeTree)->Arg(1)->Arg(16)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
