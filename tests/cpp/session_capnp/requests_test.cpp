/*
 * Checks what each client call sends to the kernel and how answers, refusals and lost links come
 * back to the caller. A test usually prepares the kernel with setNode or fault, issues a call on
 * connection_, and then compares the result with the kernel's request log from calls(), the sink
 * and the client's log records. Each test starts on a connected session with an empty request log,
 * so the call counts are exact. Faults stay in force for later requests unless they are cleared or
 * limited, and some tests rely on that.
 */
#include <complex>
#include <string>
#include <vector>

#include "session_capnp/connection_fixture.hpp"
#include "device/common/device_serial.hpp"
#include "foundation/api_error.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;
using logging::Severity;

class Requests : public ConnectionTest {
protected:
  // Connecting here and not in the constructor lets a derived fixture change the kernel's hello in
  // its own constructor, which runs before SetUp. Clearing the log afterwards leaves only the
  // test's own requests to count.
  void SetUp() override {
    connectKernel();
    server_.command({{"cmd", "clear_log"}});
  }
};

TEST_F(Requests, ATypedGetSendsOneDirectGetForExactlyThePath) {
  EXPECT_EQ(value(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  const auto gets = calls("getValue");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("pathExpression").as_string(), "/dev8123/demods/0/enable");
  EXPECT_EQ(gets[0].at("lookupMode").as_string(), "directLookup");

  EXPECT_DOUBLE_EQ(value(connection_->getDoubleData(NodePath("/dev8123/demods/0/rate"))), 1674.0);
  setNode("/dev8123/z", boost::json::object{{"complex", boost::json::array{1.5, -2.0}}});
  EXPECT_EQ(value(connection_->getComplexData(NodePath("/dev8123/z"))),
            std::complex<double>(1.5, -2.0));
  setNode("/dev8123/name", boost::json::object{{"string", "abc"}});
  // A string node is readable as binary data and yields its characters without a terminating zero,
  // so "abc" becomes three bytes.
  EXPECT_EQ(value(connection_->getBinaryData(NodePath("/dev8123/name"))),
            (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(Requests, KernelRefusalsBecomeClientExceptions) {
  struct Case {
    std::uint32_t code;
    std::string kind;
    std::uint32_t expectedCode;
  };
  // Code 0x4003 has an exception class of its own, while the other two share ApiServerException.
  // In each case the kernel's number is passed on unchanged.
  for (const Case& c : {Case{0x4003, "ApiNotFoundException", 0x4003},
                        Case{0x8001, "ApiServerException", 0x8001},
                        Case{0x801f, "ApiServerException", 0x801f}}) {
    SCOPED_TRACE(c.code);
    // Removes the previous case's fault, so this get meets only the one set next.
    server_.command({{"cmd", "clear_faults"}});
    fault({{"method", "getValue"}, {"action", "err"}, {"code", c.code},
           {"message", "/dev8123/demods/0/enable"}});
    const auto failure =
        failureOf(await(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))));
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.code, c.expectedCode);
    EXPECT_THAT(failure.message, HasSubstr("/dev8123/demods/0/enable"));
  }
}

TEST_F(Requests, AnEmptyAnswerIsNonConformantForGetsAndSync) {
  fault({{"method", "getValue"}, {"action", "empty"}});
  const auto get = failureOf(await(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))));
  EXPECT_EQ(get.kind, "ApiInternalException");
  EXPECT_THAT(get.message, HasSubstr("Received non-conformant response from server."));
  // The fault is still active, and sync reads its answer through getValue too, so it fails in the
  // same way as the get above.
  const auto sync = failureOf(await(connection_->sync()));
  EXPECT_EQ(sync.kind, "ApiInternalException");
}

TEST_F(Requests, AnUnknownPathIsNotFound) {
  const auto failure = failureOf(await(connection_->getDoubleData(NodePath("/dev8123/no/such"))));
  EXPECT_EQ(failure.kind, "ApiNotFoundException");
}

TEST_F(Requests, ListingsAndNodeGetsSendOneExpressionWithTheirFlags) {
  setNode("/dev1/a", boost::json::object{{"int64", 1}});
  setNode("/dev1/b", boost::json::object{{"int64", 2}});
  const auto listed = value(
      connection_->listNodes(NodePaths(std::vector<std::string>{"/dev1/a", "/dev1/b"}), 6));
  EXPECT_EQ(listed, (std::vector<std::string>{"/dev1/a", "/dev1/b"}));
  const auto listings = calls("listNodes");
  ASSERT_EQ(listings.size(), 1u);
  // The two paths travel in a single request, joined by a comma.
  EXPECT_EQ(listings[0].at("pathExpression").as_string(), "/dev1/a,/dev1/b");

  const auto json = value(connection_->listNodesJson(NodePaths("/dev1/a"), 0));
  EXPECT_THAT(std::string(json), HasSubstr("/DEV1/A"));

  // The caller's flags are added to a fixed set of bits: 0 is sent as 0x100087, and 8 sets one
  // more bit, giving 0x100087 | 0x8 = 0x10008F.
  for (const auto& [flags, sent] :
       std::vector<std::pair<std::uint32_t, std::int64_t>>{{0, 0x100087}, {8, 0x10008F}}) {
    server_.command({{"cmd", "clear_log"}});
    static_cast<void>(value(connection_->getNodes(NodePaths("/dev8123/demods/0"), flags)));
    const auto gets = calls("getValue");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].at("flags").as_int64(), sent);
    EXPECT_EQ(gets[0].at("lookupMode").as_string(), "withExpansion");
  }
}

