#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "poll/fake_poll_session.hpp"
#include "support/log_records.hpp"
#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

namespace vornak::detail {
namespace {

using namespace std::chrono_literals;
using test::demodEvent;
using test::FakePollSession;

// Records what a visit presented.
struct Seen final : NodeDataVisitor {
  void visit(const QVEvent& event) override { events.push_back(&event); }
  std::vector<const QVEvent*> events;
};

class SessionPollNodeDataTest : public ::testing::Test {
protected:
  FakePollSession session;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
  SessionPollNodeData pollNodeData{session, *event};
};

TEST_F(SessionPollNodeDataTest, timeout_zero_with_nothing_queued_polls_once) {
  EXPECT_EQ(pollNodeData.execute(0ms), nullptr);
  EXPECT_EQ(session.timeouts, std::vector<std::chrono::milliseconds>{0ms});
}

TEST_F(SessionPollNodeDataTest, events_without_values_are_skipped_within_the_timeout) {
  session.queue.push_back(
      test::queuedEvent<QVDemodSample>(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/x", {}));
  session.queue.push_back(test::QueuedEvent{0, 3, "/dev1/y", {}});
  session.queue.push_back(demodEvent("/DEV1/Demods/0/Sample", 0, 1, 2));
  const std::unique_ptr<NodeData> data = pollNodeData.execute(10000ms);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->path(), "/dev1/demods/0/sample");
  EXPECT_EQ(session.timeouts.size(), 3u);
  EXPECT_LE(session.timeouts.back(), 10000ms) << "later polls wait for the time left";
  Seen seen;
  data->accept(seen);
  EXPECT_EQ(seen.events, std::vector<const QVEvent*>{event.get()})
      << "the holder presents the session's own event record";
}

TEST_F(SessionPollNodeDataTest, a_kept_item_comes_back_once_with_a_copy_of_its_event) {
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 100, 1, 2));
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 200, 1, 2));
  pollNodeData.keep(pollNodeData.execute(0ms));
  // The session's record goes on to be overwritten; the kept item must not see that.
  event->records.demodSample[0].timestamp = 999;

  std::unique_ptr<NodeData> again = pollNodeData.execute(0ms);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->path(), "/dev1/demods/0/sample");
  Seen seen;
  again->accept(seen);
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_NE(seen.events[0], event.get());
  EXPECT_EQ(seen.events[0]->count, 2u);
  EXPECT_EQ(seen.events[0]->records.demodSample[0].timestamp, 100u);
  EXPECT_EQ(seen.events[0]->records.demodSample[1].timestamp, 101u);
  EXPECT_EQ(session.timeouts.size(), 1u) << "a kept item is returned without polling";

  // Kept a second time, it is dropped, and the stream goes on.
  pollNodeData.keep(std::move(again));
  std::unique_ptr<NodeData> next = pollNodeData.execute(0ms);
  ASSERT_NE(next, nullptr);
  Seen nextSeen;
  next->accept(nextSeen);
  EXPECT_EQ(nextSeen.events, std::vector<const QVEvent*>{event.get()});
  EXPECT_EQ(event->records.demodSample[0].timestamp, 200u);
}

TEST_F(SessionPollNodeDataTest, releasing_the_path_of_a_kept_item_drops_it) {
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 100, 1, 1));
  pollNodeData.keep(pollNodeData.execute(0ms));
  pollNodeData.releaseProcessors({"/dev1/demods/1/sample"});
  ASSERT_NE(pollNodeData.execute(0ms), nullptr) << "another path's release keeps it";
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 200, 1, 1));
  pollNodeData.keep(pollNodeData.execute(0ms));
  pollNodeData.releaseProcessors({"/dev1/demods/0/sample"});
  EXPECT_EQ(pollNodeData.execute(0ms), nullptr);
}

