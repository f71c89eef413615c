#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "binmsg_fixture.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/client/auto_connection.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

using test::BinmsgTest;

// How long a poll waits for data that the emulator is sending: a poll returns as the data comes,
// so this only guards against a hang; a loaded machine can hold the emulator back for seconds.
constexpr std::chrono::milliseconds streamArrives{30000};

struct Polled {
  uint32_t valueType;
  uint32_t count;
  std::string path;
  std::vector<uint8_t> data;
  friend bool operator==(const Polled&, const Polled&) = default;
};

Polled copyOf(const QVEvent& event, std::size_t bytes) {
  return {event.valueType, event.count, event.path, std::vector<uint8_t>(event.data, event.data + bytes)};
}

TEST_F(BinmsgTest, subscribed_values_come_out_of_successive_polls_in_order_with_lower_case_paths) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/DEV1234/Demods/0/Sample"}, {"value_type", 3},
                     {"value", boost::json::array{0.5, 0.25, 1e6, 0.0, 1, 0, 0.0, 0.0}}});
  connection->subscribe(NodePath("/dev1234/demods/0/sample"));
  EXPECT_EQ(emulator->command({{"cmd", "subscriptions"}}).at("subscriptions").as_array().size(), 1u);
  emulator->command({{"cmd", "stream"}, {"path", "/DEV1234/Demods/0/Sample"}, {"count", 5}, {"timestamp", 100},
                     {"timestamp_step", 8}});
  auto event = test::makeEvent();
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(pollOne(*event)) << i;
    EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
    EXPECT_EQ(event->count, 1u);
    EXPECT_STREQ(event->path, "/dev1234/demods/0/sample");
    EXPECT_EQ(event->records.demodSample->timestamp, 100 + 8 * i);
    EXPECT_DOUBLE_EQ(event->records.demodSample->x, 0.5);
  }
  connection->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
}

// The sample x of the counter stream is its index; its records are read where they lie.
double counterOf(const ReceivedBlock& records, uint32_t index) {
  QVDemodSample sample;
  std::memcpy(&sample, records.bytes + index * sizeof sample, sizeof sample);
  return sample.x;
}

TEST_F(BinmsgTest, records_left_in_the_receive_buffer_stay_put_while_the_connection_reads_on) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/oscs/0/freq"}, {"value_type", 1}, {"value", 2.5}});
  connection->subscribe(NodePath("/dev1234/demods/0/sample"));
  // Blocks of an odd size, so that records lie unaligned and blocks span reads.
  emulator->command({{"cmd", "counter_stream"}, {"path", "/dev1234/demods/0/sample"}, {"samples", 300000},
                     {"per_block", boost::json::array{997}}});
  auto event = test::makeEvent();
  ReceivedRecords records;
  double next = 0;
  for (int block = 0; next < 300000; ++block) {
    connection->pollReceived(*event, records, streamArrives, Lending::block);
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE) << block;
    ASSERT_EQ(records.blocks.size(), 1u);
    const ReceivedBlock taken = records.blocks.front();
    ASSERT_EQ(taken.count, event->count);
    ASSERT_GE(taken.size, event->count * sizeof(QVDemodSample));
    EXPECT_STREQ(event->path, "/dev1234/demods/0/sample");
    const std::vector<uint8_t> lent(taken.bytes, taken.bytes + taken.size);
    if (block % 25 == 0) {
      // A request reads everything the server has sent meanwhile into the receive buffers.
      EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 2.5);
    }
    ASSERT_EQ(std::memcmp(lent.data(), taken.bytes, lent.size()), 0) << block;
    for (uint32_t i = 0; i < taken.count; ++i) {
      ASSERT_EQ(counterOf(taken, i), next) << block;
      next += 1;
    }
  }
  // The plain poll copies as before, after the last lent block went back.
  connection->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->count, 0u);
}

TEST_F(BinmsgTest, the_automatic_connection_lends_the_records_of_its_binary_message_connection) {
  start();
  auto automatic = makeClientConnection(DataServerKind::unknown);
  ASSERT_NE(dynamic_cast<AutoConnection*>(automatic.get()), nullptr);
  automatic->connect("127.0.0.1", emulator->port(), QV_API_LEVEL6);
  automatic->subscribe(NodePath("/dev1234/demods/0/sample"));
  emulator->command({{"cmd", "counter_stream"}, {"path", "/dev1234/demods/0/sample"}, {"samples", 4000},
                     {"per_block", boost::json::array{16}}});
  auto event = test::makeEvent();
  ReceivedRecords records;
  double next = 0;
  for (int block = 0; next < 4000; ++block) {
    automatic->pollReceived(*event, records, streamArrives, Lending::run);
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE) << block;
    // Left where they were received, not copied into the event by the default of the interface.
    ASSERT_TRUE(records.held()) << block;
    for (const ReceivedBlock& taken : records.blocks) {
      for (uint32_t i = 0; i < taken.count; ++i) {
        ASSERT_EQ(counterOf(taken, i), next) << block;
        next += 1;
      }
    }
  }
}

