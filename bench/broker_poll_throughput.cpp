// Poll-to-node-tree throughput of one path of timestamped doubles over each protocol.
//
// The same 10^6 values are streamed per iteration, once by the binary-message peer of
// bench/peers.hpp (prebuilt value blocks of 1000 values) and once by an orchestrator and kernel
// written on the generated schema code, which send the values as prebuilt `sendValues` batches
// of 1000. Both are polled into node trees through `ClientSession`; the floor is the same
// batches into a client that does nothing with them. The producers are C++ threads so that
// the client, not the producer, is what is measured. Run on demand:
//
//   build/bench/bench_broker_poll_throughput

#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "io/protocol/capnp/common/hello_message.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.capnp.h"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "peers.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/commands/poll_functions.hpp"
#include "utils/kj/connect.hpp"
#include "utils/kj/rpc_client.hpp"

namespace {

using namespace vornak;

constexpr std::size_t valuesPerIteration = 1000000;
constexpr std::size_t perBatch = 1000;
constexpr char path[] = "/dev1/oscs/0/freq";

// Values per second of each benchmark, for the closing comparison.
struct Rates {
  double binmsg = 0;
  double capnp = 0;
  double floor = 0;

  ~Rates() {
    if (binmsg > 0 && capnp > 0) {
      std::printf("values/s: binary messages %.3g, Cap'n Proto broker %.3g, ratio %.3f; library floor "
                  "(batches into a do-nothing receiver) %.3g\n",
                  binmsg, capnp, capnp / binmsg, floor);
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

// ---- The Cap'n Proto producer --------------------------------------------------------------

const std::array<kj::byte, 16> kernelUid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The one kernel: answers what a session asks while it subscribes, and streams the prebuilt
// batches to every subscriber on request.
class Kernel final : public vornak_capnp::Session::Server {
public:
  Kernel() {
    uint64_t timestamp = 1000;
    for (std::size_t sent = 0; sent < valuesPerIteration; sent += perBatch) {
      auto& message = batches_.emplace_back(std::make_unique<capnp::MallocMessageBuilder>());
      auto list = message->getOrphanage().newOrphan<capnp::List<vornak_capnp::AnnotatedValue>>(perBatch);
      auto builder = list.get();
      for (std::size_t i = 0; i < perBatch; ++i, ++timestamp) {
        builder[i].initMetadata().setTimestamp(timestamp);
        builder[i].getMetadata().setPath(path);
        builder[i].initValue().setDouble(static_cast<double>(timestamp));
      }
      lists_.push_back(kj::mv(list));
    }
  }

  // Streams every batch to every subscriber; resolves when all were accepted.
  kj::Promise<void> stream() { return sendFrom(0); }

protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    context.getResults().initPaths(1).set(0, path);
    return kj::READY_NOW;
  }

  kj::Promise<void> getValue(GetValueContext context) override {
    const auto asked = context.getParams().getPathExpression();
    auto entry = context.getResults().initResult(1)[0].initOk();
    entry.initMetadata().setPath(asked);
    if (std::string(asked.cStr()).find("timebase") != std::string::npos) {
      entry.initValue().setDouble(bench::timeBase);
    } else if (std::string(asked.cStr()).find("devices/connected") != std::string::npos) {
      entry.initValue().setString("dev1");
    } else {
      entry.initValue().setInt64(1);
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    handles_.push_back(context.getParams().getSubscription().getStreamingHandle());
    context.getResults().initResult().initOk();
    return kj::READY_NOW;
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext) override { return kj::READY_NOW; }

private:
  kj::Promise<void> sendFrom(std::size_t batch) {
    if (batch >= lists_.size()) {
      return kj::READY_NOW;
    }
    kj::Vector<kj::Promise<void>> sends;
    for (auto& handle : handles_) {
      auto request = handle.sendValuesRequest();
      request.setValues(lists_[batch].getReader());
      sends.add(request.send());
    }
    return kj::joinPromises(sends.releaseAsArray()).then([this, batch] { return sendFrom(batch + 1); });
  }

  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> batches_;
  std::vector<capnp::Orphan<capnp::List<vornak_capnp::AnnotatedValue>>> lists_;
  std::vector<vornak_capnp::StreamingHandle::Client> handles_;
};

class Orchestrator final : public vornak_capnp::Orchestrator::Server {
public:
  explicit Orchestrator(uint16_t kernelPort) : kernelPort_(kernelPort) {}

protected:
  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    describe(context.getResults().initResult().initOk());
    return kj::READY_NOW;
  }
  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    describe(context.getResults().initResult().initOk());
    return kj::READY_NOW;
  }

private:
  void describe(vornak_capnp::KernelDescriptor::Builder kernel) const {
    kernel.setHost("127.0.0.1");
    kernel.setPort(kernelPort_);
    kernel.setProtocol(vornak_capnp::ClientWireProtocol::CAPNP);
    kernel.setUid(kj::arrayPtr(kernelUid.data(), kernelUid.size()));
    kernel.setVersion("1.5.0");
  }

  uint16_t kernelPort_;
};

// An orchestrator and its kernel on a thread of their own, each behind its hello.
class CapnpProducer {
public:
  CapnpProducer() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    started.get();
  }

  ~CapnpProducer() {
    executor_->executeSync([this] { stop_->fulfill(); });
    thread_.join();
  }

