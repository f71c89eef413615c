#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capnpconn/connection_fixture.hpp"
#include "io/protocol/session/broker/client/connections_index.hpp"
#include "support/child_server_process.hpp"

namespace vornak::test {

// The test server in its orchestrator role: `Orchestrator` as bootstrap, answering look-ups with
// the descriptors set by `kernelInfo`.
class OrchestratorProcess : public ChildServerProcess {
public:
  OrchestratorProcess()
      : ChildServerProcess("the capnp test orchestrator",
                           {"-m", "tests.capnp_server", "--host", "127.0.0.1", "--port", "0",
                            "--role", "orchestrator"}) {}

  boost::json::array log() { return command({{"cmd", "log"}}).at("log").as_array(); }
};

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
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Two more test kernels besides the fixture's own, each serving devices of its own.
class KernelsTest : public ConnectionTest {
protected:
  KernelsTest() {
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

}  // namespace vornak::test
