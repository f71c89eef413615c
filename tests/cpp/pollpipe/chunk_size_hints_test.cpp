/*
 * Checks two parts of sizing poll chunks ahead of time. `ChunkSizeHints` remembers per path how
 * many values the newest chunk held and answers with a quarter more; `ConverterToQvNode` takes
 * such a number as room to reserve when it makes a node. The second test passes two queued events
 * through `execute`, the missing-sample handler and the converter: `convert` creates the node from
 * the first, `transfer` appends the second to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pollpipe/fake_poll_session.hpp"
#include "qvInterface/qvCore/CoreNode.hpp"
#include "qvInterface/qvCore/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

namespace vornak::detail {
namespace {

using test::demodEvent;
using test::FakePollSession;

const std::string samplePath = "/dev1/demods/0/sample";

TEST(ChunkSizeHints, expect_a_quarter_more_than_the_newest_chunk_held_until_forgotten) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->resize(1);
  for (int i = 0; i < 40; ++i) {
    node->getLastDataChunk().data.emplace_back();
  }
  CoreNodeTree tree;
  tree.insert(samplePath, node);
  tree.insert("/dev1/demods/1/sample", nullptr);  // an entry without a node is passed over

  ChunkSizeHints hints;
  EXPECT_EQ(hints.expected(samplePath), 0u);
  hints.remember(tree);
  // 40 values held plus a quarter, 40 + 10 = 50.
  EXPECT_EQ(hints.expected(samplePath), 50u);
  EXPECT_EQ(hints.expected("/dev1/demods/1/sample"), 0u);
  hints.erase({samplePath});
  EXPECT_EQ(hints.expected(samplePath), 0u);
  // Remembered again after the erase, so that `clear` has something to forget.
  hints.remember(tree);
  hints.clear();
  EXPECT_EQ(hints.expected(samplePath), 0u);
}

TEST(ChunkSizeHints, a_node_made_with_room_keeps_its_storage_and_values_while_blocks_arrive) {
  FakePollSession session;
  auto event = std::make_unique<QVEvent>();
  SessionPollNodeData pollNodeData{session, *event};
  MissingSampleHandler handler;
  // Three samples from 1000 in steps of 100 end at 1200, so the second event, starting at 1300,
  // continues without a gap.
  session.queue.push_back(demodEvent(samplePath, 1000, 100, 3));
  session.queue.push_back(demodEvent(samplePath, 1300, 100, 4));

  auto data = pollNodeData.execute(std::chrono::milliseconds(0));
  ASSERT_NE(data, nullptr);
  std::unique_ptr<QvNode> node =
      ConverterToQvNode(session, PollFlags::DEFAULT, QV_API_LEVEL6, handler.process(*data, PollFlags::DEFAULT))
          .convert(*data, 64);
  auto& chunk = dynamic_cast<qvData<CoreDemodSample>&>(*node).getLastDataChunk();
  EXPECT_GE(chunk.data.capacity(), 64u);
  // Taken before the second block arrives: a reallocation while appending would move the storage
  // and make this pointer differ from the later `data()`.
  const CoreDemodSample* storage = chunk.data.data();

  data = pollNodeData.execute(std::chrono::milliseconds(0));
  ASSERT_NE(data, nullptr);
  ConverterToQvNode(session, PollFlags::DEFAULT, QV_API_LEVEL6, handler.process(*data, PollFlags::DEFAULT))
      .transfer(*data, *node);
  ASSERT_EQ(chunk.data.size(), 7u);
  EXPECT_EQ(chunk.data.data(), storage);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    EXPECT_EQ(chunk.data[i].timestamp, 1000 + 100 * i);
  }
  EXPECT_EQ(node->newestChunkValues(), 7u);
}

}  // namespace
}  // namespace vornak::detail
