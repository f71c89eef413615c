/*
 * Checks how streamed values travel from a server to a sink over Cap'n Proto, and how a
 * subscription ends. The first two tests use a sink that reads each list on a thread of its own
 * behind a gate, so that a test can end the subscription or drop the connection in the middle of a
 * read. The others drive a server process by JSON commands and compare what the sink recorded with
 * what was streamed. The test's thread runs the event loop, so anything that must happen during a
 * blocking wait is released beforehand or done by another thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "session_capnp_basic/kernel_fixture.hpp"
#include "support/log_records.hpp"
#include "utils/kj/job_thread.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;

// Keeps the number and the path of each value in two parallel vectors, entry i of both coming from
// the same push. A value that is not an int64 does not fit this sink.
struct RecordingSink final : Sink<vornak_capnp::AnnotatedValue::Reader> {
  std::vector<std::int64_t> values;
  std::vector<std::string> paths;
  void push(vornak_capnp::AnnotatedValue::Reader value) override {
    values.push_back(value.getValue().getInt64());
    // The path is copied into a string because a Reader only points into the message it came from.
    paths.emplace_back(value.getMetadata().getPath().cStr());
  }
};

// Builds the "batches" argument of the stream command: {{1, 2}, {3}} becomes [[{"int64": 1},
// {"int64": 2}], [{"int64": 3}]], so the bounds between batches are kept.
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

// A sink that reads every list apart, each read held until the test lets one pass.
struct GatedListSink final : SubscriptionServer::ValueSink, SubscriptionServer::ValueListSink {
  using List = capnp::List<vornak_capnp::AnnotatedValue>;
  // Carries the result of one read from the job thread to pushRead, which gets it back as the base
  // type Read.
  struct Values final : Read {
    std::vector<std::int64_t> values;
  };

  // Starts at zero, so a read blocks until a test releases a pass. A pass released early is kept,
  // which lets a test open the gate before it sends.
  std::counting_semaphore<> passes{0};
  // Raised before the gate, so a waiting or failing read counts here, while `ended` counts only
  // reads that came through the whole list. Both are atomic because the test polls them while the
  // job runs.
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<bool> failNext{false};
  // What the last read found, kept by the sink: a read's own result may go with its call.
  std::vector<std::int64_t> lastRead;
  // The values that came back through pushRead, in that order; a read whose subscription ended
  // must leave no trace here.
  std::vector<std::int64_t> pushed;
  kj_asio::JobThread jobs;  // last, so that it ends first

  void push(vornak_capnp::AnnotatedValue::Reader) override { ADD_FAILURE() << "a list sink takes lists"; }
  Refused pushList(List::Reader, const std::function<bool(std::string_view)>&) override {
    ADD_FAILURE() << "every list is read apart";
    return {};
  }
  // Starts the read on the job thread and returns a promise for its result. The job writes through
  // `into` while the continuation owns the object; moving the unique_ptr leaves the heap object
  // where it is, so the reference stays good. The list reader is only a view, so the message
  // behind it has to live until the job is done.
  kj::Maybe<kj::Promise<std::unique_ptr<Read>>> readApart(
      List::Reader values, std::function<bool(std::string_view)>) override {
    auto read = std::make_unique<Values>();
    Values& into = *read;
    return jobs.run([this, values, &into] {
                 ++begun;
                 passes.acquire();
                 // The exchange clears the flag, so one read fails and the next succeeds. The
                 // throw comes before the list is touched: `lastRead` and `ended` stay as they
                 // were.
                 if (failNext.exchange(false)) {
                   throw std::runtime_error("no room for the copy");
                 }
                 for (const auto value : values) {
                   into.values.push_back(value.getValue().getInt64());
                 }
                 // Written before `ended` is raised, so a test that sees the new count can read
                 // the vector without a lock.
                 lastRead = into.values;
                 ++ended;
               })
        .then([read = std::move(read)]() mutable -> std::unique_ptr<Read> { return std::move(read); });
  }
  // The downcast holds because readApart makes no other kind of Read than Values.
  Refused pushRead(Read& read) override {
    const auto& values = static_cast<Values&>(read).values;
    pushed.insert(pushed.end(), values.begin(), values.end());
    return {};
  }
};

// Runs the loop until `done`; false if it is not after a minute, so that a fault fails the test
// instead of hanging it.
template <typename Done>
bool pollUntil(kj::WaitScope& waitScope, Done&& done) {
  // A steady clock, so that a change of the system time cannot shorten or stretch the minute.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    // Poll runs what is ready and returns without blocking, so `done` is looked at again even when
    // no event arrives, for instance when a counter was changed by another thread.
    waitScope.poll();
    std::this_thread::yield();
  }
  return true;
}

// The `count` numbers from `first` on: counting(9, 3) is {9, 10, 11}. A negative count would turn
// into a huge size in the cast.
std::vector<std::int64_t> counting(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(count));
  std::iota(values.begin(), values.end(), first);
  return values;
}

// Sends one list holding the numbers of counting(first, count). Each number is the time stamp too,
// so `first` must not be negative.
kj::Promise<void> sendList(vornak_capnp::StreamingHandle::Client& handle, std::int64_t first,
                           std::int64_t count) {
  auto request = handle.sendValuesRequest();
  auto list = request.initValues(static_cast<unsigned>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    list[i].initMetadata().setPath("/dev1/s");
    // Uses getMetadata, since a second initMetadata would start an empty struct and lose the path
    // set just before.
    list[i].getMetadata().setTimestamp(static_cast<std::uint64_t>(first + i));
    list[i].initValue().setInt64(first + i);
  }
  return request.send();
}

TEST_F(Subscriptions, AListReadApartIsQueuedOnTheLoopUnlessItsSubscriptionEndedMeanwhile) {
  LogRecords logs;
  GatedListSink sink;
  auto lifetime = kj::newPromiseAndFulfiller<void>();
  vornak_capnp::StreamingHandle::Client handle(
      kj::heap<SubscriptionServer>("/dev1/s", sink, ledger(), kj::mv(lifetime.promise)));

  // Released before the send, because the wait below holds this thread until the call ends and
  // nobody else would open the gate.
  sink.passes.release();
  sendList(handle, 0, 3).wait(loop_.waitScope);
  EXPECT_EQ(sink.pushed, counting(0, 3));

  // A read that fails costs its list, counted; the stream goes on.
  sink.failNext = true;
  // The failing read needs a pass as well: it takes one before it looks at the flag.
  sink.passes.release();
  sendList(handle, 3, 3).wait(loop_.waitScope);
  EXPECT_EQ(logs.countContaining("could not be read"), 1u);
  EXPECT_EQ(logs.countContaining("no room for the copy"), 1u);
  sink.passes.release();
  sendList(handle, 6, 3).wait(loop_.waitScope);
  // The numbers 3 to 5 were in the failed list and are missing; the list after it came through
  // whole.
  EXPECT_EQ(sink.pushed, (std::vector<std::int64_t>{0, 1, 2, 6, 7, 8}));

  // The subscription ends while a list is read: the call ends well, and nothing is queued.
  auto reading = sendList(handle, 9, 3);
  // This is the fourth read, the failed one included. Waiting for it makes sure that the list is
  // held at the gate when the subscription ends.
  ASSERT_TRUE(pollUntil(loop_.waitScope, [&sink] { return sink.begun == 4; }));
  // The loop has to see the end before the pass is released; otherwise the read could finish first
  // and its values would still be queued.
  lifetime.fulfiller->fulfill();
  loop_.waitScope.poll();
  sink.passes.release();
  reading.wait(loop_.waitScope);
  // The read ran to its end over the whole list, yet `pushed` still has the six values from
  // before.
  EXPECT_EQ(sink.lastRead, counting(9, 3));
  EXPECT_EQ(sink.pushed.size(), 6u);
  // No pass is released for this list, so the call has to break before a read of it begins.
  EXPECT_EQ(testing::breakOf(sendList(handle, 12, 3), loop_.waitScope),
            "Client requested to unsubscribe from the node of this subscription");
}

TEST_F(Subscriptions, AConnectionThatGoesWhileAListIsReadWaitsForTheReadBeforeTheListGoes) {
  auto link = std::make_optional(connect());
  GatedListSink sink;
  auto lifetime = value(link->connection->subscribe("/dev1/s", sink));
  boost::json::array values;
  for (int i = 0; i < 5000; ++i) {
    values.push_back(boost::json::object({{"int64", i}}));
  }
  boost::json::array batches;
  batches.push_back(std::move(values));
  // The command runs on another thread because this one must keep the loop turning for the batch
  // to arrive.
  auto streamed = std::async(std::launch::async, [&] {
    return server_.command({{"cmd", "stream"}, {"path", "/dev1/s"}, {"batches", batches}});
  });
  // Also stops when the command is already over, so that an early error shows at once and not
  // after a minute.
  ASSERT_TRUE(pollUntil(loop_.waitScope, [&] {
    return sink.begun == 1 || streamed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // The message is evaluated only on failure, so the future is still unread for the get at the
  // end.
  ASSERT_EQ(sink.begun, 1) << boost::json::serialize(streamed.get());
  // Opens the gate from a second thread, as the reset below may block this one until the read is
  // done. No assertion that returns may stand before the join: destroying a joinable std::thread
  // ends the process.
  std::thread opener([&sink] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink.passes.release();
  });
  // The call may be left to run to its end, or dropped with the connection, which then waits
  // for the read: either way the read has the whole list.
  link.reset();
  opener.join();
  ASSERT_TRUE(pollUntil(loop_.waitScope, [&sink] { return sink.ended == 1; }));
  EXPECT_EQ(sink.lastRead, counting(0, 5000));
  // Joins the command's thread. Its answer is not compared, since it depends on whether the call
  // outlived the connection.
  streamed.get();
}

TEST_F(Subscriptions, StreamedBatchesReachTheSinkInOrderUntilTheLifetimeGoes) {
  auto link = connect();
  RecordingSink sink;
  // Held in an optional so that the test can end the subscription at a chosen point.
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
  // Six values from three batches in one sequence: this checks the order across batches as well as
  // inside them.
  EXPECT_EQ(sink.values, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sink.paths.front(), "/dev1/s");

  // The spin lets the loop act on the ended lifetime before the next batch is sent.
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
  // Set before the subscribe call that it is to answer.
  fault({{"method", "subscribe"}, {"action", "err"}, {"code", 0x8001},
         {"message", "no streaming here"}});
  RecordingSink sink;
  const auto refused = failureOf(await(link.connection->subscribe("/dev1/s", sink)));
  EXPECT_EQ(refused.kind, "ApiServerException");
  EXPECT_EQ(refused.code, 0x8001u);
  EXPECT_THAT(refused.message, HasSubstr("no streaming here"));
  spin();
  // The server streams to the receiver it was handed in the refused call. The DISCONNECTED error
  // shows that this receiver was detached, although the caller got no lifetime to drop.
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
    // With a lifetime that never ends, nothing in this test detaches the receivers.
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
  // An error answer breaks the promise, with the path and the server's message joined in the text.
  EXPECT_EQ(testing::breakOf(vornak_capnp::simpleSubscribe(session, "/dev1/s", kj::mv(handle)),
                             loop_.waitScope),
            "Failed to subscribe to /dev1/s: nope");
}

TEST_F(Subscriptions, UnsubscribeNamesTheClientAndItsPaths) {
  auto link = connect();
  RecordingSink sink;
  auto lifetime = value(link.connection->subscribe("/dev1/s", sink));
  value(link.connection->unsubscribe({"/dev1/s", "/dev1/t"}));
  // An empty list of paths is still sent as a call of its own, as the count of two below shows.
  value(link.connection->unsubscribe({}));
  const auto unsubscribes = calls("unsubscribe");
  ASSERT_EQ(unsubscribes.size(), 2u);
  EXPECT_EQ(unsubscribes[0].at("subscriberId"), calls("subscribe").at(0).at("subscriberId"));
  EXPECT_EQ(unsubscribes[0].at("paths"), boost::json::array({"/dev1/s", "/dev1/t"}));
  EXPECT_EQ(unsubscribes[1].at("paths"), boost::json::array());
  EXPECT_TRUE(server_.command({{"cmd", "subscriptions"}}).at("subscriptions").as_array().empty());

  // A raised exception becomes an ApiConnectionException, unlike the "err" answer to a subscribe,
  // which becomes an ApiServerException.
  fault({{"method", "unsubscribe"}, {"action", "raise"}, {"message", "kaput"}});
  const auto failed = failureOf(await(link.connection->unsubscribe({"/dev1/s"})));
  EXPECT_EQ(failed.kind, "ApiConnectionException");
  EXPECT_THAT(failed.message, HasSubstr("kaput"));
}

TEST_F(Subscriptions, DisconnectingADeviceSucceedsAlsoWhenTheConnectionDrops) {
  auto link = connect();
  EXPECT_EQ(failureOf(await(link.connection->disconnectDevice())).kind, "none");
  // Closing the connection in reply counts as a successful disconnect, so no failure is expected
  // here either.
  fault({{"method", "disconnectDevice"}, {"action", "close"}});
  EXPECT_EQ(failureOf(await(link.connection->disconnectDevice())).kind, "none");
}

TEST_F(Subscriptions, AFailedDisconnectOtherwiseIsAConnectionFailure) {
  auto link = connect();
  // Here the call fails while the server still answers, and that must not be taken for a
  // disconnect.
  fault({{"method", "disconnectDevice"}, {"action", "raise"}, {"message", "device busy"}});
  const auto failed = failureOf(await(link.connection->disconnectDevice()));
  EXPECT_EQ(failed.kind, "ApiConnectionException");
  EXPECT_THAT(failed.message, HasSubstr("device busy"));
}

}  // namespace
}  // namespace vornak::test
