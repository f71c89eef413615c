#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "io/protocol/session/client/auto_connection.hpp"
#include "fake_connection.hpp"
#include "threading/stop_check.hpp"

namespace vornak {
namespace {

using test::FakeConnection;
using ::testing::ElementsAre;

// What the connections of each protocol do when connected, and the protocols of the
// connections made, in order.
struct ConnectScript {
  std::function<void()> binmsgFailure;
  std::function<void()> brokerFailure;
  std::vector<std::string> made;
};

class ScriptedFactory final : public ClientConnectionFactory {
public:
  explicit ScriptedFactory(std::shared_ptr<ConnectScript> script) : script_(std::move(script)) {}

  std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind kind) override {
    const bool broker = kind == DataServerKind::broker;
    script_->made.emplace_back(broker ? "broker" : "binmsg");
    auto state = std::make_shared<FakeConnection::Shared>();
    // Read when connecting, so that a test may change the script between connects.
    state->connectFailure = [script = script_, broker] {
      if (const auto& failure = broker ? script->brokerFailure : script->binmsgFailure) {
        failure();
      }
    };
    return std::make_unique<FakeConnection>(state);
  }
  std::unique_ptr<ClientConnection> makeClientConnection(ClientWireProtocol) override {
    return makeClientConnection(DataServerKind::binmsg);
  }

private:
  std::unique_ptr<ClientConnectionFactory> doClone() const override {
    return std::make_unique<ScriptedFactory>(script_);
  }

  std::shared_ptr<ConnectScript> script_;
};

void refused() { QV_THROW(ApiConnectionException()); }
void stopped() { QV_THROW(threading::WaitStopped()); }

TEST(AutoConnection, a_connect_after_a_failed_fallback_starts_with_the_binary_message_protocol) {
  auto script = std::make_shared<ConnectScript>();
  AutoConnection connection(std::make_unique<ScriptedFactory>(script));
  script->binmsgFailure = refused;
  script->brokerFailure = refused;
  EXPECT_THROW(connection.connect("127.0.0.1", 8004, QV_API_LEVEL6), Exception);
  EXPECT_FALSE(connection.isConnected());
  // Already back on the first road: calls before the next connect meet no broker connection.
  EXPECT_THAT(script->made, ElementsAre("binmsg", "broker", "binmsg"));

  // The data server is back.
  script->binmsgFailure = nullptr;
  connection.connect("127.0.0.1", 8004, QV_API_LEVEL6);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_THAT(script->made, ElementsAre("binmsg", "broker", "binmsg"));
}

TEST(AutoConnection, a_connected_broker_connection_is_kept_until_it_is_disconnected) {
  auto script = std::make_shared<ConnectScript>();
  AutoConnection connection(std::make_unique<ScriptedFactory>(script));
  script->binmsgFailure = refused;
  connection.connect("127.0.0.1", 8004, QV_API_LEVEL6);
  connection.connect("127.0.0.1", 8004, QV_API_LEVEL6);
  EXPECT_THAT(script->made, ElementsAre("binmsg", "broker"));
  connection.disconnect();
  connection.connect("127.0.0.1", 8004, QV_API_LEVEL6);
  EXPECT_THAT(script->made, ElementsAre("binmsg", "broker", "binmsg", "broker"));
}

TEST(AutoConnection, a_stopped_wait_reaches_the_caller_as_a_stop_on_either_protocol) {
  struct Case {
    const char* name;
    std::function<void()> binmsgFailure;
    std::function<void()> brokerFailure;
    std::vector<std::string> made;
  };
  const std::vector<Case> cases{
      {"while greeted by the binary-message server", stopped, nullptr, {"binmsg"}},
      {"while the broker connects", refused, stopped, {"binmsg", "broker"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<ConnectScript>();
    script->binmsgFailure = c.binmsgFailure;
    script->brokerFailure = c.brokerFailure;
    AutoConnection connection(std::make_unique<ScriptedFactory>(script));
    EXPECT_THROW(connection.connect("127.0.0.1", 8004, QV_API_LEVEL6), threading::WaitStopped);
    EXPECT_EQ(script->made, c.made);
  }
}

}  // namespace
}  // namespace vornak
