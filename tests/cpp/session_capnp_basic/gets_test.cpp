/*
 * Checks reads, listings and their lazily filled events against the test kernel, through the
 * values the client returns and the calls the kernel logged. The schema version announced in the
 * kernel's hello decides between the getValue request and the deprecated one. Events from getNodes
 * own what they need: populate() turns an entry into one or more event blocks, raises an entry's
 * error only then, and works after the connection has gone or on another thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "session_capnp_basic/kernel_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;

// The 16 client bytes as the kernel logged them (hex).
std::vector<unsigned> clientBytes(const boost::json::object& call) {
  const std::string hex(call.at("client").as_string());
  std::vector<unsigned> bytes;
  // Takes two hex digits at a time, so "4f" becomes 79.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void expectVersion4Client(const boost::json::object& call) {
  const auto bytes = clientBytes(call);
  ASSERT_EQ(bytes.size(), 16u);
  // The marks of a random (version 4) UUID: the high half of byte 6 is 4 and the top two bits of
  // byte 8 are binary 10. For example, 0x4f >> 4 is 4 and 0xa3 >> 6 is 2.
  EXPECT_EQ(bytes[6] >> 4, 4u);
  EXPECT_EQ(bytes[8] >> 6, 2u);
}

using Gets = KernelTest;

TEST_F(Gets, OneGetIsOneRequestChosenByTheKernelVersion) {
  setNode("/dev1/x", {{"int64", 42}});
  struct Case {
    std::string announced;
    std::optional<VersionTriple> version;
    bool current;
  };
  // The second case passes a version of its own and still expects the current request, so the
  // announced schema is what counts. 1.4.9 lies just below 1.5.0 and gets the deprecated request.
  const Case cases[] = {{"1.5.0", std::nullopt, true},
                        {"1.5.0", VersionTriple(2, 0, 0), true},
                        {"1.4.9", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    server_.command({{"cmd", "clear_log"}});
    // Has to come before connect(), where the client learns the version.
    server_.command({{"cmd", "hello"}, {"schema", c.announced}});
    auto link = connect(c.version);
    auto answer = value(link.connection->get("/dev1/x"));
    EXPECT_EQ(CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(answer).value, 42);
    const auto log = server_.log();
    ASSERT_EQ(log.size(), 1u);
    const auto& call = log[0].as_object();
    if (c.current) {
      EXPECT_EQ(call.at("method").as_string(), "getValue");
      EXPECT_EQ(call.at("lookupMode").as_string(), "directLookup");
      EXPECT_EQ(call.at("flags").as_int64(), 0);
      EXPECT_EQ(call.at("pathExpression").as_string(), "/dev1/x");
      expectVersion4Client(call);
    } else {
      EXPECT_EQ(call.at("method").as_string(), "deprecatedGetValues");
      EXPECT_EQ(call.at("paths"), boost::json::array({"/dev1/x"}));
    }
  }
}

TEST_F(Gets, OneConnectionSendsOneClientIdAndTwoConnectionsTwo) {
  setNode("/dev1/x", {{"int64", 1}});
  auto first = connect();
  auto second = connect();
  value(first.connection->get("/dev1/x"));
  value(first.connection->listNodes("/dev1/*", 0));
  value(first.connection->setIntegerData("/dev1/x", 5, SetValueMode::plain));
  value(second.connection->get("/dev1/x"));
  const auto log = server_.log();
  // Three calls of different kinds from the first connection and one from the second, so indexes 0
  // to 2 must share an id and 3 must differ.
  ASSERT_EQ(log.size(), 4u);
  std::vector<std::string> clients;
  for (const auto& call : log) {
    clients.emplace_back(call.as_object().at("client").as_string());
  }
  EXPECT_EQ(clients[0], clients[1]);
  EXPECT_EQ(clients[0], clients[2]);
  EXPECT_NE(clients[0], clients[3]);
  expectVersion4Client(log[3].as_object());
}

TEST_F(Gets, GetNodesExpandsOnTheKernelOrListsFirstOnOldKernels) {
  setNode("/dev1/a/x", {{"int64", 1}});
  setNode("/dev1/a/y", {{"double", 2.5}});
  for (const std::string announced : {"1.5.0", "1.4.9"}) {
    SCOPED_TRACE(announced);
    server_.command({{"cmd", "clear_log"}});
    server_.command({{"cmd", "hello"}, {"schema", announced}});
    auto link = connect();
    auto events = value(link.connection->getNodes("/dev1/a/*", 0));
    ASSERT_EQ(events.size(), 2u);
    auto event = makeEventForTest();
    events[0]->populate(*event);
    // Events carry the path in upper case, although the node was set and requested in lower case.
    EXPECT_STREQ(event->path, "/DEV1/A/X");
    events[1]->populate(*event);
    EXPECT_STREQ(event->path, "/DEV1/A/Y");
    const auto log = server_.log();
    if (announced == "1.5.0") {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].at("method").as_string(), "getValue");
      EXPECT_EQ(log[0].at("lookupMode").as_string(), "withExpansion");
      EXPECT_EQ(log[0].at("flags").as_int64(), 0);
    } else {
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0].at("method").as_string(), "listNodes");
      // The caller passed 0, so the 6 is the client's own choice for the listing that replaces the
      // kernel's expansion.
      EXPECT_EQ(log[0].at("flags").as_int64(), 6);
      EXPECT_EQ(log[1].at("method").as_string(), "deprecatedGetValues");
      EXPECT_EQ(log[1].at("paths"), boost::json::array({"/dev1/a/x", "/dev1/a/y"}));
    }
  }
}

TEST_F(Gets, ALargeVectorFillsSeveralEvents) {
  setNode("/dev1/wave", {{"vectorData",
                          {{"valueType", 67}, {"vectorElementType", 5}, {"fill", 10000000}}}});
  auto link = connect();
  auto events = value(link.connection->getNodes("/dev1/wave", 0));
  // One node gives one lazy event, however many blocks it later fills.
  ASSERT_EQ(events.size(), 1u);
  auto event = makeEventForTest();
  std::vector<std::uint64_t> blockBytes;
  EXPECT_TRUE(events[0]->hasMoreData());
  // The limit of 5 ends the loop even if hasMoreData() never turns false.
  while (events[0]->hasMoreData() && blockBytes.size() < 5) {
    events[0]->populate(*event);
    QVVectorData header;
    std::memcpy(&header, event->data, sizeof header);
    blockBytes.push_back(header.blockelements * 8u);
  }
  // The blocks add up to the whole vector: 4194008 + 4194008 + 1611984 = 10000000 bytes, with only
  // the last one shorter.
  EXPECT_EQ(blockBytes, (std::vector<std::uint64_t>{4194008, 4194008, 1611984}));
  EXPECT_FALSE(events[0]->hasMoreData());
}

TEST_F(Gets, AnErrorEntryRaisesOnEveryPopulate) {
  setNode("/dev1/x", {{"int64", 1}});
  fault({{"method", "getValue"}, {"action", "err"}, {"code", 0x8001}, {"message", "busy"}});
  auto link = connect();
  auto events = value(link.connection->getNodes("/dev1/x", 0));
  // getNodes itself succeeds; the kernel's error sits in the entry and surfaces when that is
  // populated.
  ASSERT_EQ(events.size(), 1u);
  auto event = makeEventForTest();
  // The second round shows that raising does not use the entry up. As hasMoreData() stays true, a
  // caller that loops on it has to stop at the exception.
  for (int i = 0; i < 2; ++i) {
    try {
      events[0]->populate(*event);
      ADD_FAILURE() << "populate did not raise";
    } catch (const ApiServerException& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x8001u);
      EXPECT_THAT(e.what(), HasSubstr("busy"));
    }
    EXPECT_TRUE(events[0]->hasMoreData());
  }
}

TEST_F(Gets, EventsOutliveTheirConnectionAndMayBeReadAndDroppedOnAnotherThread) {
  setNode("/dev1/a/x", {{"int64", 7}});
  setNode("/dev1/a/y", {{"string", "text"}});
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  {
    auto link = connect();
    // The link ends with this block, so the events must keep the answer they read from alive by
    // themselves.
    events = value(link.connection->getNodes("/dev1/a/*", 0));
  }
  spin();
  ASSERT_EQ(events.size(), 2u);
  std::int64_t read = 0;
  std::thread reader([&] {
    auto event = makeEventForTest();
    events[0]->populate(*event);
    // The integer lies 8 bytes into the event's data.
    std::memcpy(&read, event->data + 8, sizeof read);
    events[1]->populate(*event);
    events.clear();
  });
  reader.join();
  // Lets the loop take back what the reader thread dropped, after join() has made sure that the
  // thread is done.
  spin();
  EXPECT_EQ(read, 7);
}

TEST_F(Gets, AnEventDroppedOnAnotherThreadReturnsItsAnswerToTheLoop) {
  setNode("/dev1/x", {{"int64", 3}});
  auto link = connect();
  auto events = value(link.connection->getNodes("/dev1/x", 0));
  std::thread dropper([&] { events.clear(); });
  dropper.join();
  spin();
  // The connection still works after the loop released the answer.
  auto again = value(link.connection->get("/dev1/x"));
  EXPECT_EQ(CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(again).value, 3);
}

TEST_F(Gets, TheSyncNodeAnswersWithTheDevicesPathAndItsClock) {
  setNode("/dev1234/x", {{"int64", 1}});
  server_.command({{"cmd", "set_sync_timestamp"}, {"timestamp", 123456789}});
  auto link = connect();
  const auto answer = value(link.connection->get("/dev1234/raw/stats/sync"));
  const auto sync = CapnpApiDeserializer::parseResponse<SyncTimestamp>(answer);
  // The device comes from the first part of the requested path, the timestamp from the kernel.
  EXPECT_EQ(sync.device, DeviceSerial("dev1234"));
  EXPECT_EQ(sync.timestamp, 123456789u);
}

TEST_F(Gets, ListingsPassTheFlagsUnchanged) {
  setNode("/dev1/a/x", {{"int64", 1}});
  setNode("/dev1/a/y", {{"int64", 2}});
  auto link = connect();
  const auto paths = value(link.connection->listNodes("/dev1/a", 7));
  // A path without a wildcard lists the leaves below it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev1/a/x", "/dev1/a/y"}));
  const auto json = value(link.connection->listNodesJson("/dev1/a/*", 0x100000));
  EXPECT_THAT(json.str(), HasSubstr("/dev1/a/x"));
  const auto log = server_.log();
  EXPECT_EQ(log[0].at("flags").as_int64(), 7);
  EXPECT_EQ(log[1].at("flags").as_int64(), 0x100000);
}

TEST_F(Gets, ConnectionFailuresAndMalformedAnswers) {
  setNode("/dev1/x", {{"int64", 1}});
  auto link = connect();
  // Used once, so that each of the following faults meets a fresh request on the same connection.
  fault({{"method", "getValue"}, {"action", "null"}, {"times", 1}});
  auto empty = failureOf(await(link.connection->get("/dev1/x")));
  EXPECT_EQ(empty.kind, "ApiInternalException");
  EXPECT_THAT(empty.message, HasSubstr("Received non-conformant response from server."));
  fault({{"method", "getValue"}, {"action", "raise"}, {"message", "kaput"}, {"times", 1}});
  auto raised = failureOf(await(link.connection->get("/dev1/x")));
  EXPECT_EQ(raised.kind, "ApiConnectionException");
  EXPECT_THAT(raised.message, HasSubstr("kaput"));
  // Comes last because it closes the connection that the earlier steps share.
  fault({{"method", "getValue"}, {"action", "close"}});
  auto closed = failureOf(await(link.connection->get("/dev1/x")));
  EXPECT_EQ(closed.kind, "ApiConnectionException");
  EXPECT_EQ(closed.code, 0x800Cu);
}

}  // namespace
}  // namespace vornak::test
