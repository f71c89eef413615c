/*
 * Runs sessions against an emulated data server in a separate process, over a real connection to
 * the local host. Tests steer the emulator with commands that set nodes, plan faults or start
 * streams, then use the session and check both its results and the requests that the emulator
 * logged. The fixture's start() launches the emulator and connects the session; two tests build
 * their own emulators because they need a closed port or several server versions. Faults have to
 * be planned before the request they are meant to hit.
 */
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "support/log_records.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

class SessionOverEmulator : public ::testing::Test {
protected:
  // Called by each test instead of the constructor, so that a test can choose the emulator's
  // arguments. The emulator comes first because the session needs its port.
  void start(std::vector<std::string> arguments = {}) {
    emulator = std::make_unique<test::EmulatorProcess>(std::move(arguments));
    session = std::make_unique<ClientSession>("127.0.0.1", emulator->port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  // Goes straight to the emulator and not through the session, so it leaves the session's own
  // state alone.
  void setNode(const std::string& path, int valueType, boost::json::value value) {
    emulator->command({{"cmd", "set_node"}, {"path", path}, {"value_type", valueType}, {"value", value}});
  }

  // Requests of one message type in the emulator's log, with their paths.
  std::vector<std::string> requestPaths(int type) {
    // Keeps the order of the log and the paths as they were sent, repeats included, so a test can
    // check how often something was requested.
    std::vector<std::string> paths;
    for (auto& entry : emulator->requestLog()) {
      if (entry.as_object().at("type").as_int64() == type) {
        paths.emplace_back(entry.as_object().at("path").as_string());
      }
    }
    return paths;
  }

  // Declared before session and thus destroyed after it: the server is still there while the
  // session is torn down.
  std::unique_ptr<test::EmulatorProcess> emulator;
  std::unique_ptr<ClientSession> session;
};

// Values for value_type in set_node.
constexpr int doubleType = 1;
constexpr int integerType = 2;
// Message types as they appear in the emulator's request log; a fault command names its target
// with the same numbers.
constexpr int getRequest = 4;
constexpr int listRequest = 2;
constexpr int asyncGetRequest = 30;
constexpr int getNodesRequest = 37;

TEST(SessionConnect, nobody_listening_is_reported_with_the_server_to_check) {
  // The emulator in the inner block merely supplies a port number. It is gone when the block ends,
  // so nobody listens there when the session connects.
  uint16_t port = 0;
  {
    test::EmulatorProcess emulator;
    port = emulator.port();
  }
  ClientSession session("127.0.0.1", port, makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6);
  try {
    session.connect();
    FAIL() << "connected to a closed port";
  } catch (const QVAPIException& e) {
    // Refused by both protocols: the broker attempt's own failure closes the message.
    EXPECT_EQ(std::string(e.what()),
              "Could not connect to a Halvorn data server on host '127.0.0.1' and port " + std::to_string(port) +
                  ". Make sure that the server is running, host / port names are correct, API / DataServer "
                  "versions match. Connection failed due to inaccessible port " + std::to_string(port) +
                  " on host '127.0.0.1'.");
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
  }
  EXPECT_FALSE(session.isConnected());
}

TEST(SessionSyncSet, the_value_the_server_applied_is_returned_when_the_server_reports_it_reliably) {
  struct Case {
    const char* version;
    int64_t expected;
  };
  // The server applies 42 in both cases. From 22.2.0 the session returns that value; with 22.1.9
  // it returns the 40 it was asked to set.
  for (const Case c : {Case{"22.2.0", 42}, Case{"22.1.9", 40}}) {
    test::EmulatorProcess emulator{{"--version", c.version}};
    emulator.command({{"cmd", "coerce"}, {"path", "/dev1234/demods/0/order"}, {"value", 42}});
    ClientSession session("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
    session.connect();
    EXPECT_EQ(session.syncSetInt(NodePath("/dev1234/demods/0/order"), 40), c.expected) << c.version;
  }
}

TEST_F(SessionOverEmulator, get_nodes_of_an_old_server_lists_and_requests_each_node) {
  start({"--scenario", "old"});
  setNode("/dev1/a", doubleType, 1.5);
  setNode("/dev1/b", integerType, 7);
  setNode("/dev1/c", doubleType, 2.5);
  setNode("/dev1/system/properties/timebase", doubleType, 5e-9);
  // The second request's reply reports an error and brings no value.
  emulator->command({{"cmd", "fault"}, {"type", asyncGetRequest}, {"action", "async_error"}, {"code", 0x4003},
                     {"after", 1}});
  test::LogRecords log;

  auto nodes = session->getNodes(NodePaths("/dev1/*"), 0);

  std::vector<std::string> names;
  for (const auto& node : nodes) {
    names.push_back(node->getName());
    EXPECT_DOUBLE_EQ(node->getTimeBase(), 5e-9);
  }
  // A failed node is left out without spoiling the others. The time base lies below the wildcard
  // too, so it is a result in its own right.
  EXPECT_EQ(names, (std::vector<std::string>{"/dev1/a", "/dev1/c", "/dev1/system/properties/timebase"}));
  EXPECT_DOUBLE_EQ(nodes[0]->toDouble(), 1.5);
  EXPECT_DOUBLE_EQ(nodes[1]->toDouble(), 2.5);
  EXPECT_EQ(log.countContaining("Get: got error=16387 reply for request with tag=2, cmd=6, path=/dev1/b"), 1u);
  EXPECT_EQ(log.countContaining("Unable to get node(s):"), 0u);
  EXPECT_EQ(requestPaths(listRequest), std::vector<std::string>{"/dev1/*"});
  // One request for each of a, b, c and the time base, including the one that failed.
  EXPECT_EQ(requestPaths(asyncGetRequest).size(), 4u);
  EXPECT_TRUE(requestPaths(getNodesRequest).empty());
}

TEST_F(SessionOverEmulator, get_nodes_of_a_current_server_fills_one_node_per_path) {
  start();
  setNode("/dev1234/system/properties/timebase", doubleType, 5e-9);
  auto nodes = session->getNodes(NodePaths("/dev1234/demods/0/order,/dev1234/oscs/0/freq"), 0);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->getName(), "/dev1234/demods/0/order");
  // The 4 here and the 1e6 below are values the emulator starts with; the test sets neither.
  EXPECT_DOUBLE_EQ(nodes[0]->toDouble(), 4);
  EXPECT_EQ(nodes[1]->getName(), "/dev1234/oscs/0/freq");
  EXPECT_DOUBLE_EQ(nodes[1]->toDouble(), 1e6);
  EXPECT_EQ(requestPaths(getNodesRequest).size(), 1u);
  // The values themselves came with the one getNodes request. The single plain get is the time
  // base, read once for both nodes.
  EXPECT_EQ(requestPaths(getRequest), std::vector<std::string>{"/dev1234/system/properties/timebase"});
}

TEST_F(SessionOverEmulator, poll_collects_streamed_demodulator_samples_into_one_node) {
  start();
  const std::string path = "/dev1234/demods/0/sample";
  setNode("/dev1234/system/properties/timebase", doubleType, 1.0 / 60e6);
  // The subscription precedes the stream command, so the stream has a receiver from its first
  // block.
  session->subscribe(NodePath(path));
  emulator->command({{"cmd", "stream"}, {"path", path}, {"count", 1000}, {"timestamp_step", 1000},
                     {"timestamp", 5000}});

  // Long enough for the whole stream on a loaded machine: the test is about one node, not speed.
  auto tree = poll(*session, 1.0, 10, PollFlags::DEFAULT);

  ASSERT_EQ(tree.size(), 1u);
  auto* node = dynamic_cast<qvData<CoreDemodSample>*>(tree.at(path).get());
  ASSERT_NE(node, nullptr);
  EXPECT_DOUBLE_EQ(node->getTimeBase(), 1.0 / 60e6);
  std::vector<uint64_t> timestamps;
  for (const auto& chunk : *node) {
    for (const auto& sample : chunk->data) {
      timestamps.push_back(sample.timestamp);
    }
  }
  ASSERT_EQ(timestamps.size(), 1000u);
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    // The samples run from 5000 to 1004000 in steps of 1000, so a lost, repeated or swapped one
    // fails at its index.
    ASSERT_EQ(timestamps[i], 5000 + 1000 * i) << i;
  }

  // Starts beyond the last timestamp of the first stream, so the device's time keeps moving
  // forward.
  emulator->command({{"cmd", "stream"}, {"path", path}, {"count", 10}, {"timestamp", 2000000}});
  auto next = poll(*session, 0.5, 10, PollFlags::DEFAULT);
  EXPECT_EQ(next.size(), 1u);
  // Two polls with a new tree each, yet one time base request: the session remembers the value per
  // device.
  EXPECT_EQ(requestPaths(getRequest), std::vector<std::string>{"/dev1234/system/properties/timebase"});
}

// The first block of a new node is still in the receive buffer when the node's time base is read
// and the read fails: the block waits for the next poll, and the blocks that arrived behind it
// follow in order.
TEST_F(SessionOverEmulator, blocks_of_a_node_whose_time_base_read_fails_come_whole_with_the_next_poll) {
  start();
  const std::string path = "/dev1234/demods/0/sample";
  setNode("/dev1234/system/properties/timebase", doubleType, 1.0 / 60e6);
  // Hits one get request, which is the time base read for the new node; later reads succeed.
  emulator->command({{"cmd", "fault"}, {"type", getRequest}, {"action", "error"}, {"code", 0x800F},
                     {"message", "busy"}, {"times", 1}});
  // 50 blocks of 20 samples make the 1000 samples expected below.
  emulator->command({{"cmd", "stream"}, {"path", path}, {"count", 50}, {"per_block", 20},
                     {"timestamp_step", 16}, {"timestamp", 7000}});

  EXPECT_ANY_THROW(poll(*session, 0.2, 10, PollFlags::DEFAULT));
  std::vector<uint64_t> timestamps;
  // Each poll returns a new tree, so the samples are gathered across polls. 200 attempts of 0.05
  // seconds allow a slow machine about 10 seconds, and the loop ends as soon as everything is
  // there.
  for (int attempt = 0; attempt < 200 && timestamps.size() < 1000; ++attempt) {
    auto tree = poll(*session, 0.05, 10, PollFlags::DEFAULT);
    if (auto found = tree.find(path); found != tree.end()) {
      for (const auto& chunk : static_cast<const qvData<CoreDemodSample>&>(*found->second)) {
        for (const auto& sample : chunk->data) {
          timestamps.push_back(sample.timestamp);
        }
      }
    }
  }
  ASSERT_EQ(timestamps.size(), 1000u);
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    // Runs from 7000 to 22984 without a break, which shows that the block held back by the failure
    // came first and came once.
    ASSERT_EQ(timestamps[i], 7000 + 16 * i) << i;
  }
}