// A run is what the stream brought in a row: blocks of one path, spelt alike, in their order.
// Whatever breaks the row ends the run, and the next item begins there.
TEST_F(BinmsgTest, a_run_lends_the_blocks_of_one_path_that_follow_each_other_in_the_stream) {
  start();
  const std::string a = "/dev1234/demods/0/sample";
  const std::string b = "/dev1234/demods/1/sample";
  const std::string upper = "/DEV1234/demods/0/sample";
  struct Sent {
    std::string path;
    int first;
    int count;
  };
  // Blocks without values among them: one that would begin a run is an item of its own.
  const std::vector<Sent> sent = {{a, 0, 16},  {a, 16, 16},     {a, 32, 5},  {b, 0, 16}, {b, 16, 16},
                                  {a, 37, 0},  {a, 37, 16},     {upper, 53, 16}, {a, 69, 16}, {a, 85, 0},
                                  {a, 85, 1}};
  boost::json::array blocks;
  for (const Sent& block : sent) {
    blocks.push_back(boost::json::array{block.path, block.first, block.count, block.first, 0});
  }
  emulator->command({{"cmd", "demod_blocks"}, {"blocks", blocks}});
  auto event = test::makeEvent();
  ReceivedRecords records;
  std::size_t next = 0;
  while (next < sent.size()) {
    connection->pollReceived(*event, records, streamArrives, Lending::run);
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE) << next;
    ASSERT_TRUE(records.held()) << next;
    EXPECT_EQ(records.blocks.front().count, event->count) << next;
    const std::size_t first = next;
    if (event->count == 0) {
      EXPECT_EQ(records.blocks.size(), 1u) << next;
    }
    for (const ReceivedBlock& block : records.blocks) {
      ASSERT_LT(next, sent.size());
      EXPECT_EQ(sent[next].path, sent[first].path) << next;
      std::string lower = sent[next].path;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_EQ(lower, event->path) << next;
      ASSERT_EQ(block.count, static_cast<uint32_t>(sent[next].count)) << next;
      ASSERT_GE(block.size, block.count * sizeof(QVDemodSample)) << next;
      for (uint32_t i = 0; i < block.count; ++i) {
        EXPECT_EQ(counterOf(block, i), sent[next].first + i) << next;
      }
      ++next;
    }
  }
  connection->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->count, 0u);
}

TEST_F(BinmsgTest, poll_with_yield_waits_through_the_given_flow) {
  start();
  struct CountingFlow : ExecutionFlow {
    void suspendFor(std::chrono::milliseconds d) const override {
      ++calls;
      std::this_thread::sleep_for(d);
    }
    mutable int calls = 0;
  } flow;
  auto event = test::makeEvent();
  connection->pollWithYield(*event, std::chrono::milliseconds(30), flow);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_GT(flow.calls, 0);
}

TEST_F(BinmsgTest, unsubscribe_returns_the_subscribed_leaves_and_stops_the_stream) {
  start();
  connection->subscribe(NodePath("/dev1234/demods/0"));
  auto leaves = connection->unsubscribe(NodePath("/dev1234/demods/0"));
  EXPECT_EQ(leaves.size(), 5u);
  EXPECT_EQ(leaves.front(), "/dev1234/demods/0/enable");
  EXPECT_TRUE(emulator->command({{"cmd", "subscriptions"}}).at("subscriptions").as_array().empty());
}

TEST_F(BinmsgTest, unpolled_data_is_dropped_with_a_warning_when_a_reply_is_awaited) {
  start();
  test::LogCapture log;
  connection->subscribe(NodePath("/dev1234/oscs/0/freq"));
  emulator->command({{"cmd", "stream"}, {"path", "/dev1234/oscs/0/freq"}, {"count", 3}});
  connection->getIntegerData(NodePath("/dev1234/demods/0/order"));  // reads the streamed values too
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));      // past the (shortened) 10 s
  connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
  EXPECT_EQ(log.count("No poll within 10 sec. Dropped pending data to avoid memory overflow."), 1u);
  EXPECT_TRUE(log.contains("Dropped pending data for paths: /dev1234/oscs/0/freq"));
  auto event = test::makeEvent();
  connection->poll(*event, std::chrono::milliseconds(50));
  EXPECT_EQ(event->valueType, 0u) << "the dropped values are gone";
}

