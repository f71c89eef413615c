/*
 * Checks how a session turns polled events into nodes: how long a poll runs, how blocks of one
 * path join, how streams are aligned, and how async replies and node requests are matched. Helper
 * functions build the events, the tests queue them in the fake connection, and each connection
 * poll takes one from the front. A recording time of zero therefore consumes a single event, while
 * wholeQueue leaves time for all of them. Results are mostly compared by their timestamps.
 */
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "support/log_records.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/poll/AppendedValuesSink.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"

namespace vornak {
namespace {

using test::FakeConnection;

// Fills a polled event with demodulator samples of the path.
std::function<void(QVEvent&)> demodEvent(const std::string& path, std::vector<uint64_t> timestamps) {
  // Captures copies, since the function runs later, inside the poll, when the arguments of the
  // helper are gone.
  return [path, timestamps](QVEvent& event) {
    event.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event.count = static_cast<uint32_t>(timestamps.size());
    // The copy stops one short of the field's size, which keeps the last byte for the terminator.
    std::strncpy(event.path, path.c_str(), sizeof event.path - 1);
    // Points into the event's buffer, so records must have been set up before this runs; the
    // fake's poll() does that.
    auto* samples = event.records.demodSample;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
      samples[i] = QVDemodSample{};
      samples[i].timestamp = timestamps[i];
      samples[i].x = static_cast<double>(i);
    }
  };
}

std::function<void(QVEvent&)> asyncReplyEvent(const std::string& path, uint16_t command, uint32_t tag) {
  return [path, command, tag](QVEvent& event) {
    event.valueType = QV_VALUE_TYPE_ASYNC_REPLY;
    event.count = 1;
    std::strncpy(event.path, path.c_str(), sizeof event.path - 1);
    // The command and tag are what the tests look at; the other fields stay zero.
    event.records.asyncReply[0] = QVAsyncReply{0, 0, command, 0, tag};
  };
}

std::function<void(QVEvent&)> doubleEvent(const std::string& path, double value) {
  return [path, value](QVEvent& event) {
    event.valueType = QV_VALUE_TYPE_DOUBLE_DATA;
    event.count = 1;
    std::strncpy(event.path, path.c_str(), sizeof event.path - 1);
    event.records.doubleData[0] = value;
  };
}

// Joins the timestamps of all chunks in order, so the tests do not depend on how blocks are split
// into chunks. The reference cast throws std::bad_cast for a node of another type.
std::vector<uint64_t> timestampsOf(const QvNode& node) {
  std::vector<uint64_t> result;
  for (const auto& chunk : dynamic_cast<const qvData<CoreDemodSample>&>(node)) {
    for (const auto& sample : chunk->data) {
      result.push_back(sample.timestamp);
    }
  }
  return result;
}

class PollTest : public ::testing::Test {
protected:
  PollTest() : session(test::sessionOverFake(fake)) {
    session->connect();
    // A new node needs its device's time base, and the fake throws for a path without a value, so
    // both devices used in the tests get one. They differ so that a mix-up would show.
    fake->doubles["/dev1/system/properties/timebase"] = 1e-8;
    fake->doubles["/dev2/system/properties/timebase"] = 2e-8;
  }

