#pragma once

// A Cap'n Proto data server for the streaming benchmarks: an orchestrator and its one kernel on
// a thread of their own, the kernel streaming prebuilt `sendValues` batches of timestamped
// values to every subscriber on request, in one of the shapes a kernel streams (doubles of one
// path, doubles of two paths alternating within each batch, complex values of one path); and
// the floor, a client on a loop of its own whose receiver only counts what arrives.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "io/protocol/capnp/common/hello_message.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.capnp.h"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "peers.hpp"
#include "utils/kj/connect.hpp"
#include "utils/kj/rpc_client.hpp"

namespace vornak::bench {

constexpr std::size_t capnpValuesPerStream = 1000000;
constexpr std::size_t capnpValuesPerBatch = 1000;
constexpr char capnpStreamedPath[] = "/dev1/oscs/0/freq";
// The other path of the alternating shape, and the path subscribed for both.
constexpr char capnpSecondPath[] = "/dev1/oscs/1/freq";
constexpr char capnpBothPaths[] = "/dev1/oscs";

enum class CapnpShape { onePath, alternatingPaths, complexValues };

// How the kernel lays out each `sendValues` call: in Cap'n Proto's default first segment, too
// small for a batch, so that the list and its values' parts land in later segments and every
// value's pointers cross segments; or in a first segment sized to the batch, as a server that
// passes size hints to its requests would, so that nothing crosses.
enum class CapnpLayout { defaultSegments, sizedToTheBatch };

inline const char* capnpShapeName(CapnpShape shape) {
  switch (shape) {
    case CapnpShape::onePath: return "doubles of one path";
    case CapnpShape::alternatingPaths: return "doubles of two paths alternating";
    case CapnpShape::complexValues: return "complex values of one path";
  }
  return "";
}

// The path a client subscribes to for the shape's values.
inline const char* capnpSubscribedPath(CapnpShape shape) {
  return shape == CapnpShape::alternatingPaths ? capnpBothPaths : capnpStreamedPath;
}

// The kernel's leaves that a listing of `expression` names, as a server answers it: the leaf
// itself, or those below the node. A client subscribes to each leaf of what it subscribes to.
inline std::vector<std::string> capnpLeavesOf(std::string_view expression) {
  std::vector<std::string> leaves;
  for (const std::string_view leaf : {capnpStreamedPath, capnpSecondPath}) {
    if (leaf == expression ||
        (leaf.starts_with(expression) && leaf[expression.size()] == '/')) {
      leaves.emplace_back(leaf);
    }
  }
  return leaves;
}

inline const std::array<kj::byte, 16> kernelUid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The one kernel: answers what a session asks while it subscribes, and streams the prebuilt
// batches to every subscriber on request.
class CapnpKernel final : public vornak_capnp::Session::Server {
public:
  explicit CapnpKernel(CapnpShape shape, CapnpLayout layout = CapnpLayout::defaultSegments)
      : layout_(layout) {
    uint64_t timestamp = 1000;
    for (std::size_t sent = 0; sent < capnpValuesPerStream; sent += capnpValuesPerBatch) {
      auto& message = batches_.emplace_back(std::make_unique<capnp::MallocMessageBuilder>());
      auto list = message->getOrphanage().newOrphan<capnp::List<vornak_capnp::AnnotatedValue>>(capnpValuesPerBatch);
      auto builder = list.get();
      for (std::size_t i = 0; i < capnpValuesPerBatch; ++i, ++timestamp) {
        builder[i].initMetadata().setTimestamp(timestamp);
        const bool second = shape == CapnpShape::alternatingPaths && i % 2 == 1;
        builder[i].getMetadata().setPath(second ? capnpSecondPath : capnpStreamedPath);
        if (shape == CapnpShape::complexValues) {
          auto complex = builder[i].initValue().initComplex();
          complex.setReal(static_cast<double>(timestamp));
          complex.setImag(-static_cast<double>(timestamp));
        } else {
          builder[i].initValue().setDouble(static_cast<double>(timestamp));
        }
      }
      lists_.push_back(kj::mv(list));
    }
  }

