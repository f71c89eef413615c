// Poll-to-node-tree throughput of streamed values over each protocol.
//
// The same 10^6 values are streamed per iteration. Doubles of one path go once through the
// binary-message peer of bench/peers.hpp (prebuilt value blocks of 1000 values) and once
// through an orchestrator and kernel written on the generated schema code
// (bench/capnp_peers.hpp), which send them as prebuilt `sendValues` batches of 1000. The broker
// is also fed the other shapes a kernel streams: doubles of two paths alternating within each
// batch, and complex values of one path. Each shape is polled into node trees through
// `ClientSession`; its floor is the same batches of the same kernel into a client that does
// nothing with them, measured right after it. The producer is a process of its own
// (bench_capnp_peer), as a server is, sending prebuilt batches, so that the client,
// not the producer, is what is measured. Each shape runs once more with every batch in
// a message whose first segment is sized to it, as a server that passes size hints lays them
// out: nothing then crosses segments, which the default layout makes every value's pointers do.
// The closing lines set the broker beside its floor for each shape and layout, and beside
// binary messages, by the median of each benchmark's runs: the machine may be shared, and the
// floor is the pace of a producer that runs beside the client, so one run of each tells little.
// They also give the processor time per value of the threads that receive the batches, the
// client's (its connection's thread and the thread that reads long lists) or the floor's: on a
// shared machine the pace swings by half from run to run, and whether the client or the producer
// sets it shows in what the receiving threads spend.
// Run on demand, each benchmark five times in an order drawn at random:
//
//   build/bench/bench_broker_poll_throughput --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Poll -> numpy through the broker: bench/python_broker_poll_throughput.py.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>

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
using bench::CapnpLayout;
using bench::CapnpShape;
constexpr std::array shapes{CapnpShape::onePath, CapnpShape::alternatingPaths,
                            CapnpShape::complexValues};

constexpr std::array layouts{CapnpLayout::defaultSegments, CapnpLayout::sizedToTheBatch};

const char* layoutNote(CapnpLayout layout) {
  return layout == CapnpLayout::sizedToTheBatch ? ", messages sized to their batch" : "";
}

double median(std::vector<double> runs) { return bench::median(runs); }

// "median (lowest-highest over n runs)"
std::string spread(const std::vector<double>& runs) {
  const auto [lowest, highest] = std::minmax_element(runs.begin(), runs.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.3g (%.3g-%.3g over %zu runs)", median(runs), *lowest, *highest,
                runs.size());
  return text;
}

// The processor time so far of this process's threads named `threads`, in nanoseconds (the first
// field of /proc/self/task/<tid>/schedstat): the client's receiving and reading threads, or the
// floor's receiving thread.
double processorNanoseconds(std::span<const std::string_view> threads) {
  double total = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return 0;
  }
  while (const dirent* task = ::readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    std::string name;
    if (task->d_name[0] == '.' || !std::getline(std::ifstream(dir + "/comm"), name) ||
        std::find(threads.begin(), threads.end(), name) == threads.end()) {
      continue;
    }
    std::ifstream schedstat(dir + "/schedstat");
    double onProcessor = 0;
    if (schedstat >> onProcessor) {
      total += onProcessor;
    }
  }
  ::closedir(tasks);
  return total;
}

// Values per second of every run of each benchmark, and the processor time per value of its
// receiving thread, for the closing comparison; the runs by which the benchmark library sizes a
// benchmark's iterations count too, being whole streams.
struct Rates {
  using ByShape = std::array<std::array<std::vector<double>, shapes.size()>, layouts.size()>;
  std::vector<double> binmsg;
  ByShape capnp{};
  ByShape floor{};
  ByShape capnpCost{};
  ByShape floorCost{};

  ~Rates() {
    for (std::size_t l = 0; l < layouts.size(); ++l) {
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& broker = capnp[l][i];
        const auto& received = floor[l][i];
        if (!broker.empty() && !received.empty()) {
          std::printf("values/s, %s%s: broker poll -> node tree %s; Cap'n Proto floor (the "
                      "same batches into a do-nothing receiver) %s, broker/floor %.3f; "
                      "processor ns per value: broker %s, floor %s\n",
                      bench::capnpShapeName(shapes[i]), layoutNote(layouts[l]), spread(broker).c_str(),
                      spread(received).c_str(), median(broker) / median(received),
                      spread(capnpCost[l][i]).c_str(), spread(floorCost[l][i]).c_str());
        }
      }
    }
    if (!binmsg.empty() && !capnp[0][0].empty()) {
      std::printf("values/s, doubles of one path: binary messages poll -> node tree %s, "
                  "broker/binary messages %.3f\n",
                  spread(binmsg).c_str(), median(capnp[0][0]) / median(binmsg));
    }
  }
};
Rates rates;

// The threads that receive the batches: the client's, which hands long lists to a thread that
// reads them, and the floor's.
constexpr std::array<std::string_view, 2> clientThreads{"capnp_conn", "vornak_jobs"};
constexpr std::array<std::string_view, 1> floorThreads{bench::floorReceiverThread};

// A benchmark's values per second since `start`, and the processor time per value of `thread`
// since `processorStart`, into `cost`.
double valuesPerSecond(benchmark::State& state, std::chrono::steady_clock::time_point start,
                       std::span<const std::string_view> threads = {}, double processorStart = 0,
                       std::vector<double>* cost = nullptr) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const auto values = static_cast<double>(valuesPerIteration) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(values));
  if (cost != nullptr && values > 0) {
    cost->push_back((processorNanoseconds(threads) - processorStart) / values);
    state.counters["ns/value"] = cost->back();
  }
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

