#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qvcore_nodes_grids/grid_source.hpp"

namespace vornak {
namespace {

using test::Stamps;
using Node = qvData<CoreDouble>;
using Pieces = std::vector<Stamps>;

StreamingTransition at(std::uint64_t time, bool on) {
  StreamingTransition t;
  t.deviceTimestamps = {{"dev1", time}};
  t.streamingOn = on;
  return t;
}

Pieces stampsOf(const Node::NodeList& nodes) {
  Pieces result;
  for (const auto& node : nodes) {
    auto& piece = result.emplace_back();
    for (const auto& chunk : dynamic_cast<const Node&>(*node)) {
      for (const auto& value : chunk->data) {
        piece.push_back(value.timestamp);
      }
    }
  }
  return result;
}

TEST(NodeSplitTransitions, a_transition_earlier_than_its_predecessor_cuts_where_that_one_did) {
  const auto node = test::sourceAt<CoreDouble>({{50, 100, 150, 200, 250}}, 0);
  Node::NodeList nodes;
  node->split(nodes, {at(150, true), at(100, false), at(60, true)}, "dev1");
  EXPECT_EQ(stampsOf(nodes), (Pieces{{}, {150, 200, 250}}));
}

TEST(NodeSplitTransitions, pieces_follow_the_nodes_already_listed) {
  const auto node = test::sourceAt<CoreDouble>({{50, 100, 150}}, 0);
  Node::NodeList nodes{test::sourceAt<CoreDouble>({{1}}, 0)};
  node->split(nodes, {at(100, true), at(150, false)}, "dev1");
  EXPECT_EQ(stampsOf(nodes), (Pieces{{1}, {100}}));
}

TEST(NodeSplitTransitions, a_node_without_values_gives_empty_pieces) {
  const auto node = test::sourceAt<CoreDouble>({{}}, 0);
  Node::NodeList nodes;
  node->split(nodes, {at(100, false), at(150, false), at(200, true)}, "dev1");
  EXPECT_EQ(stampsOf(nodes), (Pieces{{}, {}, {}}));
  for (const auto& piece : nodes) {
    EXPECT_EQ(piece->size(), 1u);
  }
}

}  // namespace
}  // namespace vornak
