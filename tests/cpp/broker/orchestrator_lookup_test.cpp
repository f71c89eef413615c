/*
 * Drives kernel lookups against a scriptable orchestrator and checks the parameters that reach it,
 * the connection that comes back and the exception each bad answer turns into. A test sets up the
 * answer or fault first, starts the lookup from one provider, and then reads the recorded calls. A
 * lookup's result is pending until it is unwrapped, by value() when it should succeed or by
 * await() and failureOf() when it should fail.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_fixture.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/broker/client/capnp_connections_provider.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "utils/kj/connect.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using logging::Severity;

TEST_F(OrchestratorLookup, ADeviceLookupSendsItsSettingsAndConnectsToTheNamedKernel) {
  auto lookup = provider();
  auto kernel = value(lookup->newConnectionFor(deviceLookup(8123)));
  EXPECT_EQ(kernel.uid, uidOf(0x10));
  // ASSERT and not EXPECT, because the connection is dereferenced next.
  ASSERT_NE(kernel.connection, nullptr);
  // Not remote: reached at the host the orchestrator was reached at, whatever it names.
  EXPECT_EQ(value(kernel.connection->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);

  const auto calls = orchestratorCalls("getKernelInfo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("deviceId").as_string(), "DEV8123");
  EXPECT_EQ(calls[0].at("interface").as_string(), "unknown");
  // A lookup that names no interface still sends the field, as "unknown", and autolaunch stays
  // disabled unless the caller asks for it.
  EXPECT_EQ(calls[0].at("disableKernelAutoLaunch").as_bool(), true);
  EXPECT_EQ(calls[0].at("apiLevel").as_int64(), 6);
  EXPECT_TRUE(orchestratorCalls("getSelfKernelInfo").empty());
}

TEST_F(OrchestratorLookup, AnInterfaceAndAutolaunchTravelAsGiven) {
  auto lookup = provider();
  static_cast<void>(value(lookup->newConnectionFor(deviceLookup(8124, DeviceInterface::USB, true))));
  const auto calls = orchestratorCalls("getKernelInfo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at("interface").as_string(), "usb");
  // The flag is inverted on the wire: the true passed to deviceLookup arrives as false here.
  EXPECT_EQ(calls[0].at("disableKernelAutoLaunch").as_bool(), false);
}

TEST_F(OrchestratorLookup, TheServersOwnKernelIsAskedForWithoutParameters) {
  auto lookup = provider();
  auto kernel = value(lookup->newConnectionFor(DestinationParams::qvConnection(QV_API_LEVEL6)));
  // The uid tells which kernel answered: 0x30 here, against 0x10 for the lookup of device 8123.
  EXPECT_EQ(kernel.uid, uidOf(0x30));
  EXPECT_EQ(orchestratorCalls("getSelfKernelInfo").size(), 1u);
  EXPECT_TRUE(orchestratorCalls("getKernelInfo").empty());
}

TEST_F(OrchestratorLookup, ARemoteKernelIsReachedAtItsOwnHost) {
  // The final true marks the kernel as remote. Names under .invalid are reserved and never
  // resolve, so a failure that mentions this host shows that the descriptor's own host was tried.
  answerWith({{"descriptor", descriptorOf(server_, uidOf(0x10), "no-such-host.invalid", true)}},
             "DEV8123");
  auto lookup = provider();
  const auto failure = failureOf(await(lookup->newConnectionFor(deviceLookup(8123))));
  EXPECT_THAT(failure.message, HasSubstr("no-such-host.invalid"));
}

TEST_F(OrchestratorLookup, RefusalsBecomeServerExceptionsWithMappedCodes) {
  struct Case {
    int code;
    std::uint32_t result;
  };
  auto lookup = provider();
  // Codes 2 and 4 share 0x8014 and 10 has its own result, while 42 and 0 both end at the general
  // 0x8000. An error object with code 0 is therefore still a refusal.
  for (const Case& c : {Case{2, 0x8014}, Case{4, 0x8014}, Case{10, 0x801C}, Case{42, 0x8000},
                        Case{0, 0x8000}}) {
    SCOPED_TRACE(c.code);
    answerWith({{"error", {{"code", c.code}, {"message", "the orchestrator says no"}}}},
               "DEV8123");
    const auto failure = failureOf(await(lookup->newConnectionFor(deviceLookup(8123))));
    EXPECT_EQ(failure.kind, "ApiServerException");
    EXPECT_EQ(failure.code, c.result);
    EXPECT_THAT(failure.message, HasSubstr("the orchestrator says no"));
  }
}

TEST_F(OrchestratorLookup, MalformedAnswersAreInternalFailures) {
  auto lookup = provider();
  orchestrator_.command({{"cmd", "fault"}, {"method", "getSelfKernelInfo"}, {"action", "null"},
                         {"times", 1}});
  const auto empty =
      failureOf(await(lookup->newConnectionFor(DestinationParams::qvConnection(QV_API_LEVEL6))));
  EXPECT_EQ(empty.kind, "ApiInternalException");
  EXPECT_THAT(empty.message, HasSubstr("Received non-conformant response from orchestrator."));
  EXPECT_EQ(logs_.count(Severity::debug,
                        "Orchestrator returned an empty response, which is not allowed"),
            1u);

  auto shortUid = descriptorOf(server_, uidOf(0x10));
  // Keeps 30 hex digits, or 15 bytes, and leaves the other fields valid, so that only the uid can
  // cause the failure.
  shortUid["uid"] = hexOf(uidOf(0x10)).substr(0, 30);
  answerWith({{"descriptor", shortUid}}, "DEV8123");
  const auto uid = failureOf(await(lookup->newConnectionFor(deviceLookup(8123))));
  EXPECT_EQ(uid.kind, "ApiInternalException");
  EXPECT_THAT(uid.message, HasSubstr("Failed to parse message from the server. "));

  auto newer = descriptorOf(server_, uidOf(0x10));
  newer["protocol"] = 7;
  answerWith({{"descriptor", newer}}, "DEV8123");
  const auto protocol = failureOf(await(lookup->newConnectionFor(deviceLookup(8123))));
  EXPECT_EQ(protocol.kind, "ApiInternalException");
  EXPECT_THAT(protocol.message, HasSubstr("Unknown client wire protocol"));
}

TEST_F(OrchestratorLookup, AClosedLinkFailsPendingAndLaterLookups) {
  auto lookup = provider();
  orchestrator_.command({{"cmd", "fault"}, {"method", "getKernelInfo"}, {"action", "hold"}});
  auto pending = lookup->newConnectionFor(deviceLookup(8123));
  // The request must have reached the orchestrator before the connections are closed; otherwise
  // the close could come first and no lookup would be pending.
  waitHeldBy(orchestrator_, "getKernelInfo");
  orchestrator_.command({{"cmd", "close_connections"}});
  EXPECT_EQ(failureOf(await(std::move(pending))).kind, "ApiConnectionException");
  // Asks for getSelfKernelInfo, which is not held, so this failure comes from the closed link and
  // not from the hold.
  const auto later =
      failureOf(await(lookup->newConnectionFor(DestinationParams::qvConnection(QV_API_LEVEL6))));
  EXPECT_EQ(later.kind, "ApiConnectionException");
  EXPECT_EQ(later.code, 0x800Cu);
  orchestrator_.command({{"cmd", "release"}});
}

}  // namespace
}  // namespace vornak::test