// The values of every path of the tree, whose nodes all hold `T`.
template <typename T>
std::size_t valueCount(const CoreNodeTree& tree) {
  std::size_t count = 0;
  for (const auto& node : tree) {
    for (const auto& chunk : static_cast<const qvData<T>&>(*node.second)) {
      count += chunk->data.size();
    }
  }
  return count;
}

// Values the client dropped because it did not poll them in time, over all iterations.
std::size_t lostValues = 0;

// Polls until all values of the iteration are in the tree, or, once the producer has sent them
// all (`streamed`), until a poll finds nothing more: the client may have dropped some.
template <typename T>
void pollAll(ClientSession& session, const std::atomic<bool>* streamed = nullptr) {
  CoreNodeTree tree;
  std::size_t count = 0;
  while (count < valuesPerIteration) {
    const bool finished = streamed != nullptr && *streamed;
    pollAndAppend(session, 0.0, 100, tree, PollFlags::DEFAULT);
    const std::size_t before = std::exchange(count, valueCount<T>(tree));
    if (finished && count == before) {
      lostValues += valuesPerIteration - count;
      break;
    }
  }
  benchmark::DoNotOptimize(tree);
}

// One iteration's values from the producer, streamed on a thread of its own while the benchmark
// receives them.
class Streaming {
public:
  explicit Streaming(bench::CapnpPeerProcess& producer)
      : thread_([this, &producer] {
          try {
            producer.stream();
          } catch (...) {
            failure_ = std::current_exception();
            failed_ = true;
          }
          done_ = true;
        }) {}

  ~Streaming() {
    if (thread_.joinable()) thread_.join();
  }

  const std::atomic<bool>& done() const { return done_; }
  const std::atomic<bool>& failed() const { return failed_; }

  // Waits for the stream's end and throws what it failed with.
  void finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

private:
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is in place
};

// A benchmark that cannot run (no producer, a refused connection, a producer gone) says why, and
// the others run.
template <typename Body>
void reportingFailure(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}

// ---- The benchmarks ------------------------------------------------------------------------

void binmsgPollToNodeTree(benchmark::State& state) {
  bench::DataServerPeer peer(binmsgStream(), bench::DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(path));
  session.getTimeBase(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    peer.stream();
    pollAll<CoreDouble>(session);
  }
  rates.binmsg.push_back(valuesPerSecond(state, start));
}

// The shape is the benchmark's argument.
void brokerPollToNodeTree(benchmark::State& state, std::size_t layout) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  bench::CapnpPeerProcess producer(shapes[shape], layouts[layout]);
  ClientSession session("127.0.0.1", producer.orchestratorPort(),
                        makeClientConnection(DataServerKind::broker), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(bench::capnpSubscribedPath(shapes[shape])));
  session.getTimeBase(path);
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = processorNanoseconds(clientThreads);
  lostValues = 0;
  for (auto _ : state) {
    Streaming streaming(producer);
    if (shapes[shape] == CapnpShape::complexValues) {
      pollAll<CoreComplex>(session, &streaming.done());
    } else {
      pollAll<CoreDouble>(session, &streaming.done());
    }
    streaming.finish();
  }
  rates.capnp[layout][shape].push_back(
      valuesPerSecond(state, start, clientThreads, processorStart, &rates.capnpCost[layout][shape]));
  state.SetLabel(std::string(bench::capnpShapeName(shapes[shape])) + layoutNote(layouts[layout]));
  state.counters["lost"] = static_cast<double>(lostValues);
}

void capnpFloor(benchmark::State& state, std::size_t layout) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  bench::CapnpPeerProcess producer(shapes[shape], layouts[layout]);
  bench::FloorClient client(producer.kernelPort(), shapes[shape]);
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = processorNanoseconds(floorThreads);
  for (auto _ : state) {
    Streaming streaming(producer);
    client.waitFor(valuesPerIteration, &streaming.failed());
    streaming.finish();
  }
  rates.floor[layout][shape].push_back(
      valuesPerSecond(state, start, floorThreads, processorStart, &rates.floorCost[layout][shape]));
  state.SetLabel(std::string(bench::capnpShapeName(shapes[shape])) + layoutNote(layouts[layout]));
}

void BM_BinmsgPollToNodeTree(benchmark::State& state) {
  reportingFailure(state, [&] { binmsgPollToNodeTree(state); });
}
void BM_CapnpBrokerPollToNodeTree(benchmark::State& state) {
  reportingFailure(state, [&] { brokerPollToNodeTree(state, 0); });
}
void BM_CapnpFloor(benchmark::State& state) {
  reportingFailure(state, [&] { capnpFloor(state, 0); });
}
void BM_CapnpBrokerPollToNodeTreeSizedMessages(benchmark::State& state) {
  reportingFailure(state, [&] { brokerPollToNodeTree(state, 1); });
}
void BM_CapnpFloorSizedMessages(benchmark::State& state) {
  reportingFailure(state, [&] { capnpFloor(state, 1); });
}

BENCHMARK(BM_BinmsgPollToNodeTree)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each shape's floor right after it, so that both meet the same load of the machine.
BENCHMARK(BM_CapnpBrokerPollToNodeTree)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloor)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpBrokerPollToNodeTree)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloor)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpBrokerPollToNodeTree)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloor)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same in messages sized to their batch, after the default layout's lines.
BENCHMARK(BM_CapnpBrokerPollToNodeTreeSizedMessages)
    ->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloorSizedMessages)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpBrokerPollToNodeTreeSizedMessages)
    ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloorSizedMessages)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpBrokerPollToNodeTreeSizedMessages)
    ->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CapnpFloorSizedMessages)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
