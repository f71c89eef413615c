// Poll-to-node-tree throughput of streamed samples against the floor of loopback TCP: the very
// same byte stream read from a loopback socket into one reused 1 MiB buffer and discarded.
//
// A peer thread plays a data server on a loopback port (bench/peers.hpp): it greets, answers
// requests and writes a prebuilt stream of value blocks, again and again while the poll
// benchmark runs; each iteration is one poll of 20 ms into a new node tree, and its rate counts
// the samples that the polls returned. The floor benchmarks read one stream per iteration off a
// plain socket from the same kind of peer. Each road
// runs its floor right before itself, so that both see the same load on a shared machine. The
// roads: demodulator samples at 1000, 100, 16 and 1 samples per block, and scope shots. At the
// end every road prints its rate, the floor's, their ratio and the minor page faults per poll
// (getrusage) in the polls after the first few. Run on demand:
//
//   build/bench/bench_poll_throughput

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "peers.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"

namespace {

using namespace vornak;
using bench::DataServerPeer;

constexpr std::size_t samplesPerIteration = 200000;
// Each poll of the project records for this long, as a user's polls do.
constexpr double pollSeconds = 0.02;
// Scope shots of 16384 samples in frames of 2048, four frames to a block.
constexpr std::size_t shotsPerIteration = 64;
constexpr uint32_t shotLength = 16384;
// Polls before the page faults are counted: the first ones size the session's storage.
constexpr int warmUpPolls = 3;

struct Figures {
  double floor = 0;
  double project = 0;
  double faultsPerPoll = -1;
  double itemsPerSecond = 0;
  const char* items = "";
};

// Figures by road, printed when the benchmarks are done.
struct Report {
  std::map<std::string, Figures> roads;

  ~Report() {
    for (const auto& [road, f] : roads) {
      if (f.floor > 0 && f.project > 0) {
        std::printf("%-26s poll to node tree %8.1f MB/s (%6.2f M %s/s), floor %8.1f MB/s, ratio %.3f, "
                    "minor page faults per poll %.1f\n",
                    road.c_str(), f.project / 1e6, f.itemsPerSecond / 1e6, f.items, f.floor / 1e6,
                    f.project / f.floor, f.faultsPerPoll);
      }
    }
  }
};
Report report;

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct Road {
  std::string name;
  std::vector<uint8_t> stream;
  std::size_t items;  // samples or shots per iteration
  const char* itemName;
  std::function<std::size_t(const CoreNodeTree&)> count;
  const char* path;
};

std::size_t demodSamples(const CoreNodeTree& tree) {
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

std::size_t scopeShots(const CoreNodeTree& tree) {
  auto found = tree.find(bench::scopePath);
  if (found == tree.end()) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& chunk : static_cast<const qvData<CoreScopeWave>&>(*found->second)) {
    count += chunk->data.size();
  }
  return count;
}

void floorRun(benchmark::State& state, const Road& road) {
  DataServerPeer peer(road.stream, DataServerPeer::Mode::rawSender);
  const int fd = bench::connectLoopback(peer.port());
  std::vector<uint8_t> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.stream();
    for (std::size_t received = 0; received < road.stream.size();) {
      const auto n = ::recv(fd, buffer.data(), std::min(buffer.size(), road.stream.size() - received), 0);
      if (n <= 0) {
        state.SkipWithError("peer closed");
        break;
      }
      received += static_cast<std::size_t>(n);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  ::close(fd);
  const auto bytes = static_cast<double>(road.stream.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  report.roads[road.name].floor = bytes / elapsed.count();
}

void pollRun(benchmark::State& state, const Road& road) {
  DataServerPeer peer(road.stream, DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(road.path));
  session.getTimeBase(road.path);  // cached from here on
  // A steady stream for as long as the benchmark polls; it ends with the session.
  peer.stream(1 << 20);
  auto onePoll = [&] {
    CoreNodeTree tree = vornak::poll(session, pollSeconds, 10, PollFlags::DEFAULT);
    return road.count(tree);
  };
  for (int i = 0; i < warmUpPolls; ++i) {
    onePoll();
  }
  const long faultsBefore = minorFaults();
  std::size_t items = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    items += onePoll();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const long faults = minorFaults() - faultsBefore;
  const auto iterations = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(items) * static_cast<double>(road.stream.size()) / static_cast<double>(road.items);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.counters["faults_per_poll"] = static_cast<double>(faults) / iterations;
  auto& figures = report.roads[road.name];
  figures.project = bytes / elapsed.count();
  figures.itemsPerSecond = static_cast<double>(items) / elapsed.count();
  figures.items = road.itemName;
  figures.faultsPerPoll = static_cast<double>(faults) / iterations;
}

std::vector<Road> makeRoads() {
  std::vector<Road> roads;
  for (std::size_t perBlock : {1000, 100, 16, 1}) {
    roads.push_back({"demod " + std::to_string(perBlock) + " per block",
                     bench::demodStream(perBlock, samplesPerIteration), samplesPerIteration, "samples",
                     demodSamples, bench::streamPath});
  }
  roads.push_back({"scope 16384-sample shots", bench::scopeStream(shotsPerIteration, shotLength, 2048, 4),
                   shotsPerIteration, "shots", scopeShots, bench::scopePath});
  return roads;
}

// Registered in pairs, floor first, so that each ratio compares neighbouring runs.
const bool registered = [] {
  static const std::vector<Road> roads = makeRoads();
  for (const auto& road : roads) {
    benchmark::RegisterBenchmark(("Floor/" + road.name).c_str(), floorRun, road)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("PollToNodeTree/" + road.name).c_str(), pollRun, road)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