// Blocks that no node could read as what they say they are go, whatever their place in the
// stream, with an error in the log; the blocks after them come as usual.
TEST_F(SessionPollNodeDataTest, blocks_of_unknown_or_foreign_value_types_are_dropped) {
  test::LogRecords logs;
  session.queue.push_back(test::queuedEvent<std::uint64_t>(119, "/dev1/x", {1, 2}));
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 100, 1, 1));
  session.queue.push_back(
      test::queuedEvent<QVDoubleDataTS>(QV_VALUE_TYPE_DOUBLE_DATA_TS, "/dev1/demods/0/sample",
                                        {{1, 2.0}, {2, 3.0}, {3, 4.0}, {4, 5.0}}));
  session.queue.push_back(test::queuedEvent<std::uint64_t>(119, "/dev1/demods/0/sample", {1}));
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 101, 1, 1));
  // Values of one node kind under two value types are no foreign block.
  session.queue.push_back(test::queuedEvent<double>(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/f", {1.0}));
  session.queue.push_back(
      test::queuedEvent<QVDoubleDataTS>(QV_VALUE_TYPE_DOUBLE_DATA_TS, "/dev1/f", {{5, 6.0}}));
  std::vector<std::uint64_t> stamps;
  std::vector<std::uint32_t> types;
  while (!session.queue.empty()) {
    auto data = pollNodeData.execute(0ms);
    if (!data) {
      continue;
    }
    Seen seen;
    data->accept(seen);
    ASSERT_EQ(seen.events.size(), 1u);
    types.push_back(seen.events[0]->valueType);
    if (seen.events[0]->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
      stamps.push_back(seen.events[0]->records.demodSample[0].timestamp);
    }
  }
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{100, 101}));
  EXPECT_EQ(types, (std::vector<std::uint32_t>{QV_VALUE_TYPE_DEMOD_SAMPLE,
                                               QV_VALUE_TYPE_DEMOD_SAMPLE,
                                               QV_VALUE_TYPE_DOUBLE_DATA,
                                               QV_VALUE_TYPE_DOUBLE_DATA_TS}));
  EXPECT_EQ(logs.countContaining("Dropped a block of value type 119"), 2u);
  EXPECT_EQ(logs.countContaining("Dropped a block of value type 32 of '/dev1/demods/0/sample'"), 1u);
}

// A path whose node cannot be made raises that once; while it lasts, its items are dropped
// (the one kept included) and the poll goes on. Once a node of the path is made, the next
// failure is raised again.
TEST_F(SessionPollNodeDataTest, a_lasting_failure_of_a_path_is_raised_once) {
  test::LogRecords logs;
  for (std::uint64_t i = 0; i < 4; ++i) {
    session.queue.push_back(demodEvent("/dev2/demods/0/sample", 100 + i, 1, 1));
  }
  const std::string path = "/dev2/demods/0/sample";
  EXPECT_TRUE(pollNodeData.mayMakeNode(path));
  EXPECT_TRUE(pollNodeData.keep(pollNodeData.execute(0ms)));
  auto kept = pollNodeData.execute(0ms);
  EXPECT_TRUE(pollNodeData.mayMakeNode(path)) << "the kept item is tried again";
  EXPECT_FALSE(pollNodeData.keep(std::move(kept)));
  // Within the retry interval the next items are dropped without a try.
  EXPECT_NE(pollNodeData.execute(0ms), nullptr);
  EXPECT_FALSE(pollNodeData.mayMakeNode(path));
  EXPECT_EQ(logs.countContaining("of '/dev2/demods/0/sample': its node could not be made"), 1u);
  pollNodeData.nodeMade(path);
  EXPECT_TRUE(pollNodeData.mayMakeNode(path));
  EXPECT_TRUE(pollNodeData.keep(pollNodeData.execute(0ms)));
}

TEST_F(SessionPollNodeDataTest, failures_of_the_connection_pass_unchanged) {
  struct FailingSession final : PollSession {
    void pollData(QVEvent&, std::chrono::milliseconds) override {
      throw std::runtime_error("connection lost");
    }
    double getTimeBase(const std::string&) override { return 1.0; }
    double getMaxDemodRate(const std::string&) override { return 1.0; }
    NodeStringReader& nodeStringReader() override { throw std::logic_error("not read"); }
  } failing;
  SessionPollNodeData broken(failing, *event);
  EXPECT_THROW(broken.execute(100ms), std::runtime_error);
}

TEST(QvEventProcessor, plain_value_types_pass_through_unchanged) {
  FakePollSession session;
  for (const std::uint32_t valueType :
       {QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_VALUE_TYPE_IMPEDANCE_SAMPLE}) {
    const auto processor = makeQvEventProcessor("/dev1/x", valueType, true, session);
    EXPECT_NE(dynamic_cast<QvEventIdentityProcessor*>(processor.get()), nullptr) << valueType;
  }
}

}  // namespace
}  // namespace vornak::detail
