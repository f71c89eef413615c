#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/DeliveredStreams.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"

namespace vornak::detail {
namespace {

// A tree of demodulator nodes, of one sample each, or none for an empty path.
CoreNodeTree treeOf(std::initializer_list<std::pair<std::string, bool>> paths) {
  CoreNodeTree tree;
  for (const auto& [path, holdsValues] : paths) {
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->resize(1);
    if (holdsValues) {
      node->getLastDataChunk().data.emplace_back();
    }
    tree.insert(path, node);
  }
  return tree;
}

TEST(DeliveredStreams, a_stream_is_delivered_once_a_poll_hands_over_values_of_it) {
  DeliveredStreams delivered;
  delivered.handOver(treeOf({{"/dev1/demods/0/sample", true}, {"/dev1/demods/1/sample", false}}), 1);
  EXPECT_TRUE(delivered.contains("/dev1/demods/0/sample"));
  EXPECT_FALSE(delivered.contains("/dev1/demods/1/sample"));
}

TEST(DeliveredStreams, a_subscription_begins_the_streams_it_covers_anew) {
  struct Case {
    std::string pattern;
    bool zeroCovered;
    bool otherDeviceCovered;
  };
  for (const Case& c : {Case{"/dev1/demods/0/sample", true, false}, Case{"/dev1/demods", true, false},
                        Case{"/dev1/demods/*/sample", true, false}, Case{"/*/demods/0/sample", true, true},
                        Case{"*", true, true}, Case{"/dev1/demods/1/sample", false, false}}) {
    DeliveredStreams delivered;
    delivered.handOver(treeOf({{"/dev1/demods/0/sample", true}, {"/dev2/demods/0/sample", true}}), 1);
    delivered.subscribed(c.pattern);
    EXPECT_EQ(!delivered.contains("/dev1/demods/0/sample"), c.zeroCovered) << c.pattern;
    EXPECT_EQ(!delivered.contains("/dev2/demods/0/sample"), c.otherDeviceCovered) << c.pattern;
  }
}

TEST(DeliveredStreams, a_stream_idle_as_long_as_other_poll_state_is_forgotten) {
  DeliveredStreams delivered;
  const std::string path = "/dev1/demods/0/sample";
  delivered.handOver(treeOf({{path, true}}), 1);
  for (std::uint64_t poll = 1; poll < 1 + idlePolls; ++poll) {
    delivered.endPoll(poll);
    EXPECT_TRUE(delivered.contains(path)) << poll;
  }
  delivered.endPoll(1 + idlePolls);
  EXPECT_FALSE(delivered.contains(path));
  EXPECT_EQ(delivered.paths(), 0u);
}

}  // namespace
}  // namespace vornak::detail
