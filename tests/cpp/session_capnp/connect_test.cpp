/*
 * Checks how a CapnProtoConnection gains and loses its session, and what it answers without asking
 * the kernel. Results are promises: value() takes a successful one, while failureOf(await(...))
 * turns a failed one into a kind, message and code to compare. Calls on an unconnected object are
 * the exception, since they throw before returning a promise. The tests share the fixture's log
 * records, sink and kernel request log, and many of them prove that something did not happen by
 * finding no entry there.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "session_capnp/connection_fixture.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "utils/kj/connect.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;
using logging::Severity;

using Connecting = ConnectionTest;

constexpr const char* notConnected = "Not connected to a data server.";

// The text of what `call` throws as E; fails the test when it throws nothing or else.
template <typename E, typename F>
std::string thrownMessage(F&& call) {
  // An exception of another type is not caught here and leaves the helper, which fails the test as
  // well. When the call returns normally, the failure is recorded and the empty string also fails
  // the caller's substring match.
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing of the expected type was thrown";
  return {};
}

TEST_F(Connecting, ConnectsToAKernelAndLogsTheConnectionAndTheDisconnectionOnce) {
  EXPECT_FALSE(connection_->isConnected());
  connectKernel();
  EXPECT_TRUE(connection_->isConnected());
  EXPECT_EQ(logs_.count(Severity::debug, "Successfully connected to Kernel at " + address()), 1u);
  EXPECT_EQ(value(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);

  connection_->disconnect();
  // The second disconnect, and the destruction further down, must add no log record: the count
  // stays at 1 after both.
  connection_->disconnect();
  EXPECT_FALSE(connection_->isConnected());
  EXPECT_EQ(logs_.count(Severity::debug, "Disconnecting from Kernel at " + address()), 1u);
  connection_.reset();
  EXPECT_EQ(logs_.count(Severity::debug, "Disconnecting from Kernel at " + address()), 1u);
}

TEST_F(Connecting, RequestsOfAnUnconnectedConnectionThrowFromTheCall) {
  connectKernel();
  // Connecting first means the calls below meet an object that has had a session and lost it, not
  // just a freshly built one.
  connection_->disconnect();
  const NodePath path("/dev8123/demods/0/enable");
  // Each throws before any result exists.
  const std::vector<std::pair<std::string, std::function<void()>>> requests{
      {"getIntegerData", [&] { static_cast<void>(connection_->getIntegerData(path)); }},
      {"getDoubleData", [&] { static_cast<void>(connection_->getDoubleData(path)); }},
      {"setIntegerData",
       [&] { static_cast<void>(connection_->setIntegerData(path, 1, SetValueMode::plain)); }},
      {"listNodes", [&] { static_cast<void>(connection_->listNodes(NodePaths(path), 0)); }},
      {"sync", [&] { static_cast<void>(connection_->sync()); }},
      {"echoDevice", [&] { static_cast<void>(connection_->echoDevice(DeviceSerial(8123))); }},
      {"getValueAsPollData", [&] { static_cast<void>(connection_->getValueAsPollData(path)); }},
      {"asyncGetValueAsPollData",
       [&] { static_cast<void>(connection_->asyncGetValueAsPollData(path, 1)); }},
      {"onDisconnect", [&] { static_cast<void>(connection_->onDisconnect()); }},
      {"subscribe", [&] { static_cast<void>(connection_->subscribe(path)); }},
      {"unsubscribe", [&] { static_cast<void>(connection_->unsubscribe(path)); }},
      {"asyncSubscribe", [&] { static_cast<void>(connection_->asyncSubscribe(path, true, 1)); }},
  };
  for (const auto& [name, call] : requests) {
    SCOPED_TRACE(name);
    // The calls are not awaited, so an error delivered only through the returned promise would go
    // unnoticed by the catch and be reported as nothing thrown.
    EXPECT_THAT(thrownMessage<ApiConnectionException>(call), HasSubstr(notConnected));
  }
  EXPECT_TRUE(server_.log().empty());  // nothing reached the kernel
}

TEST_F(Connecting, TheApiLevelPlaysNoPart) {
  for (const auto level : {QV_API_LEVEL0, QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL5,
                           QV_API_LEVEL6}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Holds before the first connect as well as after each disconnect, so the reported level is a
    // constant of the connection and not something taken from the connect argument.
    EXPECT_EQ(connection_->connectionApiLevel(), QV_API_LEVEL6);
    value(connection_->connect("127.0.0.1", server_.port(), level));
    EXPECT_TRUE(connection_->isConnected());
    EXPECT_EQ(connection_->connectionApiLevel(), QV_API_LEVEL6);
    // Brings the object back to the unconnected state, so the next level starts with a connect and
    // not with a reconnect.
    connection_->disconnect();
  }
}

TEST_F(Connecting, AHelloOfAnotherKindFailsTheConnectAndSetsNothingUp) {
  // The hello is read during the handshake, so its kind has to be changed before connect is
  // called.
  server_.command({{"cmd", "hello"}, {"kind", "orchestrator"}});
  const auto failure = failureOf(await(connection_->connect("127.0.0.1", server_.port(), QV_API_LEVEL6)));
  EXPECT_NE(failure.kind, "none");
  EXPECT_FALSE(connection_->isConnected());
  EXPECT_EQ(logs_.countContaining("Successfully connected"), 0u);
  // The throw comes from the call itself, as for an object that was never connected, which shows
  // that the failed attempt left no half-built session.
  EXPECT_THROW(static_cast<void>(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))),
               ApiConnectionException);
}

TEST_F(Connecting, ARefusedPortIsTheConnectionsOwnErrorAndSetsNothingUp) {
  const auto port = unusedPort();
  const auto failure = failureOf(await(connection_->connect("127.0.0.1", port, QV_API_LEVEL6)));
  EXPECT_EQ(failure.message,
            "Connection failed due to inaccessible port " + std::to_string(port) +
                " on host '127.0.0.1'.");
  EXPECT_FALSE(connection_->isConnected());
}

TEST_F(Connecting, ReconnectingReplacesTheSessionAndLogsTheOldDisconnectAfterTheNewConnect) {
  connectKernel();
  // There is no disconnect in between, so this connect has to replace a live session by itself.
  connectKernel();
  const auto records = logs_.all();
  std::vector<std::string> lines;
  for (const auto& r : records) {
    // This fragment occurs in both the connect and the disconnect message, so the filter keeps
    // their relative order and drops unrelated records. The expected order is connect, connect,
    // disconnect: the old session is given up only once the new one stands.
    if (r.message.find("Kernel at") != std::string::npos) {
      lines.push_back(r.message);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Successfully connected to Kernel at " + address(),
                                             "Successfully connected to Kernel at " + address(),
                                             "Disconnecting from Kernel at " + address()}));
  EXPECT_EQ(value(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
}

TEST_F(Connecting, AConnectionOnAnUpgradedStreamIsReadyAtOnceAndLogsNothing) {
  auto stream = value(kj_asio::connect(loop_.context->network(), "127.0.0.1", server_.port()));
  // The handshake is done by hand here because this constructor takes a stream that is already
  // past the hello, together with the version the kernel reported.
  auto kernel = value(PreCapnpHandshake::doClientSideHandshake(
      kj::mv(stream), PreCapnpHandshake::ServerType::kernel));
  {
    // The inner scope ends the connection's life before the logs are counted, so the count covers
    // construction, disconnect and destruction.
    CapnProtoConnection upgraded(loop_.context->network(), loop_.context->timer(), sink_,
                                 kj::mv(kernel.stream), kernel.serverVersion);
    EXPECT_TRUE(upgraded.isConnected());
    EXPECT_EQ(value(upgraded.getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
    upgraded.disconnect();
  }
  EXPECT_EQ(logs_.countContaining("Kernel at"), 0u);
}

TEST_F(Connecting, ACloneIsUnconnectedAndDeliversIntoTheSameSink) {
  connectKernel();
  auto clone = connection_->clone();
  EXPECT_FALSE(clone->isConnected());
  value(clone->connect("127.0.0.1", server_.port(), QV_API_LEVEL6));
  value(clone->subscribe(NodePath("/dev8123/demods/0/sample")));
  // Both connections are live, but only the clone has subscribed, so the single value in the
  // shared sink must have come through it. The batch list {{7}} is one batch with one integer,
  // which the sink stores as the text "7".
  stream("/dev8123/demods/0/sample", int64Batches({{7}}));
  ASSERT_EQ(sink_.received.size(), 1u);
  EXPECT_EQ(sink_.received[0].value, "7");
}

TEST_F(Connecting, OnDisconnectCompletesWhenTheKernelDropsTheLinkWhileTheObjectStaysConnected) {
  connectKernel();
  // Taken while the link is still up, because onDisconnect throws on an unconnected object.
  auto ended = connection_->onDisconnect();
  server_.command({{"cmd", "close_connections"}});
  EXPECT_FALSE(await(std::move(ended)).hasException());
  // isConnected tells whether the object holds a session, not whether the link works. A lost link
  // therefore shows up only when a request fails, as the next one does.
  EXPECT_TRUE(connection_->isConnected());
  const auto failure = failureOf(await(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))));
  EXPECT_EQ(failure.kind, "ApiConnectionException");
}

TEST_F(Connecting, AnswersGivenWithoutTheKernel) {
  connectKernel();
  // Clears what connecting may have left in the request log, so the final size of 0 speaks only
  // for the calls in this test.
  server_.command({{"cmd", "clear_log"}});
  EXPECT_FALSE(value(connection_->isKt5Server()));
  EXPECT_TRUE(connection_->hasNewGetSupport());
  EXPECT_FALSE(connection_->isServerRevisionAvailable());
  EXPECT_FALSE(connection_->needsDirectPolling());
  // Two rounds show that the notice is logged on every call and not just the first time, hence the
  // expected counts of 2.
  for (int i = 0; i < 2; ++i) {
    value(connection_->setCancelCallback({}));
    value(connection_->setProgressCallback({}));
  }
  EXPECT_EQ(logs_.count(Severity::info,
                        "Cancellation of vector-data transfers with the TQM is not supported."),
            2u);
  EXPECT_EQ(logs_.count(Severity::info,
                        "The progress of vector-data transfers with the TQM is not available."),
            2u);
  value(connection_->updateDevices());
  EXPECT_EQ(logs_.count(Severity::debug, "UpdateDevices does nothing on non-KT5 devices"), 1u);
  value(connection_->connectDevice(DeviceSerial(8123), DeviceInterface{}, "x"));
  EXPECT_EQ(server_.log().size(), 0u);
}

TEST_F(Connecting, PollIsRefusedAndLeavesTheEventUntouched) {
  connectKernel();
  auto event = makeEventForTest();
  // Fills 1024 bytes with a known pattern, so a write of any other value into them, a zeroed
  // header included, is found by the all_of check at the end.
  std::memset(event.get(), 0x5a, 1024);
  auto failure = failureOf(await(connection_->poll(*event, std::chrono::milliseconds(1000))));
  EXPECT_EQ(failure.kind, "Exception");
  EXPECT_EQ(failure.message, "Cannot call 'poll' directly on a capnp connection.");
  EXPECT_EQ(failure.code, 0x8000u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(event.get());
  EXPECT_TRUE(std::all_of(bytes, bytes + 1024, [](unsigned char b) { return b == 0x5a; }));
}

TEST_F(Connecting, GetSampleIsRefusedWithOrWithoutADevice) {
  // Connected or not, nothing is sent.
  for (bool connected : {false, true}) {
    // The first pass runs unconnected. Unlike the requests that throw there, getSample returns a
    // promise that fails with the same text in both passes.
    if (connected) {
      connectKernel();
    }
    // The message depends on the path alone: the first element "dev1234" is named in upper case as
    // DEV1234, although this kernel was only given nodes of dev8123. A path that starts with "qv"
    // names no device and gets the shorter message below.
    auto device = failureOf(await(connection_->getSample(NodePath("/dev1234/demods/0/sample"),
                                                         nullptr, 0, 0)));
    EXPECT_EQ(device.message,
              "Device DEV1234 does not support the 'getSample' function. To obtain samples, it is "
              "recommended to subscribe to the path '/dev1234/demods/0/sample' and then call "
              "'poll'.");
    auto server = failureOf(await(connection_->getSample(NodePath("/qv/about/version"), nullptr,
                                                         0, 0)));
    EXPECT_EQ(server.message, "Function 'getSample' cannot be called with path /qv/about/version");
    EXPECT_EQ(server.code, 0x8000u);
  }
  EXPECT_EQ(server_.log().size(), 0u);
}

}  // namespace
}  // namespace vornak::test