TEST_F(Requests, SetsAndTransactionsReachTheKernel) {
  // A synchronous set returns the value as the kernel reports it, here 0, wrapped in an optional.
  EXPECT_EQ(value(connection_->setIntegerData(NodePath("/dev8123/demods/0/enable"), 0,
                                               SetValueMode::synchronous)),
            std::optional<std::int64_t>(0));
  EXPECT_EQ(value(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 0);
  EXPECT_TRUE(value(connection_->hasTransactionSupport()));
  value(connection_->beginTransaction());
  value(connection_->setDoubleData(NodePath("/dev8123/demods/0/rate"), 10.0,
                                   SetValueMode::transactional));
  value(connection_->setDoubleData(NodePath("/dev8123/demods/1/rate"), 20.0,
                                   SetValueMode::transactional));
  value(connection_->endTransaction());
  // One synchronous set and two transactional ones make three requests. The read that follows
  // shows that the transaction's values were applied.
  EXPECT_EQ(calls("setValue").size(), 3u);
  EXPECT_DOUBLE_EQ(value(connection_->getDoubleData(NodePath("/dev8123/demods/1/rate"))), 20.0);
}

TEST_F(Requests, SyncReportsTheKernelsDeviceAndTimeStampEvenWhenAnOutstandingSetFailed) {
  server_.command({{"cmd", "set_sync_timestamp"}, {"timestamp", 987654321}});
  fault({{"method", "setValue"}, {"action", "err"}, {"code", 0x8001}, {"message", "refused"}});
  // The kernel refuses this set, yet the call succeeds: an asynchronous set does not wait for the
  // outcome, and its failure surfaces only in the next sync.
  value(connection_->setIntegerData(NodePath("/dev8123/demods/0/enable"), 5,
                                    SetValueMode::asynchronous));
  // The refused set costs only a debug record. The stamps still arrive, because they come from a
  // separate get of "raw/stats/sync".
  const auto stamps = value(connection_->sync());
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].device, DeviceSerial(8123));
  EXPECT_EQ(stamps[0].timestamp, 987654321u);
  const auto gets = calls("getValue");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("pathExpression").as_string(), "raw/stats/sync");
  EXPECT_EQ(logs_.countContaining("Flushing of outstanding set commands failed: "), 1u);
  for (const auto& r : logs_.all()) {
    if (r.message.find("Flushing of outstanding") != std::string::npos) {
      EXPECT_EQ(r.severity, Severity::debug);
      EXPECT_THAT(r.message, HasSubstr("refused"));
    }
  }
  // Without anything outstanding nothing is logged; echoDevice runs the same synchronisation.
  value(connection_->echoDevice(DeviceSerial(1)));
  // The second getValue is the one made by echoDevice. The flush count stays at 1 because the
  // first sync has already used up the failed set.
  EXPECT_EQ(calls("getValue").size(), 2u);
  EXPECT_EQ(logs_.countContaining("Flushing of outstanding set commands failed: "), 1u);
}

TEST_F(Requests, DisconnectDeviceIgnoresTheSerial) {
  // Serial 1 is not the device this kernel serves, yet the request is sent just as for 8123.
  value(connection_->disconnectDevice(DeviceSerial(1)));
  value(connection_->disconnectDevice(DeviceSerial(8123)));
  EXPECT_EQ(calls("disconnectDevice").size(), 2u);
}

TEST_F(Requests, PollDataOfAWildcardPushesTheGoodEntriesAndReportsTheFirstError) {
  // A third match puts the failing entry in the middle: 0 succeeds, 1 is refused and 2 succeeds.
  // Two received values then prove that the entries after an error are still delivered.
  setNode("/dev8123/demods/2/rate", boost::json::object{{"double", 418.0}});
  fault({{"method", "getValue"}, {"action", "err"}, {"entry", "/dev8123/demods/1/rate"},
         {"code", 0x8001}, {"message", "overloaded"}});
  const auto failure =
      failureOf(await(connection_->getValueAsPollData(NodePath("/dev8123/demods/*/rate"))));
  EXPECT_EQ(failure.kind, "Exception");
  EXPECT_EQ(failure.message, "An error occurred in getValueAsPollData: overloaded");
  ASSERT_EQ(sink_.received.size(), 2u);
  EXPECT_EQ(sink_.received[0].path, "/dev8123/demods/0/rate");
  EXPECT_EQ(sink_.received[1].path, "/dev8123/demods/2/rate");
  EXPECT_EQ(logs_.count(Severity::trace,
                        "Failed to get a value as poll data for path /dev8123/demods/*/rate: "
                        "overloaded"),
            1u);
  // The wildcard is expanded by the kernel, so one request covers all three nodes.
  const auto gets = calls("getValue");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("lookupMode").as_string(), "withExpansion");
}