  // Must stay declared before session: sessionOverFake() assigns this pointer while session is
  // being initialized. In the other order its own construction would come afterwards and leave it
  // empty.
  std::shared_ptr<FakeConnection::Shared> fake;
  std::unique_ptr<ClientSession> session;
};

TEST_F(PollTest, recording_times_below_zero_or_not_a_number_are_refused) {
  // The tiny negative value must not pass as zero, and NaN needs care because it compares false
  // with everything, so a plain "time < 0" would let it through.
  for (double time : {-0.5, -1e-9, std::numeric_limits<double>::quiet_NaN()}) {
    try {
      poll(*session, time, 10, PollFlags::DEFAULT);
      FAIL() << time;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Recording time must be positive.");
      EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    }
  }
  // The refusal comes before the connection is polled at all.
  EXPECT_EQ(fake->polls, 0u);
}

TEST_F(PollTest, a_recording_time_of_zero_runs_exactly_one_cycle) {
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", {100, 200}));
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", {300, 400}));
  auto tree = poll(*session, 0, 10, PollFlags::DEFAULT);
  EXPECT_EQ(fake->polls, 1u);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(timestampsOf(*tree.at("/dev1/demods/0/sample")), (std::vector<uint64_t>{100, 200}));
  EXPECT_EQ(fake->events.size(), 1u);  // the rest waits for the next poll
}

TEST_F(PollTest, nothing_received_gives_an_empty_tree_after_the_whole_recording_time) {
  // Most of its cycles read only the coarse clock; none may end the recording early.
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  auto tree = poll(*session, 0.02, 1, PollFlags::DEFAULT);
  // The fake never waits, so the recording time has to be kept by the poll loop itself and not by
  // the connection's timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_TRUE(tree.empty());
  EXPECT_GT(fake->polls, 1u);
}

TEST_F(PollTest, data_of_one_path_accumulates_in_one_node_with_the_devices_time_base) {
  for (uint64_t block = 0; block < 3; ++block) {
    // The three blocks hold 100 and 200, 300 and 400, 500 and 600. Their upper-case path must end
    // up in the node with the lower-case name.
    fake->events.push_back(demodEvent("/DEV1/DEMODS/0/SAMPLE", {block * 200 + 100, block * 200 + 200}));
  }
  CoreNodeTree tree;
  for (int cycle = 0; cycle < 3; ++cycle) {
    // Each call takes one event, and the tree handed in carries the node from one call to the
    // next.
    pollAndAppend(*session, 0, 10, tree, PollFlags::DEFAULT);
  }
  ASSERT_EQ(tree.size(), 1u);
  const auto& node = *tree.at("/dev1/demods/0/sample");
  EXPECT_EQ(timestampsOf(node), (std::vector<uint64_t>{100, 200, 300, 400, 500, 600}));
  EXPECT_DOUBLE_EQ(node.getTimeBase(), 1e-8);
  // The device's clock stands at the newest sample of the last block.
  EXPECT_EQ(session->currentTimestamp("dev1"), 600u);
}

// Long enough for one poll to take every queued event: the fake answers each cycle at once, and
// a sanitized build on a loaded machine may still take a tenth of a second for a few of them.
constexpr double wholeQueue = 2.0;

TEST_F(PollTest, without_the_align_flag_no_value_is_cut) {
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", {100, 200, 300, 400}));
  // This stream starts 150 ticks after the first one, which aligning would answer by cutting;
  // without the flag the 100 and 200 of the other stream stay.
  fake->events.push_back(demodEvent("/dev2/demods/0/sample", {250, 350, 450}));
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", {500}));
  auto tree = poll(*session, wholeQueue, 1, PollFlags::DEFAULT);
  EXPECT_EQ(timestampsOf(*tree.at("/dev1/demods/0/sample")), (std::vector<uint64_t>{100, 200, 300, 400, 500}));
  EXPECT_EQ(timestampsOf(*tree.at("/dev2/demods/0/sample")), (std::vector<uint64_t>{250, 350, 450}));
}

TEST_F(PollTest, aligned_streams_are_cut_only_by_the_poll_that_begins_them) {
  const std::string a = "/dev1/demods/0/sample";
  const std::string b = "/dev2/demods/0/sample";
  const std::string c = "/dev2/demods/1/sample";
  fake->events.push_back(demodEvent(a, {100, 200, 300, 400}));
  fake->events.push_back(demodEvent(b, {300, 350, 400}));
  auto tree = poll(*session, wholeQueue, 1, PollFlags::ALIGN);
  // The later of the two starts, 300, is the common one, so the first stream loses 100 and 200.
  // Raw timestamps are compared: the time bases of the two devices differ, yet 300 matches 300.
  EXPECT_EQ(timestampsOf(*tree.at(a)), (std::vector<uint64_t>{300, 400}));
  EXPECT_EQ(timestampsOf(*tree.at(b)), (std::vector<uint64_t>{300, 350, 400}));

  // The next poll's tree is new, and its first stream to arrive starts later than the other:
  // both go on from where the last poll ended.
  fake->events.push_back(demodEvent(b, {450, 500}));
  fake->events.push_back(demodEvent(a, {500, 600}));
  tree = poll(*session, wholeQueue, 1, PollFlags::ALIGN);
  EXPECT_EQ(timestampsOf(*tree.at(a)), (std::vector<uint64_t>{500, 600}));
  // Aligning anew would have moved the start to 500 and dropped the 450.
  EXPECT_EQ(timestampsOf(*tree.at(b)), (std::vector<uint64_t>{450, 500}));

  // A subscription begins the streams it covers anew: they are aligned among themselves, and
  // the stream it leaves out goes on whole.
  session->subscribe(NodePath("/dev2/demods"));
  fake->events.push_back(demodEvent(a, {700, 800}));
  fake->events.push_back(demodEvent(b, {650, 700, 750, 800}));
  fake->events.push_back(demodEvent(c, {750, 850}));
  tree = poll(*session, wholeQueue, 1, PollFlags::ALIGN);
  EXPECT_EQ(timestampsOf(*tree.at(a)), (std::vector<uint64_t>{700, 800}));
  // Between b and c the later start is 750, so b loses 650 and 700. Stream a keeps its 700
  // although that lies before 750.
  EXPECT_EQ(timestampsOf(*tree.at(b)), (std::vector<uint64_t>{750, 800}));
  EXPECT_EQ(timestampsOf(*tree.at(c)), (std::vector<uint64_t>{750, 850}));
}

// What a poll tells its sink, in order: the path and the values of its node after each block,
// and "rewritten" where values seen before moved.
class SinkRecord final : public detail::AppendedValuesSink {
public:
  void appended(const std::string& path, const QvNode& node) override {
    // Tells the size of the newest chunk after the append, not of the block: a block of one value
    // joining a chunk of two is told as 3.
    told.emplace_back(path, node.newestChunkValues());
  }
  void rewritten() override { told.emplace_back("rewritten", 0); }