TEST_F(BinmsgTest, polling_keeps_streamed_data_from_being_dropped) {
  start();
  connection->subscribe(NodePath("/dev1234/oscs/0/freq"));
  emulator->command({{"cmd", "stream"}, {"path", "/dev1234/oscs/0/freq"}, {"count", 2}});
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
  ASSERT_TRUE(pollOne(*event));
  EXPECT_EQ(event->records.doubleDataTS->timestamp, 1001u);
}

// While a reply is awaited, every read looks for receive buffers that can go back. Behind a
// long stream of small blocks that nobody polls yet, that look costs what the read brought,
// not the whole queue. The drop time lies far beyond what reading the stream takes, however
// loaded the machine (a sanitized build on two busy cores took more than 10 s): the test judges
// that every sample arrives behind the reply, in order.
TEST_F(BinmsgTest, reply_behind_a_long_stream_of_small_blocks_loses_no_sample) {
  auto timeouts = test::shortTimeouts();
  timeouts.unpolledData = std::chrono::milliseconds(300000);
  timeouts.reply = std::chrono::milliseconds(300000);
  start({}, timeouts);
  connection->subscribe(NodePath("/dev1234/demods/0/sample"));
  const uint32_t samples = 300000;
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "delay"}, {"delay_ms", 1000}});
  emulator->command({{"cmd", "counter_stream"}, {"path", "/dev1234/demods/0/sample"}, {"samples", samples},
                     {"per_block", boost::json::array{1}}, {"piece_bytes", 16384}});
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
  auto event = test::makeEvent();
  for (uint32_t next = 0; next < samples; ++next) {
    connection->poll(*event, streamArrives);
    ASSERT_EQ(event->count, 1u) << next;
    ASSERT_EQ(event->records.demodSample->x, static_cast<double>(next));
  }
}

// A byte bound of 8 MiB, which the tests go beyond, and no drop by time.
BinmsgTimeouts byteBoundTimeouts() {
  auto timeouts = test::shortTimeouts();
  timeouts.unpolledData = std::chrono::milliseconds(30000);
  timeouts.unpolledBytes = 8 << 20;
  // A hang guard: the gets wait behind the server's push, which a loaded machine sends slowly.
  timeouts.reply = std::chrono::milliseconds(30000);
  return timeouts;
}

// Behind requests that nobody interleaves with polls, the queue keeps at most its bound in bytes:
// the oldest values go, the path is told once, and what is left arrives in order.
TEST_F(BinmsgTest, values_beyond_the_byte_bound_are_dropped_oldest_first_and_their_path_is_told) {
  start({}, byteBoundTimeouts());
  const std::string path = "/dev1234/demods/0/sample";
  connection->subscribe(NodePath(path));
  const int64_t samples = 500000;  // 32 MB of records
  test::LogCapture log;
  emulator->command({{"cmd", "counter_stream"}, {"path", path}, {"samples", samples},
                     {"per_block", boost::json::array{1000}}});
  for (int i = 0; i < 20000 && serverStillSends(); ++i) {
    for (int k = 0; k < 10; ++k) {
      connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
    }
  }
  for (int k = 0; k < 20; ++k) {
    connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
  }
  EXPECT_TRUE(log.contains("blocks of streamed values that were not polled")) << log.text();
  EXPECT_GT(connection->takeDroppedValues(path), 0u);
  EXPECT_EQ(connection->takeDroppedValues(path), 0u) << "told once";
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event));
  double next = event->records.demodSample->x;
  EXPECT_GT(next, 0.0) << "the oldest values were dropped";
  int64_t polled = 0;
  while (event->count != 0) {
    for (uint32_t i = 0; i < event->count; ++i) {
      ASSERT_EQ(event->records.demodSample[i].x, next);
      next += 1;
    }
    polled += event->count;
    connection->poll(*event, std::chrono::milliseconds(200));
  }
  EXPECT_EQ(next, static_cast<double>(samples)) << "the newest values are all kept";
  EXPECT_LE(polled * 64, int64_t{8} << 20);
}