TEST_F(SessionOverEmulator, a_skipped_block_raises_sample_loss_when_asked_to) {
  start();
  const std::string path = "/dev1234/demods/0/sample";
  setNode("/dev1234/system/properties/timebase", doubleType, 1.0 / 60e6);
  // The timestamps jump by an extra 1000, one step, at position 10, which looks like one missing
  // block.
  emulator->command({{"cmd", "stream"}, {"path", path}, {"count", 20}, {"timestamp_step", 1000},
                     {"gap_at", 10}, {"gap", 1000}});
  try {
    poll(*session, 0.5, 10, PollFlags::DETECT | PollFlags::THROW);
    FAIL() << "no sample loss detected";
  } catch (const ApiSampleLossException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Sample loss in '/dev1234/demods/0/sample' detected."), std::string::npos) << message;
    EXPECT_NE(message.find("32801"), std::string::npos) << message;
    // The number has to be in the message as well as in the code.
    EXPECT_EQ(e.code(), 32801);
  }
}

TEST_F(SessionOverEmulator, replies_with_tags_the_session_does_not_track_are_logged) {
  start();
  setNode("/dev1234/system/properties/timebase", doubleType, 5e-9);
  // Created before the subscriptions, so that it sees everything logged about their replies.
  test::LogRecords log;
  session->asyncSubscribe(NodePath("/dev1234/demods/0/order"));      // tag 1, tracked
  session->asyncSubscribe(NodePath("/dev1234/oscs/0/freq"), 9);      // the caller's tag
  poll(*session, 0.1, 10, PollFlags::DEFAULT);
  // A tag passed in by the caller is not entered in the session's tracking, so its reply finds no
  // request and is logged once.
  EXPECT_EQ(log.countContaining("ASYNC: no request tracking with tag=9, cmd=4 on path '/dev1234/oscs/0/freq'."), 1u);
  // The comma belongs to the search text: without it, tags such as 10 would match as well.
  EXPECT_EQ(log.countContaining("tag=1,"), 0u);
}