  std::vector<std::pair<std::string, std::size_t>> told;
};

TEST_F(PollTest, a_sink_sees_every_block_once_it_is_appended_and_a_cut_front_once) {
  const std::string first = "/dev1/demods/0/sample";
  const std::string second = "/dev2/demods/0/sample";
  fake->events.push_back(demodEvent(first, {100, 200, 300, 400}));
  // The second stream starts after all the first holds: aligning cuts nothing until it has more.
  fake->events.push_back(demodEvent(second, {450, 550}));
  fake->events.push_back(demodEvent(second, {650}));
  fake->events.push_back(demodEvent(first, {500, 600}));
  CoreNodeTree tree;
  SinkRecord sink;
  pollAndAppend(*session, wholeQueue, 1, tree, PollFlags::ALIGN, &sink);
  using Told = std::vector<std::pair<std::string, std::size_t>>;
  // The last block brings the first stream to 500. Its 100 to 400 lie before the second stream's
  // start at 450 and go, and then the second stream's 450 lies before 500 and goes too. The sink
  // hears of this cut once, ahead of the block that caused it, and the first stream's newest chunk
  // holds the 2 new values.
  EXPECT_EQ(sink.told, (Told{{first, 4}, {second, 2}, {second, 3}, {"rewritten", 0}, {first, 2}}));
  EXPECT_EQ(timestampsOf(*tree.at(second)), (std::vector<uint64_t>{550, 650}));
}

TEST_F(PollTest, replies_to_tracked_requests_are_settled_and_others_logged) {
  session->asyncSubscribe(NodePath("/dev1/demods/0/sample"));  // tag 1
  // The fake sends no replies of its own, so they are queued by hand, with the tag the session
  // gave to the subscription above.
  fake->events.push_back(asyncReplyEvent("/dev1/demods/0/sample", 4, 1));
  fake->events.push_back(asyncReplyEvent("/dev1/demods/0/sample", 4, 1));
  fake->events.push_back(asyncReplyEvent("/dev1/demods/0/sample", 4, 0));
  test::LogRecords log;
  CoreNodeTree tree;
  for (int cycle = 0; cycle < 3; ++cycle) {
    pollAndAppend(*session, 0, 10, tree, PollFlags::DEFAULT);
  }
  // The first reply settled tag 1, so the second one is untracked; tag 0 never is tracked.
  EXPECT_EQ(log.countContaining("ASYNC: no request tracking with tag=1, cmd=4 on path '/dev1/demods/0/sample'."), 1u);
  EXPECT_EQ(log.countContaining("ASYNC: no request tracking with tag=0, cmd=4 on path '/dev1/demods/0/sample'."), 1u);
}

TEST_F(PollTest, poll_event_returns_a_null_node_without_data_and_a_stamped_node_with_data) {
  auto none = session->pollEvent(std::chrono::milliseconds(1));
  // The pointer itself is not null: "no data" is a node object of its own type.
  EXPECT_NE(std::dynamic_pointer_cast<QvNodeNone>(none), nullptr);

  fake->events.push_back(demodEvent("/dev1/demods/0/sample", {700, 800}));
  auto node = session->pollEvent(std::chrono::milliseconds(1));
  ASSERT_NE(std::dynamic_pointer_cast<qvData<CoreDemodSample>>(node), nullptr);
  EXPECT_EQ(node->getName(), "/dev1/demods/0/sample");
  EXPECT_DOUBLE_EQ(node->getTimeBase(), 1e-8);
  EXPECT_EQ(timestampsOf(*node), (std::vector<uint64_t>{700, 800}));
  // A demodulator sample moves its device's clock on.
  EXPECT_EQ(session->currentTimestamp("dev1"), 800u);
}

TEST_F(PollTest, get_nodes_of_the_oldest_server_family_lists_with_its_flags_and_requests_each_node_once) {
  // With these two flags the session lists the paths and requests them one by one, as the expected
  // calls below show, instead of sending a single getNodes.
  fake->kt5 = true;
  fake->newGet = false;
  fake->asyncReplies = false;  // carried out synchronously: the values come, no tagged replies
  // Four listed paths lead to two requests: "/DEV1/A" and "/dev1/a" are the same node once case is
  // folded, and the scope wave is left out.
  fake->listings["/dev1/*"] = {"/DEV1/A", "/dev1/scopes/0/wave", "/dev1/b", "/dev1/a"};
  // The values arrive in the opposite order of the requests; the result must still be sorted by
  // path.
  fake->events.push_back(doubleEvent("/dev1/b", 2.5));
  fake->events.push_back(doubleEvent("/dev1/a", 1.5));
  // Drops the connect made by the fixture, so that the comparison below covers getNodes() alone.
  fake->calls.clear();

  auto nodes = session->getNodes(NodePaths("/dev1/*"), 0x0F);

  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->getName(), "/dev1/a");
  EXPECT_DOUBLE_EQ(nodes[0]->toDouble(), 1.5);
  EXPECT_EQ(nodes[1]->getName(), "/dev1/b");
  EXPECT_DOUBLE_EQ(nodes[1]->getTimeBase(), 1e-8);
  // The flags 0x0F appear as 15, the tags count up from 1, and the time base is read once for both
  // nodes of the device.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{
                             "listNodes /dev1/* 15",
                             "asyncGetValueAsPollData /dev1/a tag 1",
                             "asyncGetValueAsPollData /dev1/b tag 2",
                             "getDoubleData /dev1/system/properties/timebase",
                         }));
}