// A receive buffer keeps the pages its largest read filled, so once large reads have passed,
// a block that arrives in a short read of its own holds a buffer's worth of memory. The bound
// brings that memory under it again buffer by buffer, the oldest first, and keeps the newest
// blocks: going by the blocks' own bytes, it would take a queue of them for one buffer's pages.
TEST_F(BinmsgTest, blocks_in_short_reads_after_large_ones_keep_the_newest_within_the_byte_bound) {
  start({}, byteBoundTimeouts());
  const std::string samplePath = "/dev1234/demods/0/sample";
  connection->subscribe(NodePath(samplePath));
  // The large reads: a stream held behind gets, which takes more buffers than the reads in
  // flight, up to the bound, then is polled away (what the bound drops of it meanwhile does not
  // matter here).
  emulator->command({{"cmd", "counter_stream"}, {"path", samplePath}, {"samples", 400000},
                     {"per_block", boost::json::array{1000}}});
  for (int i = 0; i < 20000 && serverStillSends(); ++i) {
    connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
  }
  auto event = test::makeEvent();
  for (bool streaming = true; streaming || event->count != 0;) {
    streaming = serverStillSends();
    connection->poll(*event, std::chrono::milliseconds(200));
  }
  connection->takeDroppedValues(samplePath);
  // Then one small block a read, which nobody polls.
  const std::string path = "/dev1234/oscs/0/freq";
  uint64_t dropped = 0;
  for (uint64_t sent = 1; sent <= 60; ++sent) {
    emulator->command({{"cmd", "stream"}, {"path", path}, {"count", 1}});
    connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
    dropped += connection->takeDroppedValues(path);
    ASSERT_GE(sent - dropped, std::min<uint64_t>(sent, 3)) << "the newest blocks are kept, after " << sent;
  }
  EXPECT_GT(dropped, 0u) << "the blocks held more than the bound";
}

// Blocks that no request asked for count against the same bound, whatever their type: a server
// that pushes them behind requests cannot grow the queue past it.
TEST_F(BinmsgTest, blocks_of_any_type_beyond_the_byte_bound_are_dropped_and_the_session_goes_on) {
  start({}, byteBoundTimeouts());
  test::LogCapture log;
  emulator->command({{"cmd", "push"}, {"types", boost::json::array{3, 16, 200, 1, 38}},
                     {"replies", boost::json::array{6}}, {"bytes", 64 << 20}, {"block_bytes", 1000}});
  for (int i = 0; i < 20000 && serverStillSends(); ++i) {
    for (int k = 0; k < 10; ++k) {
      ASSERT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
    }
  }
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
  }
  EXPECT_TRUE(log.contains("other blocks that nobody took")) << log.text();
  // What the bound kept is released by the poll; a value sent after it is delivered.
  emulator->command({{"cmd", "stream"}, {"path", "/dev1234/oscs/0/freq"}, {"count", 1}});
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event, 50));
  EXPECT_STREQ(event->path, "/dev1234/oscs/0/freq");
}

// The bound drops in batches, dozens of them in a push like this one; its lines come at the rate
// of the session's other drop lines, and a server's long paths do not make them long.
TEST_F(BinmsgTest, drops_at_the_byte_bound_are_told_at_the_drop_line_rate_in_lines_of_bounded_length) {
  auto timeouts = test::shortTimeouts();
  timeouts.unpolledData = std::chrono::milliseconds(60000);
  timeouts.unpolledBytes = 8 << 20;
  // A hang guard: the gets wait behind the server's push, which a loaded machine sends slowly.
  timeouts.reply = std::chrono::milliseconds(30000);
  start({}, timeouts);
  const std::string path = "/dev1234/" + std::string(3000, 'p');
  test::LogCapture log;
  const auto began = std::chrono::steady_clock::now();
  emulator->command({{"cmd", "push"}, {"types", boost::json::array{15, 200}}, {"path", path},
                     {"bytes", 96 << 20}, {"block_bytes", 4000}});
  for (int i = 0; i < 20000 && serverStillSends(); ++i) {
    for (int k = 0; k < 10; ++k) {
      ASSERT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
    }
  }
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  EXPECT_GT(connection->takeDroppedValues(path), 0u) << "the path's next value carries the loss";
  std::size_t boundLines = 0;
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LT(line.size(), 1024u) << line.substr(0, 200);
    boundLines += line.find("bytes of what it receives for later") != std::string::npos;
  }
  // Of each kind (values, other blocks), a line when the first drop comes, then one a second at
  // most.
  EXPECT_LE(boundLines, 2 * (static_cast<std::size_t>(seconds.count()) + 2)) << seconds.count() << " s";
  EXPECT_TRUE(log.contains("Dropped blocks of streamed values that were not polled")) << log.text().substr(0, 2000);
  EXPECT_TRUE(log.contains("Dropped other blocks that nobody took")) << log.text().substr(0, 2000);
  EXPECT_TRUE(log.contains(" of type 200")) << log.text().substr(0, 2000);
}

