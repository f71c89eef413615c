#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <kj/async.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/client-async/async_connection_adapter.hpp"
#include "kj/kj_test_support.hpp"
#include "binmsg/binmsg_fixture.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* samplePath = "/dev1234/demods/0/sample";

// A binary-message connection to the emulator behind the adapter, on the test thread's loop.
struct FiberAdapterTest : ::testing::Test {
  testing::LocalLoop loop;
  kj::Timer& timer = loop.context->timer();
  test::EmulatorProcess emulator;
  AsyncConnectionAdapter adapter{AsyncConnectionAdapter::Executor(),
                                 std::make_unique<BinmsgConnection>(test::shortTimeouts())};

  ~FiberAdapterTest() noexcept override {}

  void SetUp() override {
    testing::await(adapter.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6), loop.waitScope)
        .unwrap();
    emulator.command({{"cmd", "set_node"},
                      {"path", "/DEV1234/Demods/0/Sample"},
                      {"value_type", 3},
                      {"value", boost::json::array{0.5, 0.25, 1e6, 0.0, 1, 0, 0.0, 0.0}}});
  }

  std::size_t subscriptions() {
    return emulator.command({{"cmd", "subscriptions"}}).at("subscriptions").as_array().size();
  }

  void stream(int count) {
    emulator.command({{"cmd", "stream"},
                      {"path", "/DEV1234/Demods/0/Sample"},
                      {"count", count},
                      {"timestamp", 100},
                      {"timestamp_step", 8}});
  }
};

TEST_F(FiberAdapterTest, AtOnceOperationHasRunWhenItReturns) {
  // The result is dropped unread: the request has reached the server all the same.
  static_cast<void>(adapter.subscribe(NodePath(samplePath)));
  EXPECT_EQ(subscriptions(), 1u);
  auto failed = testing::await(adapter.getDoubleData(NodePath("/dev1234/no/such/node")),
                               loop.waitScope);
  EXPECT_TRUE(failed.hasException());
}

TEST_F(FiberAdapterTest, PollLeavesTheLoopFreeAndDeliversTheStreamedValue) {
  testing::await(adapter.subscribe(NodePath(samplePath)), loop.waitScope).unwrap();
  auto event = test::makeEvent();
  bool timerFired = false;
  bool pollEnded = false;
  // Fires while the poll waits, and only then has the emulator send the value.
  auto sender = kj_asio::preciseAfterDelay(timer, 50ms)
                    .then([&] {
                      timerFired = true;
                      EXPECT_FALSE(pollEnded);
                      stream(1);
                    })
                    .eagerlyEvaluate(nullptr);
  auto polled = adapter.poll(*event, 500ms);
  EXPECT_EQ(event->count, 0u);  // nothing runs before the loop turns
  auto result = std::move(polled).takePromise().wait(loop.waitScope);
  pollEnded = true;
  result.unwrap();
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, samplePath);
  EXPECT_EQ(event->records.demodSample->timestamp, 100u);
}

TEST_F(FiberAdapterTest, OperationIssuedDuringThePollRunsAfterIt) {
  auto event = test::makeEvent();
  std::vector<std::string> order;
  std::size_t subscriptionsMidPoll = 99;
  kj::Promise<void> issued = nullptr;
  auto issuer = kj_asio::preciseAfterDelay(timer, 50ms)
                    .then([&] {
                      issued = adapter.subscribe(NodePath(samplePath))
                                   .takePromise()
                                   .then([&](utils::ts::ExceptionOr<void>&& r) {
                                     r.unwrap();
                                     order.push_back("subscribe");
                                   });
                      subscriptionsMidPoll = subscriptions();
                    })
                    .eagerlyEvaluate(nullptr);
  auto polled = adapter.poll(*event, 300ms).takePromise().then([&](auto&& r) {
    r.unwrap();
    order.push_back("poll");
  });
  polled.wait(loop.waitScope);
  issuer.wait(loop.waitScope);
  issued.wait(loop.waitScope);
  EXPECT_EQ(subscriptionsMidPoll, 0u);
  EXPECT_EQ(order, (std::vector<std::string>{"poll", "subscribe"}));
  EXPECT_EQ(subscriptions(), 1u);
}

TEST_F(FiberAdapterTest, DroppedPollNeverPollsAndHoldsNothingBack) {
  auto event = test::makeEvent();
  event->count = 77;
  { auto dropped = adapter.poll(*event, 200ms); }
  loop.waitScope.poll();
  EXPECT_EQ(event->count, 77u);  // the connection never started a poll
  static_cast<void>(adapter.subscribe(NodePath(samplePath)));
  EXPECT_EQ(subscriptions(), 1u);
}

TEST_F(FiberAdapterTest, DisconnectResolvesWaitersSyncIsEmptyAndPollingIsDirect) {
  EXPECT_TRUE(adapter.needsDirectPolling());
  EXPECT_TRUE(adapter.clone()->needsDirectPolling());
  auto synced = testing::await(adapter.sync(), loop.waitScope);
  EXPECT_TRUE(synced.unwrap().empty());

  int resolved = 0;
  auto first = adapter.onDisconnect().takePromise().then([&](auto&& r) {
    r.unwrap();
    ++resolved;
  }).eagerlyEvaluate(nullptr);
  auto second = adapter.onDisconnect().takePromise().then([&](auto&& r) {
    r.unwrap();
    ++resolved;
  }).eagerlyEvaluate(nullptr);
  loop.waitScope.poll();
  EXPECT_EQ(resolved, 0);
  adapter.disconnect();
  first.wait(loop.waitScope);
  second.wait(loop.waitScope);
  EXPECT_EQ(resolved, 2);
  EXPECT_FALSE(adapter.isConnected());

  // Asked for after the transition, it waits for the next one.
  auto later = adapter.onDisconnect().takePromise().eagerlyEvaluate(nullptr);
  adapter.disconnect();
  loop.waitScope.poll();
  EXPECT_FALSE(later.poll(loop.waitScope));
}

TEST_F(FiberAdapterTest, PendingOnDisconnectResolvesWhenTheAdapterGoes) {
  auto other = std::make_unique<AsyncConnectionAdapter>(
      AsyncConnectionAdapter::Executor(), std::make_unique<BinmsgConnection>(test::shortTimeouts()));
  auto waiting = other->onDisconnect();
  other.reset();
  testing::await(std::move(waiting), loop.waitScope).unwrap();
}

}  // namespace
}  // namespace vornak