TEST_F(PollTest, nodes_of_streams_on_a_regular_grid_are_equisampled) {
  auto event = std::make_unique<QVEvent>();
  // No connection poll is involved here, so the buffer has to be attached by hand before the
  // helper writes samples.
  event->records.untyped = event->data;
  // The value type is the demodulator's here as well, so it cannot be what makes this node
  // equisampled; the path differs.
  demodEvent("/DEV1/BOXCARS/0/SAMPLE", {1})(*event);
  auto boxcar = session->makeNodeFromEvent(*event, PollFlags::DEFAULT, 1);
  EXPECT_EQ(boxcar.first, "/dev1/boxcars/0/sample");
  EXPECT_TRUE(boxcar.second->isEquiSampled());

  // Reuses the event. This path is one character shorter than the previous one, and strncpy fills
  // the rest of the field with zeros, so no old letter is left at the end.
  demodEvent("/dev1/demods/0/sample", {1})(*event);
  auto demod = session->makeNodeFromEvent(*event, PollFlags::DEFAULT, 3);
  EXPECT_FALSE(demod.second->isEquiSampled());
  // The event holds one sample; the 3 comes from the last argument.
  EXPECT_EQ(demod.second->size(), 3u);
  EXPECT_DOUBLE_EQ(demod.second->getTimeBase(), 1e-8);
}

}  // namespace
}  // namespace vornak