TEST_F(BinmsgTest, late_value_reply_and_unclaimed_error_are_released_by_poll_not_delivered) {
  start();
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "delay"}, {"delay_ms", 2600}});
  EXPECT_THROW(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), ApiTimeoutException);
  emulator->command({{"cmd", "fault"}, {"type", 7}, {"action", "error"}, {"code", 0x8013}, {"message", "nope"}});
  connection->setIntegerData(NodePath("/dev1234/demods/0/order"), 1, SetValueMode::asynchronous);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  test::LogCapture log;
  auto event = test::makeEvent();
  for (int i = 0; i < 3; ++i) {
    connection->poll(*event, std::chrono::milliseconds(100));
    EXPECT_EQ(event->valueType, 0u);
  }
  EXPECT_TRUE(log.contains("32787")) << log.text();
  EXPECT_TRUE(log.contains("nope"));
}

TEST_F(BinmsgTest, async_requests_answer_through_poll_with_their_tag) {
  start();
  EXPECT_TRUE(connection->asyncSubscribe(NodePath("/dev1234/oscs/0/freq"), true, 77));
  EXPECT_TRUE(connection->asyncGetValueAsPollData(NodePath("/dev1234/demods/0/order"), 78));
  auto event = test::makeEvent();
  std::vector<uint32_t> tags;
  bool gotValue = false;
  for (int i = 0; i < 3 && pollOne(*event); ++i) {
    if (event->valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
      tags.push_back(event->records.asyncReply->tag);
    } else if (event->valueType == QV_VALUE_TYPE_INTEGER_DATA) {
      gotValue = true;
      EXPECT_EQ(*event->records.integerData, 4);
    }
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{77, 78}));
  EXPECT_TRUE(gotValue);
  EXPECT_EQ(requestsOfType(28).at(0).at("ref").as_int64(), 0);
}

TEST_F(BinmsgTest, get_as_poll_data_delivers_the_value_through_poll) {
  start();
  connection->getValueAsPollData(NodePath("/dev1234/demods/0/timeconstant"));
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event));
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA);
  EXPECT_DOUBLE_EQ(*event->records.doubleData, 0.0081);
  EXPECT_THROW(connection->getValueAsPollData(NodePath("/dev1234/nothing")), ApiNotFoundException);
}

TEST_F(BinmsgTest, get_nodes_returns_lazy_events_that_outlive_the_connection) {
  start();
  auto events = connection->getNodes(NodePaths("/dev1234/demods/0/order,/dev1234/oscs/0/freq"), 0);
  ASSERT_EQ(events.size(), 2u);
  connection->disconnect();
  auto event = test::makeEvent();
  events[0]->populate(*event);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_INTEGER_DATA);
  EXPECT_STREQ(event->path, "/dev1234/demods/0/order");
  EXPECT_EQ(*event->records.integerData, 4);
  EXPECT_FALSE(events[0]->hasMoreData());
  events[1]->populate(*event);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
}

TEST_F(BinmsgTest, get_nodes_with_a_failed_node_logs_it_and_fails_at_the_end_with_the_servers_reason) {
  start();
  test::LogCapture log;
  try {
    connection->getNodes(NodePaths("/dev1234/demods/0/order,/DEV1234/missing"), 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Getting one or more nodes from the data server failed. Refer to the log file for details. "
                           "The data server refused '/dev1234/missing': Value or node not found (0x4003).");
  }
  EXPECT_TRUE(log.contains("Getting node '/dev1234/missing' failed with error 16387."));
}

TEST_F(BinmsgTest, get_nodes_refused_for_many_paths_names_the_first_three_and_counts_the_rest) {
  start();
  try {
    connection->getNodes(NodePaths("/dev1234/a,/dev1234/b,/dev1234/c,/dev1234/d,/dev1234/e"), 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Getting one or more nodes from the data server failed. Refer to the log file for details. "
                           "The data server refused '/dev1234/a': Value or node not found (0x4003), '/dev1234/b': "
                           "Value or node not found (0x4003), '/dev1234/c': Value or node not found (0x4003) and 2 "
                           "more.");
  }
}

TEST_F(BinmsgTest, get_nodes_without_a_count_abandons_the_request) {
  start();
  emulator->command({{"cmd", "fault"}, {"type", 37}, {"action", "withhold"}});
  EXPECT_THROW(connection->getNodes(NodePaths("/dev1234/demods"), 0), ApiTimeoutException);
  auto abandon = requestsOfType(40);
  for (int i = 0; i < 100 && abandon.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    abandon = requestsOfType(40);
  }
  ASSERT_EQ(abandon.size(), 1u);
  auto bytes = test::fromHex(std::string(abandon[0].at("body").as_string()));
  auto request = requestsOfType(37).at(0).at("ref").as_int64();
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0, static_cast<uint8_t>(request), static_cast<uint8_t>(request >> 8)}));
}