TEST_F(SessionOverEmulator, a_refused_list_subscribe_ends_only_the_leaves_it_opened) {
  start();
  constexpr int subscribeRequest = 11;
  constexpr int unsubscribeRequest = 13;
  const std::string earlier = "/dev1234/demods/0/rate";
  const std::string refused = "/dev1234/features/devtype";
  setNode("/dev1234/system/properties/timebase", doubleType, 5e-9);
  // The fault is tied to one path, so the other subscriptions in the list are accepted before this
  // one fails.
  emulator->command({{"cmd", "fault"}, {"type", subscribeRequest}, {"action", "error"}, {"code", 0x8000},
                     {"message", "refused"}, {"path", refused}});
  session->subscribe(NodePath(earlier));

  // The wildcard also covers the earlier leaf, and order is named both by it and on its own.
  // Undoing the list must end what this call opened and nothing else.
  EXPECT_THROW(session->subscribe(std::vector<NodePath>{NodePath("/dev1234/demods/0/*"),
                                                        NodePath("/dev1234/demods/0/order"), NodePath(refused)}),
               Exception);

  // Asks the server what is still subscribed, which does not depend on the session's own
  // bookkeeping.
  const auto subscriptions = emulator->command({{"cmd", "subscriptions"}}).at("subscriptions").as_array();
  EXPECT_EQ(subscriptions, boost::json::array{boost::json::value(earlier)});
  // The earlier leaf was never ended, so its stream had no gap; nor was the wildcard, which
  // would have ended it.
  for (const auto& path : requestPaths(unsubscribeRequest)) {
    // The comparison is made in lower case because the path may be sent in another case.
    EXPECT_NE(boost::algorithm::to_lower_copy(path), earlier);
    EXPECT_EQ(path.find('*'), std::string::npos) << path;
  }
  // Without this the loop above would also pass if nothing had been unsubscribed.
  EXPECT_FALSE(requestPaths(unsubscribeRequest).empty());
}

}  // namespace
}  // namespace vornak
