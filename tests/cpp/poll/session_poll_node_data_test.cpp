#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "poll/fake_poll_session.hpp"
#include "support/log_records.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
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

// The types of the events delivered, in order, until the session has none left.
std::vector<std::uint32_t> drain(SessionPollNodeData& pollNodeData, FakePollSession& session,
                                 const CoreNodeTree* tree = nullptr) {
  std::vector<std::uint32_t> types;
  while (!session.queue.empty()) {
    auto data = pollNodeData.execute(0ms, Lending::none, tree);
    if (!data) {
      continue;
    }
    Seen seen;
    data->accept(seen);
    types.push_back(seen.events.at(0)->valueType);
  }
  return types;
}

// Blocks of a value type that no node keeps go, whatever their place in the stream; the blocks
// after them come as usual. The error is logged once for a burst, naming the paths.
TEST_F(SessionPollNodeDataTest, blocks_of_unknown_value_types_are_dropped_with_one_error) {
  test::LogRecords logs;
  session.queue.push_back(test::queuedEvent<std::uint64_t>(119, "/dev1/x", {1, 2}));
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 100, 1, 1));
  session.queue.push_back(test::queuedEvent<std::uint64_t>(119, "/dev1/demods/0/sample", {1}));
  session.queue.push_back(test::queuedEvent<std::uint64_t>(119, "/dev1/x", {3}));
  session.queue.push_back(demodEvent("/dev1/demods/0/sample", 101, 1, 1));
  EXPECT_EQ(drain(pollNodeData, session),
            (std::vector<std::uint32_t>{QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_DEMOD_SAMPLE}));
  EXPECT_EQ(logs.count(logging::Severity::error,
                       "Dropped blocks from the data server of value types that no node keeps: 1 "
                       "of /dev1/x."),
            1u);
  EXPECT_EQ(logs.countContaining("value types that no node keeps"), 1u);
}

// Within a poll whose tree holds a node of the path, blocks of another kind go (logged once for
// the burst); a poll without such a node takes the path's new kind. Values of one node kind
// under two value types are no other kind.
TEST_F(SessionPollNodeDataTest, a_block_of_another_kind_is_dropped_only_while_the_poll_holds_a_node) {
  test::LogRecords logs;
  const std::string path = "/dev1/demods/0/sample";
  const auto doubles = [&](std::uint64_t t) {
    return test::queuedEvent<QVDoubleDataTS>(QV_VALUE_TYPE_DOUBLE_DATA_TS, path, {{t, 2.0}});
  };
  CoreNodeTree tree;
  tree.insert(path, std::make_shared<qvData<CoreDemodSample>>(true));
  session.queue.push_back(demodEvent(path, 100, 1, 1));
  for (std::uint64_t t = 0; t < 500; ++t) {
    session.queue.push_back(doubles(t));
    session.queue.push_back(demodEvent(path, 101 + t, 1, 1));
  }
  const auto held = drain(pollNodeData, session, &tree);
  EXPECT_EQ(held, std::vector<std::uint32_t>(501, QV_VALUE_TYPE_DEMOD_SAMPLE));
  EXPECT_EQ(logs.countContaining("Dropped values of another type than the values this poll holds "
                                 "of their path: 1 of " + path),
            1u);
  EXPECT_EQ(logs.countContaining("Dropped values of another type"), 1u);

  // The next poll's tree holds nothing yet: the path takes the doubles, and keeps them.
  CoreNodeTree next;
  session.queue.push_back(doubles(1));
  session.queue.push_back(
      test::queuedEvent<double>(QV_VALUE_TYPE_DOUBLE_DATA, path, {3.0}));
  EXPECT_EQ(drain(pollNodeData, session, &next),
            (std::vector<std::uint32_t>{QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_VALUE_TYPE_DOUBLE_DATA}));
}

// The state of a path goes once it brought nothing in `idlePolls` polls in a row; a path that
// brings values keeps it.
TEST_F(SessionPollNodeDataTest, the_processors_of_idle_paths_are_dropped) {
  std::uint64_t poll = 0;
  for (int i = 0; i < 20; ++i) {
    session.queue.push_back(demodEvent("/dev1/new/" + std::to_string(i), 100, 1, 1));
    session.queue.push_back(demodEvent("/dev1/steady", 100 + i, 1, 1));
    drain(pollNodeData, session);
    pollNodeData.endPoll(++poll);
    EXPECT_LE(pollNodeData.paths(), idlePolls + 1) << "after poll " << poll;
  }
  for (std::uint64_t i = 0; i < idlePolls; ++i) {
    pollNodeData.endPoll(++poll);
  }
  EXPECT_EQ(pollNodeData.paths(), 0u);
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
  EXPECT_EQ(logs.countContaining("whose node could not be made: 1 of /dev2/demods/0/sample"), 1u);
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