TEST_F(BinmsgTest, sync_discards_values_streamed_before_its_reply) {
  start();
  connection->subscribe(NodePath("/dev1234/oscs/0/freq"));
  emulator->command({{"cmd", "stream"}, {"path", "/dev1234/oscs/0/freq"}, {"count", 4}});
  connection->sync();
  auto event = test::makeEvent();
  connection->poll(*event, std::chrono::milliseconds(100));
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(requestsOfType(26).size(), 1u);
}

TEST(BinmsgKt5, sync_echoes_a_random_value_through_every_device) {
  test::EmulatorProcess emulator{{"--scenario", "kt5"}};
  BinmsgConnection connection{test::shortTimeouts()};
  connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL1);
  emulator.command({{"cmd", "set_node"}, {"path", "/dev99/status/echowrite"}, {"value_type", 2}, {"value", 0}});
  emulator.command({{"cmd", "set_node"}, {"path", "/dev99/status/echoread"}, {"value_type", 2}, {"value", 0}});
  connection.sync();
  auto written = [&](const char* device) {
    auto node = emulator.command({{"cmd", "node"}, {"path", std::string("/") + device + "/status/echowrite"}});
    return node.at("value").as_int64();
  };
  EXPECT_EQ(written("dev1234"), written("dev99"));
  EXPECT_FALSE(connection.asyncSubscribe(NodePath("/dev1234/oscs/0/freq"), true, 1));
  connection.echoDevice(DeviceSerial("dev1234"));
  connection.beginTransaction();
  connection.setIntegerData(NodePath("/dev1234/demods/0/order"), 6, SetValueMode::transactional);
  connection.endTransaction();
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1234/demods/0/order")), 6);
}

// The same stream, cut differently by the network, must give the same events.
std::vector<Polled> pollStream(int splitSize, int blocks, int bytesPerBlock) {
  test::EmulatorProcess emulator;
  BinmsgConnection connection{test::shortTimeouts()};
  connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
  emulator.command({{"cmd", "set_node"}, {"path", "/dev1234/stream/bytes"}, {"value_type", 38}, {"value", ""}});
  connection.subscribe(NodePath("/dev1234/stream/bytes"));
  emulator.command({{"cmd", "split"}, {"size", splitSize}});
  emulator.command({{"cmd", "stream"}, {"path", "/dev1234/stream/bytes"}, {"count", blocks}, {"bytes", bytesPerBlock},
                    {"background", true}});
  std::vector<Polled> events;
  auto event = test::makeEvent();
  while (static_cast<int>(events.size()) < blocks) {
    connection.poll(*event, streamArrives);
    if (event->valueType == 0) break;
    events.push_back(copyOf(*event, 12 + event->records.byteArrayTS->length));
  }
  return events;
}

TEST(BinmsgStream, same_events_whatever_the_write_boundaries) {
  auto whole = pollStream(0, 6, 40);
  ASSERT_EQ(whole.size(), 6u);
  EXPECT_EQ(pollStream(1, 6, 40), whole);
  EXPECT_EQ(pollStream(5, 6, 40), whole);
  EXPECT_EQ(pollStream(13, 6, 40), whole);
}

TEST(BinmsgStream, values_spanning_one_mebibyte_reads_arrive_whole) {
  const int bytes = 1500000;
  auto events = pollStream(0, 4, bytes);
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    uint32_t length;
    std::memcpy(&length, events[i].data.data() + 8, 4);
    ASSERT_EQ(length, static_cast<uint32_t>(bytes));
    for (int k : {0, 1, 1048575, 1048576, bytes - 1}) {
      EXPECT_EQ(events[i].data[12 + k], static_cast<uint8_t>(k * 7 + i)) << i << " " << k;
    }
  }
}

// Every block of a stream queued behind gets arrives in two reads, more of them than a 16-bit id
// space holds: none may take the id of one still held, and all of them come out of polls.
TEST_F(BinmsgTest, blocks_split_across_reads_and_held_behind_gets_beyond_a_short_id_space_all_arrive) {
  auto timeouts = test::shortTimeouts();
  timeouts.unpolledData = std::chrono::minutes(10);
  start({}, timeouts);
  const std::string path = "/dev1234/straddled/0/value";
  const int blocks = 40500;
  emulator->command({{"cmd", "straddle"}, {"path", path}, {"count", blocks}});
  for (int i = 0; i <= blocks; ++i) {
    ASSERT_GT(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 0.0) << i;
  }
  auto event = test::makeEvent();
  int next = 0;
  bool ordered = true;
  int empty = 0;
  while (next < blocks && empty < 10) {
    connection->poll(*event, std::chrono::milliseconds(200));
    if (event->valueType == 0 || event->count == 0) {
      ++empty;
      continue;
    }
    ASSERT_EQ(std::string(event->path), path);
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
    for (uint32_t k = 0; k < event->count; ++k, ++next) {
      ordered = ordered && event->records.doubleDataTS[k].value == static_cast<double>(next) &&
                event->records.doubleDataTS[k].timestamp == 1000u + 16u * static_cast<uint64_t>(next);
    }
  }
  EXPECT_EQ(next, blocks);
  EXPECT_TRUE(ordered);
  EXPECT_GT(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 0.0);
}

