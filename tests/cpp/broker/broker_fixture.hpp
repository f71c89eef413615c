/*
 * Supplies the processes and helpers for tests that find kernels through an orchestrator. Three
 * kernel servers and one orchestrator run as child processes, and control commands tell the
 * orchestrator which descriptor to return for a device or for the server itself. The descriptors
 * carry the kernels' actual ports, so the kernels must be running before they are registered; base
 * classes and members are built in that order. Tests can change the answers, make look-ups through
 * a provider, and read back what the orchestrator was asked.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_capnp/connection_fixture.hpp"
#include "io/protocol/session/broker/client/connections_index.hpp"
#include "io/protocol/session/broker/client/capnp_connections_provider.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "support/child_server_process.hpp"
#include "utils/kj/connect.hpp"

namespace vornak::test {

// The test server in its orchestrator role: `Orchestrator` as bootstrap, answering look-ups with
// the descriptors set by `kernelInfo`.
class OrchestratorProcess : public ChildServerProcess {
public:
  // Port 0 lets the system choose a free port, so several servers can run side by side; tests ask
  // port() for the one in use.
  OrchestratorProcess()
      : ChildServerProcess("the capnp test orchestrator",
                           {"-m", "tests.capnp_server", "--host", "127.0.0.1", "--port", "0",
                            "--role", "orchestrator"}) {}

  boost::json::array log() { return command({{"cmd", "log"}}).at("log").as_array(); }
};

// Builds a recognisable uid of consecutive bytes: 0x10 gives 10, 11 and so on up to 1f. Starts
// that lie at least 16 apart share no byte at the same position, and a start above 0xf0 wraps
// round to 0.
inline KernelUid uidOf(std::uint8_t first) {
  boost::uuids::uuid raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw.data[i] = static_cast<std::uint8_t>(first + i);
  }
  return KernelUid(raw);
}

inline std::string hexOf(const KernelUid& uid) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const auto byte : uid.get()) {
    // The high half of the byte comes first, so 0x1f becomes "1f" and the leading zero of 0x05 is
    // kept.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Two more test kernels besides the fixture's own, each serving devices of its own.
class KernelsTest : public ConnectionTest {
protected:
  KernelsTest() {
    // Both kernels get the same path under dev8124, so a node's presence alone does not tell them
    // apart.
    for (auto* kernel : {&second_, &third_}) {
      kernel->command({{"cmd", "set_node"}, {"path", "/dev8124/demods/0/rate"},
                       {"value", {{"double", 1.0}}}});
    }
  }

  ~KernelsTest() noexcept override {}

  // A connected kernel connection to `kernel` delivering into the fixture's sink.
  std::unique_ptr<AsyncClientConnection> connectTo(CapnpServerProcess& kernel) {
    auto connection = std::make_unique<CapnProtoConnection>(loop_.context->network(),
                                                            loop_.context->timer(), sink_);
    value(connection->connect("127.0.0.1", kernel.port(), QV_API_LEVEL6));
    return connection;
  }

  CapnpServerProcess second_;
  CapnpServerProcess third_;
};

// Registers the three kernels under distinct uids: one for each device, and the third for look-ups
// that name no device. Derived fixtures can replace any of these answers before they connect.
class OrchestratorLookup : public KernelsTest {
protected:
  OrchestratorLookup() {
    setKernel("DEV8123", server_, uidOf(0x10));
    setKernel("DEV8124", second_, uidOf(0x20));
    setSelfKernel(third_, uidOf(0x30));
  }

  ~OrchestratorLookup() noexcept override {}

  // The default host name cannot resolve, so a client that still reaches the kernel must have used
  // another address than the one in the descriptor. Tests that need the named host pass a real
  // one.
  boost::json::object descriptorOf(CapnpServerProcess& kernel, const KernelUid& uid,
                                   const std::string& host = "no-such-host.invalid",
                                   bool isRemote = false) {
    return {{"host", host}, {"port", kernel.port()}, {"protocol", "capnp"},
            {"uid", hexOf(uid)}, {"isRemote", isRemote}, {"version", "1.5.0"}};
  }
  void setKernel(const std::string& device, CapnpServerProcess& kernel, const KernelUid& uid) {
    orchestrator_.command({{"cmd", "kernel_info"}, {"device", device},
                           {"descriptor", descriptorOf(kernel, uid)}});
  }
  // Leaving out the device makes this the answer for the server's own nodes.
  void setSelfKernel(CapnpServerProcess& kernel, const KernelUid& uid) {
    orchestrator_.command({{"cmd", "kernel_info"}, {"descriptor", descriptorOf(kernel, uid)}});
  }
  // Sends an answer of the test's own making, which need not be a valid descriptor. An empty
  // device stands for the server itself and is left out of the command.
  void answerWith(boost::json::object answer, const std::string& device = "") {
    answer["cmd"] = "kernel_info";
    if (!device.empty()) {
      answer["device"] = device;
    }
    orchestrator_.command(answer);
  }

  // The provider as a broker connection makes it: the orchestrator's hello, then RPC on the
  // same stream.
  std::unique_ptr<CapnpConnectionsProvider> provider() {
    // The order is fixed: the handshake consumes the stream and gives it back in its result, and
    // only then may the provider start RPC on it.
    auto stream =
        value(kj_asio::connect(loop_.context->network(), "127.0.0.1", orchestrator_.port()));
    auto hello = value(PreCapnpHandshake::doClientSideHandshake(
        kj::mv(stream), PreCapnpHandshake::ServerType::orchestrator));
    return std::make_unique<CapnpConnectionsProvider>(
        "127.0.0.1", kj::mv(hello.stream),
        std::make_unique<MainAsyncClientConnectionFactory>(loop_.context->network(),
                                                           loop_.context->timer(), sink_));
  }

  static DestinationParams deviceLookup(unsigned serial,
                                        DeviceInterface interface = DeviceInterface::unknown,
                                        bool autolaunch = false) {
    orchestrator::DeviceConnectionSettings settings;
    settings.interface = interface;
    settings.autolaunch = utils::TypedValue<bool, orchestrator::AutoLaunchTag>(autolaunch);
    settings.apiLevel = QV_API_LEVEL6;
    return DestinationParams::deviceConnection(DeviceSerial(serial), settings);
  }

  std::vector<boost::json::object> orchestratorCalls(const std::string& method) {
    std::vector<boost::json::object> found;
    for (auto& entry : orchestrator_.log()) {
      if (entry.as_object().at("method").as_string() == method) {
        // The entry is copied because the log is a temporary snapshot that is gone after the loop.
        found.push_back(entry.as_object());
      }
    }
    return found;
  }

  // Runs the loop until the orchestrator holds a call of `method`.
  void waitHeldBy(OrchestratorProcess& process, const std::string& method) {
    // With 2 ms of sleep per turn, the 5000 turns give the call at least 10 seconds to arrive
    // before the test fails.
    for (int i = 0; i < 5000; ++i) {
      // The awaited call is sent by this thread's loop, so without this poll it might never leave
      // the client.
      loop_.waitScope.poll();
      const auto answer = process.command({{"cmd", "held"}});
      if (answer.at("held").as_object().contains(method)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "the orchestrator never held " << method;
  }

  // Declared in the most derived of these classes, it starts after the kernels and is stopped
  // before them.
  OrchestratorProcess orchestrator_;
};

}  // namespace vornak::test