  uint16_t orchestratorPort() const { return orchestratorPort_; }
  uint16_t kernelPort() const { return kernelPort_; }

  // Streams one iteration's values and returns once the kernel has sent them all.
  void stream() {
    executor_->executeSync([this] { return kernel_->stream(); });
  }

private:
  void run(std::promise<void>& ready) {
    auto io = kj::setupAsyncIo();
    auto kernelListener = io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    auto orchestratorListener =
        io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    kernelPort_ = static_cast<uint16_t>(kernelListener->getPort());
    orchestratorPort_ = static_cast<uint16_t>(orchestratorListener->getPort());
    auto kernel = kj::heap<Kernel>();
    kernel_ = kernel.get();
    capnp::TwoPartyServer kernelServer(kj::mv(kernel));
    capnp::TwoPartyServer orchestratorServer(kj::heap<Orchestrator>(kernelPort_));
    kj::TaskSet tasks(errors_);
    kj::TaskSet accepting(errors_);
    accepting_ = &accepting;
    tasks.add(serve(*kernelListener, kernelServer, vornak_capnp::HelloMsg::Kind::TQM));
    tasks.add(serve(*orchestratorListener, orchestratorServer, vornak_capnp::HelloMsg::Kind::ORCHESTRATOR));
    auto paf = kj::newPromiseAndFulfiller<void>();
    stop_ = kj::mv(paf.fulfiller);
    executor_ = &kj::getCurrentThreadExecutor();
    ready.set_value();
    paf.promise.wait(io.waitScope);
  }

  kj::Promise<void> serve(kj::ConnectionReceiver& listener, capnp::TwoPartyServer& server,
                          vornak_capnp::HelloMsg::Kind kind) {
    return listener.accept().then([this, &listener, &server, kind](kj::Own<kj::AsyncIoStream>&& stream) {
      auto hello = HelloMessage::make(kind, "1.5.0", vornak_capnp::HelloMsg::Protocol::CAPNP);
      auto& raw = *stream;
      auto written = raw.write(hello.begin(), hello.size());
      accepting_->add(written.then([&server, stream = kj::mv(stream)]() mutable { server.accept(kj::mv(stream)); }));
      return serve(listener, server, kind);
    });
  }

  struct Errors final : kj::TaskSet::ErrorHandler {
    void taskFailed(kj::Exception&& exception) override {
      std::fprintf(stderr, "producer: %s\n", exception.getDescription().cStr());
    }
  } errors_;
  kj::TaskSet* accepting_ = nullptr;
  std::thread thread_;
  const kj::Executor* executor_ = nullptr;
  kj::Own<kj::PromiseFulfiller<void>> stop_;
  Kernel* kernel_ = nullptr;
  uint16_t orchestratorPort_ = 0;
  uint16_t kernelPort_ = 0;
};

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
  CapnpProducer producer;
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

// The floor: the kernel's batches into a receiver that only counts them, on a loop of its own.
class Counter final : public vornak_capnp::StreamingHandle::Server {
public:
  explicit Counter(std::atomic<std::size_t>& received) : received_(received) {}

protected:
  kj::Promise<void> sendValues(SendValuesContext context) override {
    received_ += context.getParams().getValues().size();
    return kj::READY_NOW;
  }

private:
  std::atomic<std::size_t>& received_;
};

class FloorClient {
public:
  explicit FloorClient(uint16_t kernelPort) {
    std::promise<void> ready;
    auto subscribed = ready.get_future();
    thread_ = std::thread([this, kernelPort, &ready] { run(kernelPort, ready); });
    subscribed.get();
  }

  ~FloorClient() {
    executor_->executeSync([this] { stop_->fulfill(); });
    thread_.join();
  }

  void waitFor(std::size_t count) {
    while (received_ < count) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    received_ = 0;
  }

private:
  void run(uint16_t kernelPort, std::promise<void>& ready) {
    auto io = kj::setupAsyncIo();
    auto stream = kj_asio::connect(io.provider->getNetwork(), "127.0.0.1", kernelPort)
                      .takePromise()
                      .wait(io.waitScope);
    auto hello = PreCapnpHandshake::doClientSideHandshake(kj::mv(stream.unwrap()),
                                                         PreCapnpHandshake::ServerType::kernel)
                     .takePromise()
                     .wait(io.waitScope);
    capnp::ReaderOptions options;
    options.traversalLimitInWords = kj::maxValue;
    kj_asio::RpcClient client(kj::mv(hello.unwrap().stream), options);
    auto session = client.getMain().castAs<vornak_capnp::Session>();
    auto request = session.subscribeRequest();
    request.initSubscription().setPath(path);
    request.getSubscription().setStreamingHandle(kj::heap<Counter>(received_));
    request.send().wait(io.waitScope);
    auto paf = kj::newPromiseAndFulfiller<void>();
    stop_ = kj::mv(paf.fulfiller);
    executor_ = &kj::getCurrentThreadExecutor();
    ready.set_value();
    paf.promise.wait(io.waitScope);
  }

  std::atomic<std::size_t> received_{0};
  std::thread thread_;
  const kj::Executor* executor_ = nullptr;
  kj::Own<kj::PromiseFulfiller<void>> stop_;
};

void BM_CapnpFloor(benchmark::State& state) {
  CapnpProducer producer;
  FloorClient client(producer.kernelPort());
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