TEST_F(BinmsgTest, streamed_vector_frames_become_vector_records) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/vec"}, {"value_type", 2}, {"value", 0}});
  connection->subscribe(NodePath("/dev1234/vec"));
  boost::json::array values;
  for (int i = 0; i < 300; ++i) values.push_back(i * 0.25);
  auto sent = emulator->command({{"cmd", "vector"}, {"path", "/dev1234/vec"}, {"values", values}, {"frame_bytes", 1024}});
  ASSERT_EQ(sent.at("frames").as_int64(), 3);
  auto event = test::makeEvent();
  uint64_t offset = 0;
  for (uint32_t frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(pollOne(*event));
    EXPECT_EQ(event->valueType, QV_VALUE_TYPE_VECTOR_DATA);
    const auto& v = *event->records.vectorData;
    EXPECT_EQ(v.blocknumber, frame);
    EXPECT_EQ(v.totalelements, 300u);
    EXPECT_EQ(v.blockoffset, offset);
    EXPECT_EQ(v.blockelements, frame < 2 ? 128u : 44u);
    EXPECT_EQ(v.flags, frame == 2 ? 1 : 0);
    EXPECT_EQ(v.elementtype, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
    double first;
    std::memcpy(&first, v.data, sizeof first);
    EXPECT_DOUBLE_EQ(first, static_cast<double>(offset) * 0.25);
    offset += v.blockelements;
  }
}

TEST_F(BinmsgTest, scope_shot_of_sixteen_bit_frames_gives_one_event_equal_to_numpy) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/scopes/0/wave"}, {"value_type", 2}, {"value", 0}});
  connection->subscribe(NodePath("/dev1234/scopes/0/wave"));
  auto shot = emulator->command({{"cmd", "scope"}, {"path", "/dev1234/scopes/0/wave"}, {"length", 4096},
                                 {"frames", 4}, {"frames_per_packet", 1}});
  auto& expected = shot.at("samples").as_array();
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event));
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_SCOPE_WAVE_EX);
  EXPECT_STREQ(event->path, "/dev1234/scopes/0/wave");
  const auto& wave = *event->records.scopeWaveEx;
  ASSERT_EQ(wave.samplecount, 4096u);
  EXPECT_EQ(wave.datatransfermode, 0);
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_EQ(wave.flags, 0);
  EXPECT_EQ(wave.sampleformat, 4);
  EXPECT_EQ(wave.totalsamples, 4096u);
  EXPECT_EQ(wave.channelenable[0], 1);
  EXPECT_EQ(wave.channelenable[1], 0);
  auto* samples = reinterpret_cast<const int16_t*>(wave.data);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    mismatches += samples[i] != expected[i].as_int64();
  }
  EXPECT_EQ(mismatches, 0u);
  connection->poll(*event, std::chrono::milliseconds(50));
  EXPECT_EQ(event->valueType, 0u) << "one shot, one event";
}

TEST_F(BinmsgTest, incomplete_scope_shot_is_returned_after_the_continuation_time_out) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/scopes/0/wave"}, {"value_type", 2}, {"value", 0}});
  connection->subscribe(NodePath("/dev1234/scopes/0/wave"));
  // Four frames announced, one sent.
  emulator->command({{"cmd", "scope"}, {"path", "/dev1234/scopes/0/wave"}, {"length", 1024}, {"frames", 4},
                     {"frames_per_packet", 1}, {"only_packets", 1}});
  test::LogCapture log;
  auto event = test::makeEvent();
  ASSERT_TRUE(pollOne(*event));
  EXPECT_TRUE(log.contains("Scope continuation was not received within timeout (10s), returning pending samples."));
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, 256u);
}