  // Streams every batch to every subscriber; resolves when all were accepted.
  kj::Promise<void> stream() { return sendFrom(0); }

protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    const auto leaves = capnpLeavesOf(context.getParams().getPathExpression().cStr());
    auto paths = context.getResults().initPaths(static_cast<unsigned>(leaves.size()));
    for (unsigned i = 0; i < leaves.size(); ++i) {
      paths.set(i, leaves[i]);
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> getValue(GetValueContext context) override {
    const auto asked = context.getParams().getPathExpression();
    auto entry = context.getResults().initResult(1)[0].initOk();
    entry.initMetadata().setPath(asked);
    if (std::string(asked.cStr()).find("timebase") != std::string::npos) {
      entry.initValue().setDouble(timeBase);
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
      const auto values = lists_[batch].getReader();
      kj::Maybe<capnp::MessageSize> sizeHint = nullptr;
      if (layout_ == CapnpLayout::sizedToTheBatch) {
        // The RPC system adds the call's own parts; the params struct is one pointer.
        sizeHint = capnp::MessageSize{values.totalSize().wordCount + 1, 0};
      }
      auto request = handle.sendValuesRequest(sizeHint);
      request.setValues(values);
      sends.add(request.send());
    }
    return kj::joinPromises(sends.releaseAsArray()).then([this, batch] { return sendFrom(batch + 1); });
  }

  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> batches_;
  std::vector<capnp::Orphan<capnp::List<vornak_capnp::AnnotatedValue>>> lists_;
  std::vector<vornak_capnp::StreamingHandle::Client> handles_;
  CapnpLayout layout_;
};

class CapnpOrchestrator final : public vornak_capnp::Orchestrator::Server {
public:
  explicit CapnpOrchestrator(uint16_t kernelPort) : kernelPort_(kernelPort) {}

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

// Starts `run(started)` on a thread of its own and returns the thread once `run` has called
// `started.set_value()`. What `run` throws before that is thrown here, after the thread has ended,
// so that a producer or client that cannot start fails its benchmark instead of the program.
template <typename Run>
std::thread startedThread(Run run) {
  std::promise<void> started;
  auto ready = started.get_future();
  std::thread thread([run = std::move(run), started = std::move(started)]() mutable {
    try {
      run(started);
    } catch (...) {
      const auto failure = std::current_exception();
      try {
        started.set_exception(failure);
      } catch (const std::future_error&) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "a benchmark's event loop failed: %s\n", e.what());
        }
      }
    }
  });
  try {
    ready.get();
  } catch (...) {
    thread.join();
    throw;
  }
  return thread;
}