TEST_F(Requests, PollDataOfAPathThatMatchesNothingIsNotFound) {
  // The same empty answer is a protocol error for a typed get. For poll data it means that the
  // expression matched nothing, so the caller gets a not-found error naming the path.
  fault({{"method", "getValue"}, {"action", "empty"}});
  const auto failure =
      failureOf(await(connection_->getValueAsPollData(NodePath("/dev8123/nothing/*"))));
  EXPECT_EQ(failure.kind, "ApiNotFoundException");
  EXPECT_THAT(failure.message, HasSubstr("Path '/dev8123/nothing/*'."));
  EXPECT_TRUE(sink_.received.empty());
}

TEST_F(Requests, FireAndForgetRequestsReturnFalseAtOnceAndOnlyLogTheirFailures) {
  fault({{"method", "getValue"}, {"action", "err"}, {"code", 0x8001}, {"message", "broken"}});
  auto answer = await(connection_->asyncGetValueAsPollData(NodePath("/dev8123/demods/0/rate"), 7));
  // False is the normal answer and not a sign of failure: it is returned even though the kernel
  // will refuse the request.
  EXPECT_FALSE(answer.unwrap());
  auto subscribed = await(connection_->asyncSubscribe(NodePath("/dev8123/no/such/node"), true, 8));
  EXPECT_FALSE(subscribed.unwrap());
  // The failures come in after both calls have returned, so the loop has to run until both records
  // exist; counting at once could miss them.
  spinUntil([&] {
    return logs_.countContaining("An exception occurred when executing ") >= 2;
  });
  EXPECT_EQ(logs_.countContaining("An exception occurred when executing "
                                  "asyncGetValueAsPollData(/dev8123/demods/0/rate): "),
            1u);
  // A failed asyncSubscribe is logged without its name or path, unlike the poll data request
  // above, so the log does not tell which subscription failed.
  EXPECT_EQ(logs_.countContaining("An exception occurred when executing an unknown task: "), 1u);
  // Both are logged at debug only.
  for (const auto& r : logs_.all()) {
    if (r.message.find("An exception occurred when executing") != std::string::npos) {
      EXPECT_EQ(r.severity, Severity::debug);
    }
  }
}

TEST_F(Requests, AKernelGoneMidCallFailsTheCallWithAConnectionError) {
  // The kernel closes the link on receiving the get, so the call ends with a connection error in
  // place of an answer.
  fault({{"method", "getValue"}, {"action", "close"}});
  const auto failure =
      failureOf(await(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))));
  EXPECT_EQ(failure.kind, "ApiConnectionException");
  EXPECT_EQ(failure.code, 0x800Cu);
  // Still "connected" until disconnected: later requests fail the same way.
  EXPECT_TRUE(connection_->isConnected());
  EXPECT_EQ(failureOf(await(connection_->sync())).kind, "ApiConnectionException");
}

TEST_F(Requests, DisconnectingEndsPendingRequestsWithAConnectionError) {
  fault({{"method", "getValue"}, {"action", "hold"}});
  auto pending = connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"));
  // Waits until the kernel really holds the request; otherwise disconnect could run before it was
  // sent, and the test would not cover a pending call.
  waitHeld("getValue");
  connection_->disconnect();
  // The held call is never answered, so it is the disconnect that completes the promise, with the
  // same text that requests on an unconnected object throw.
  const auto failure = failureOf(await(std::move(pending)));
  EXPECT_EQ(failure.kind, "ApiConnectionException");
  EXPECT_THAT(failure.message, HasSubstr("Not connected to a data server."));
  server_.command({{"cmd", "release"}});
}

class OldKernelRequests : public Requests {
protected:
  // Runs after the base fixture has started the kernel but before SetUp connects, so the handshake
  // already reports schema 1.4.0.
  OldKernelRequests() { server_.command({{"cmd", "hello"}, {"schema", "1.4.0"}}); }
};

TEST_F(OldKernelRequests, AKernelBelowSchema15GetsTheDeprecatedGet) {
  EXPECT_EQ(value(connection_->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  // The request style is chosen from the reported schema: below 1.5 no getValue is sent at all,
  // and the path goes out as an element of a list in the older call.
  EXPECT_EQ(calls("getValue").size(), 0u);
  const auto gets = calls("deprecatedGetValues");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("paths").as_array().at(0).as_string(), "/dev8123/demods/0/enable");
}

}  // namespace
}  // namespace vornak::test
