#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_capnp_basic/kernel_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;

struct RecordingSink final : Sink<vornak_capnp::AnnotatedValue::Reader> {
  std::vector<std::int64_t> values;
  std::vector<std::string> paths;
  void push(vornak_capnp::AnnotatedValue::Reader value) override {
    values.push_back(value.getValue().getInt64());
    paths.emplace_back(value.getMetadata().getPath().cStr());
  }
};

boost::json::array batches(std::initializer_list<std::initializer_list<std::int64_t>> values) {
  boost::json::array all;
  for (const auto& batch : values) {
    boost::json::array one;
    for (auto v : batch) {
      one.push_back(boost::json::object({{"int64", v}}));
    }
    all.push_back(one);
  }
  return all;
}

using Subscriptions = KernelTest;

TEST_F(Subscriptions, StreamedBatchesReachTheSinkInOrderUntilTheLifetimeGoes) {
  auto link = connect();
  RecordingSink sink;
  auto lifetime =
      std::make_optional(value(link.connection->subscribe("/dev1/s", sink)));
  const auto call = calls("subscribe").at(0);
  EXPECT_EQ(call.at("path").as_string(), "/dev1/s");
  EXPECT_EQ(call.at("subscriberId").as_string().size(), 32u);
  auto streamed = commandWhileRunning(
      {{"cmd", "stream"}, {"path", "/dev1/s"}, {"batches", batches({{1, 2}, {3}, {4, 5, 6}})}});
  for (const auto& outcome : streamed.at("results").as_array()) {
    EXPECT_EQ(outcome, boost::json::object({{"ok", true}}));
  }
  EXPECT_EQ(sink.values, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sink.paths.front(), "/dev1/s");

  lifetime.reset();
  spin();
  auto after = commandWhileRunning(
      {{"cmd", "stream"}, {"path", "/dev1/s"}, {"batches", batches({{7}})}});
  const auto& error = after.at("results").as_array().at(0).at("error");
  EXPECT_EQ(error.at("type").as_string(), "DISCONNECTED");
  EXPECT_THAT(std::string(error.at("description").as_string()),
              HasSubstr("Client requested to unsubscribe from the node of this subscription"));
  EXPECT_EQ(sink.values.size(), 6u);
}

TEST_F(Subscriptions, ARefusedSubscriptionReturnsTheErrorAndDetachesItsReceiver) {
  auto link = connect();
  fault({{"method", "subscribe"}, {"action", "err"}, {"code", 0x8001},
         {"message", "no streaming here"}});
  RecordingSink sink;
  const auto refused = failureOf(await(link.connection->subscribe("/dev1/s", sink)));
  EXPECT_EQ(refused.kind, "ApiServerException");
  EXPECT_EQ(refused.code, 0x8001u);
  EXPECT_THAT(refused.message, HasSubstr("no streaming here"));
  spin();
  auto after = commandWhileRunning(
      {{"cmd", "stream"}, {"path", "/dev1/s"}, {"batches", batches({{1}})}});
  const auto& error = after.at("results").as_array().at(0).at("error");
  EXPECT_EQ(error.at("type").as_string(), "DISCONNECTED");
  EXPECT_THAT(std::string(error.at("description").as_string()),
              HasSubstr("Client requested to unsubscribe from the node of this subscription"));
  EXPECT_TRUE(sink.values.empty());
}

TEST_F(Subscriptions, SimpleSubscribeDrawsAFreshSubscriberIdEachTime) {
  auto link = connect();
  RecordingSink sink;
  auto session = link.rpc->getMain().castAs<vornak_capnp::Session>();
  for (int i = 0; i < 2; ++i) {
    vornak_capnp::StreamingHandle::Client handle(
        kj::heap<SubscriptionServer>("/dev1/s", sink, ledger(), kj::Promise<void>(kj::NEVER_DONE)));
    vornak_capnp::simpleSubscribe(session, "/dev1/s", kj::mv(handle)).wait(loop_.waitScope);
  }
  const auto subscribes = calls("subscribe");
  ASSERT_EQ(subscribes.size(), 2u);
  EXPECT_NE(subscribes[0].at("subscriberId"), subscribes[1].at("subscriberId"));

  fault({{"method", "subscribe"}, {"action", "err"}, {"code", 0x8001}, {"message", "nope"}});
  vornak_capnp::StreamingHandle::Client handle(
      kj::heap<SubscriptionServer>("/dev1/s", sink, ledger(), kj::Promise<void>(kj::NEVER_DONE)));
  EXPECT_EQ(testing::breakOf(vornak_capnp::simpleSubscribe(session, "/dev1/s", kj::mv(handle)),
                             loop_.waitScope),
            "Failed to subscribe to /dev1/s: nope");
}

TEST_F(Subscriptions, UnsubscribeNamesTheClientAndItsPaths) {
  auto link = connect();
  RecordingSink sink;
  auto lifetime = value(link.connection->subscribe("/dev1/s", sink));
  value(link.connection->unsubscribe({"/dev1/s", "/dev1/t"}));
  value(link.connection->unsubscribe({}));
  const auto unsubscribes = calls("unsubscribe");
  ASSERT_EQ(unsubscribes.size(), 2u);
  EXPECT_EQ(unsubscribes[0].at("subscriberId"), calls("subscribe").at(0).at("subscriberId"));
  EXPECT_EQ(unsubscribes[0].at("paths"), boost::json::array({"/dev1/s", "/dev1/t"}));
  EXPECT_EQ(unsubscribes[1].at("paths"), boost::json::array());
  EXPECT_TRUE(server_.command({{"cmd", "subscriptions"}}).at("subscriptions").as_array().empty());

  fault({{"method", "unsubscribe"}, {"action", "raise"}, {"message", "kaput"}});
  const auto failed = failureOf(await(link.connection->unsubscribe({"/dev1/s"})));
  EXPECT_EQ(failed.kind, "ApiConnectionException");
  EXPECT_THAT(failed.message, HasSubstr("kaput"));
}

TEST_F(Subscriptions, DisconnectingADeviceSucceedsAlsoWhenTheConnectionDrops) {
  auto link = connect();
  EXPECT_EQ(failureOf(await(link.connection->disconnectDevice())).kind, "none");
  fault({{"method", "disconnectDevice"}, {"action", "close"}});
  EXPECT_EQ(failureOf(await(link.connection->disconnectDevice())).kind, "none");
}

TEST_F(Subscriptions, AFailedDisconnectOtherwiseIsAConnectionFailure) {
  auto link = connect();
  fault({{"method", "disconnectDevice"}, {"action", "raise"}, {"message", "device busy"}});
  const auto failed = failureOf(await(link.connection->disconnectDevice()));
  EXPECT_EQ(failed.kind, "ApiConnectionException");
  EXPECT_THAT(failed.message, HasSubstr("device busy"));
}

}  // namespace
}  // namespace vornak::test
