#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "poll/fake_poll_session.hpp"
#include "poll/sample_path.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

namespace vornak::detail {
namespace {

using test::demodEvent;
using test::FakePollSession;

using test::samplePath;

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
  EXPECT_EQ(hints.expected(samplePath), 50u);
  EXPECT_EQ(hints.expected("/dev1/demods/1/sample"), 0u);
  hints.erase({samplePath});
  EXPECT_EQ(hints.expected(samplePath), 0u);
  hints.remember(tree);
  hints.clear();
  EXPECT_EQ(hints.expected(samplePath), 0u);
}

TEST(ChunkSizeHints, expect_room_for_the_largest_of_the_recent_polls_of_a_path) {
  ChunkSizeHints hints;
  const auto poll = [&hints](std::size_t values) {
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->resize(1);
    node->getLastDataChunk().data.resize(values);
    CoreNodeTree tree;
    tree.insert(samplePath, std::move(node));
    hints.remember(tree);
  };
  poll(400);
  // Shorter polls after a long one, and polls that brought the path nothing, keep its room.
  for (std::uint64_t i = 1; i < ChunkSizeHints::idlePolls; ++i) {
    poll(40);
    hints.remember(CoreNodeTree{});
    EXPECT_EQ(hints.expected(samplePath), 500u) << "after " << i << " shorter polls";
  }
  poll(40);
  EXPECT_EQ(hints.expected(samplePath), 50u);
  poll(80);
  EXPECT_EQ(hints.expected(samplePath), 100u);
}

TEST(ChunkSizeHints, keep_the_storage_and_counts_of_a_path_until_it_has_been_quiet_for_a_number_of_polls) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->resize(1);
  node->getLastDataChunk().data.resize(3);
  const std::weak_ptr<QvNode> watched = node;
  ChunkSizeHints hints;
  {
    CoreNodeTree tree;
    tree.insert(samplePath, std::move(node));
    hints.remember(tree);
  }
  const CoreNodeTree quiet;
  for (std::uint64_t poll = 0; poll < ChunkSizeHints::idlePolls; ++poll) {
    hints.remember(quiet);
  }
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(hints.expected(samplePath), 3u);
  hints.remember(quiet);
  EXPECT_TRUE(watched.expired());
  // The counts go with the storage: a session meeting ever-new paths keeps none of the old.
  EXPECT_EQ(hints.expected(samplePath), 0u);
  EXPECT_EQ(hints.paths(), 0u);
}

// Two polls of a stream below the node tree: the first node is remembered, the second made with
// what the first left.
class TwoPolls : public ::testing::Test {
protected:
  std::unique_ptr<QvNode> convertNext() {
    auto data = pollNodeData.execute(std::chrono::milliseconds(0));
    EXPECT_NE(data, nullptr);
    return ConverterToQvNode(session, PollFlags::DEFAULT, QV_API_LEVEL6, handler.process(*data, PollFlags::DEFAULT))
        .convert(*data, &hints);
  }
  void appendNext(QvNode& node) {
    auto data = pollNodeData.execute(std::chrono::milliseconds(0));
    ASSERT_NE(data, nullptr);
    ConverterToQvNode(session, PollFlags::DEFAULT, QV_API_LEVEL6, handler.process(*data, PollFlags::DEFAULT))
        .transfer(*data, node);
  }
  static std::vector<CoreDemodSample>& values(QvNode& node) {
    return dynamic_cast<qvData<CoreDemodSample>&>(node).getLastDataChunk().data;
  }

  FakePollSession session;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
  SessionPollNodeData pollNodeData{session, *event};
  MissingSampleHandler handler;
  ChunkSizeHints hints;
};

TEST_F(TwoPolls, the_next_node_takes_over_the_storage_nobody_holds_and_keeps_it_while_blocks_arrive) {
  session.queue.push_back(demodEvent(samplePath, 1000, 100, 40));
  session.queue.push_back(demodEvent(samplePath, 5000, 100, 3));
  session.queue.push_back(demodEvent(samplePath, 5300, 100, 4));
  const CoreDemodSample* firstStorage = nullptr;
  {
    CoreNodeTree first;
    first.insert(samplePath, convertNext());
    firstStorage = values(*first.at(samplePath)).data();
    hints.remember(first);
  }
  std::unique_ptr<QvNode> node = convertNext();
  auto& second = values(*node);
  EXPECT_EQ(second.data(), firstStorage);
  EXPECT_GE(second.capacity(), 40u);
  appendNext(*node);
  ASSERT_EQ(second.size(), 7u);
  EXPECT_EQ(second.data(), firstStorage);
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].timestamp, 5000 + 100 * i);
  }
  EXPECT_EQ(node->newestChunkValues(), 7u);
}

TEST_F(TwoPolls, a_node_the_caller_still_holds_keeps_its_values) {
  session.queue.push_back(demodEvent(samplePath, 1000, 100, 40));
  session.queue.push_back(demodEvent(samplePath, 5000, 100, 3));
  CoreNodeTree first;
  first.insert(samplePath, convertNext());
  hints.remember(first);
  std::unique_ptr<QvNode> node = convertNext();
  EXPECT_NE(values(*node).data(), values(*first.at(samplePath)).data());
  EXPECT_EQ(values(*first.at(samplePath)).size(), 40u);
  EXPECT_EQ(values(*first.at(samplePath)).back().timestamp, 1000u + 39 * 100);
  EXPECT_EQ(values(*node).size(), 3u);
}

}  // namespace
}  // namespace vornak::detail