// An orchestrator and its kernel on a thread of their own, each behind its hello.
class CapnpProducer {
public:
  explicit CapnpProducer(CapnpShape shape = CapnpShape::onePath,
                         CapnpLayout layout = CapnpLayout::defaultSegments) {
    thread_ = startedThread([this, shape, layout](std::promise<void>& ready) { run(shape, layout, ready); });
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
  void run(CapnpShape shape, CapnpLayout layout, std::promise<void>& ready) {
    auto io = kj::setupAsyncIo();
    auto kernelListener = io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    auto orchestratorListener =
        io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    kernelPort_ = static_cast<uint16_t>(kernelListener->getPort());
    orchestratorPort_ = static_cast<uint16_t>(orchestratorListener->getPort());
    auto kernel = kj::heap<CapnpKernel>(shape, layout);
    kernel_ = kernel.get();
    capnp::TwoPartyServer kernelServer(kj::mv(kernel));
    capnp::TwoPartyServer orchestratorServer(kj::heap<CapnpOrchestrator>(kernelPort_));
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
  CapnpKernel* kernel_ = nullptr;
  uint16_t orchestratorPort_ = 0;
  uint16_t kernelPort_ = 0;
};

// The same producer in a process of its own (bench_capnp_peer, beside the running benchmark), as
// a server is: a producer in the client's process would share the client's allocator and
// address space, and slow the client, or be slowed by it, in ways no server does.
class CapnpPeerProcess {
public:
  explicit CapnpPeerProcess(CapnpShape shape = CapnpShape::onePath,
                            CapnpLayout layout = CapnpLayout::defaultSegments) {
    const auto peer = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_capnp_peer";
    int toPeer[2];
    int fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) {
      throw std::runtime_error("no pipe for the peer");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toPeer[1]);
    posix_spawn_file_actions_addclose(&actions, fromPeer[0]);
    const std::string shapeArgument = std::to_string(static_cast<int>(shape));
    const std::string layoutArgument = std::to_string(static_cast<int>(layout));
    const std::string program = peer.string();
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(shapeArgument.c_str()),
                               const_cast<char*>(layoutArgument.c_str()), nullptr};
    const int failed = ::posix_spawn(&child_, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    commands_ = ::fdopen(toPeer[1], "w");
    replies_ = ::fdopen(fromPeer[0], "r");
    char listening[64];
    unsigned orchestrator = 0;
    unsigned kernel = 0;
    if (failed != 0 || std::fgets(listening, sizeof listening, replies_) == nullptr ||
        std::sscanf(listening, "LISTENING %u %u", &orchestrator, &kernel) != 2) {
      throw std::runtime_error("the peer " + program + " did not start");
    }
    orchestratorPort_ = static_cast<uint16_t>(orchestrator);
    kernelPort_ = static_cast<uint16_t>(kernel);
  }

  ~CapnpPeerProcess() {
    std::fclose(commands_);
    ::waitpid(child_, nullptr, 0);
    std::fclose(replies_);
  }

  CapnpPeerProcess(const CapnpPeerProcess&) = delete;
  CapnpPeerProcess& operator=(const CapnpPeerProcess&) = delete;

  uint16_t orchestratorPort() const { return orchestratorPort_; }
  uint16_t kernelPort() const { return kernelPort_; }

  // Streams one iteration's values and returns once the kernel has sent them all.
  void stream() {
    std::fputs("stream\n", commands_);
    std::fflush(commands_);
    char reply[64];
    if (std::fgets(reply, sizeof reply, replies_) == nullptr) {
      throw std::runtime_error("the peer went away");
    }
  }

private:
  pid_t child_ = -1;
  std::FILE* commands_ = nullptr;
  std::FILE* replies_ = nullptr;
  uint16_t orchestratorPort_ = 0;
  uint16_t kernelPort_ = 0;
};

// The floor: the kernel's batches into a receiver that only counts them, on a loop of its own.
class CountingReceiver final : public vornak_capnp::StreamingHandle::Server {
public:
  explicit CountingReceiver(std::atomic<std::size_t>& received) : received_(received) {}

protected:
  kj::Promise<void> sendValues(SendValuesContext context) override {
    received_ += context.getParams().getValues().size();
    return kj::READY_NOW;
  }

private:
  std::atomic<std::size_t>& received_;
};

// The name of the floor's receiving thread, by which a benchmark finds its processor time.
constexpr char floorReceiverThread[] = "floor_recv";

// Subscribes to the leaves that a client subscribing to the shape's path subscribes to, so that
// the kernel sends it what it sends the client: every batch to each leaf's subscription.
class FloorClient {
public:
  FloorClient(uint16_t kernelPort, CapnpShape shape)
      : leaves_(capnpLeavesOf(capnpSubscribedPath(shape))) {
    thread_ = startedThread([this, kernelPort](std::promise<void>& ready) { run(kernelPort, ready); });
  }

  ~FloorClient() {
    executor_->executeSync([this] { stop_->fulfill(); });
    thread_.join();
  }

  // Waits until every subscription has `count` values, or until `*failed`. Values beyond them,
  // of a stream that follows at once, count toward the next wait.
  void waitFor(std::size_t count, const std::atomic<bool>* failed = nullptr) {
    const std::size_t all = count * leaves_.size();
    while (received_ < all) {
      if (failed != nullptr && *failed) {
        received_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    received_ -= all;
  }

private:
  void run(uint16_t kernelPort, std::promise<void>& ready) {
    ::pthread_setname_np(::pthread_self(), floorReceiverThread);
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
    for (const auto& leaf : leaves_) {
      auto request = session.subscribeRequest();
      request.initSubscription().setPath(leaf);
      request.getSubscription().setStreamingHandle(kj::heap<CountingReceiver>(received_));
      request.send().wait(io.waitScope);
    }
    auto paf = kj::newPromiseAndFulfiller<void>();
    stop_ = kj::mv(paf.fulfiller);
    executor_ = &kj::getCurrentThreadExecutor();
    ready.set_value();
    paf.promise.wait(io.waitScope);
  }

  std::vector<std::string> leaves_;
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
  const kj::Executor* executor_ = nullptr;
  kj::Own<kj::PromiseFulfiller<void>> stop_;
};


}  // namespace vornak::bench