TEST_F(BinmsgTest, malformed_frame_breaks_the_connection_with_a_clear_error_on_every_later_call) {
  start();
  test::LogCapture log;
  // A header claiming a block shorter than a header.
  emulator->command({{"cmd", "raw"}, {"hex", "0f00000005000000000000000000"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THROW(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), QVIOInternalException);
  auto event = test::makeEvent();
  EXPECT_THROW(connection->poll(*event, std::chrono::milliseconds(10)), QVIOInternalException);
  EXPECT_TRUE(log.contains("Illegal block length 5 detected"));
}

TEST_F(BinmsgTest, write_to_a_peer_that_stopped_reading_gives_up_and_breaks_the_connection) {
  auto timeouts = test::shortTimeouts();
  timeouts.transfer.deadline = std::chrono::milliseconds(300);
  timeouts.transfer.writeGiveUp = std::chrono::milliseconds(1000);
  start({}, timeouts);
  emulator->command({{"cmd", "pause_reading"}});
  const std::vector<uint8_t> chunk(4 << 20, 0x55);
  test::LogCapture log;
  bool gaveUp = false;
  for (int i = 0; i < 40 && !gaveUp; ++i) {
    try {
      connection->setBinaryData(NodePath("/dev1234/features/serial"), chunk, SetValueMode::asynchronous);
    } catch (const QVIOInternalException& e) {
      gaveUp = std::string(e.what()).find("the peer accepted no data") != std::string::npos;
    }
  }
  EXPECT_TRUE(gaveUp);
  EXPECT_TRUE(log.contains("Timeout during TCP Write."));
  EXPECT_THROW(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), QVIOInternalException);
}

TEST_F(BinmsgTest, vector_set_to_a_peer_that_stopped_reading_gives_up_like_every_write) {
  auto timeouts = test::shortTimeouts();
  timeouts.transfer.deadline = std::chrono::milliseconds(300);
  timeouts.transfer.writeGiveUp = std::chrono::milliseconds(1000);
  start({}, timeouts);
  emulator->command({{"cmd", "pause_reading"}});
  const std::vector<double> wave(std::size_t{8} << 20, 0.5);
  std::string message;
  QVResult_enum code = QV_INFO_SUCCESS;
  try {
    connection->setVector(NodePath("/dev1234/awgs/0/waveform/waves/0"), wave.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE,
                          wave.size(), SetValueMode::plain);
  } catch (const QVIOInternalException& e) {
    message = e.what();
    code = e.code();
  }
  EXPECT_EQ(message, "During a Write, the connection to the device was lost: the peer accepted no data for 1 s.");
  EXPECT_EQ(code, QV_ERROR_CONNECTION);
  EXPECT_FALSE(connection->isConnected());
}

TEST_F(BinmsgTest, lost_connection_is_not_connected_and_connect_opens_a_new_one) {
  start();
  emulator->command({{"cmd", "close"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  try {
    connection->getIntegerData(NodePath("/dev1234/demods/0/order"));
    FAIL() << "the closed connection answered";
  } catch (const QVIOConnectionResetException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
  }
  EXPECT_FALSE(connection->isConnected());
  connection->connect("127.0.0.1", emulator->port(), QV_API_LEVEL6);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
}

TEST_F(BinmsgTest, closed_peer_is_reported_as_connection_reset) {
  start();
  emulator->command({{"cmd", "close"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THROW(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), QVIOConnectionResetException);
}

TEST_F(BinmsgTest, corrupted_vector_frame_is_refused_not_read_past_its_end) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/v"}, {"value_type", 2}, {"value", 0}});
  connection->subscribe(NodePath("/dev1234/v"));
  // Vector frame whose offset (4W) lies beyond the vector's total length L.
  std::string frame = "4300" "01000000" "0a00" "2f6465763132333" "42f76"  // type 67, count 1, path "/dev1234/v"
                      "0000000000000000" "2800"                            // time stamp, B = 40
                      "01000000" "00000000" "05000000" "08000000"         // C, D, E = double, L = 8
                      "00000000" "10000000" "00000000" "00000000"         // T, W = 16 words, unused, X
                      "0000000000000000";                                 // 8 data bytes
  std::string header = "0f000000";
  auto length = 12 + frame.size() / 2;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02x%02x0000", static_cast<unsigned>(length & 0xFF), static_cast<unsigned>(length >> 8));
  emulator->command({{"cmd", "raw"}, {"hex", header + hex + "00000000" + frame}});
  test::LogCapture log;
  auto event = test::makeEvent();
  // The frame is reported and dropped; the polls after it go on normally.
  for (int i = 0; i < 5; ++i) {
    connection->poll(*event, std::chrono::milliseconds(100));
    EXPECT_EQ(event->valueType, 0u);
  }
  EXPECT_TRUE(log.contains("Corrupted data detected"));
  EXPECT_TRUE(log.contains("Dropped a malformed block of type 15"));
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4) << "the stream itself is intact";
}

}  // namespace
}  // namespace vornak
