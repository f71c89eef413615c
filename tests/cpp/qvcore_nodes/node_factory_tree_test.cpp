#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

using test::messageOf;

// Through an event, whose value type is the server's plain number: a code that is no value of
// the enum never becomes one.
std::unique_ptr<QvNode> make(std::uint32_t code, QVAPIVersion_enum level = QV_API_LEVEL6) {
  const auto event = std::make_unique<QVEvent>();
  event->valueType = code;
  return CoreNodeFactory::makeNode(*event, level);
}

struct FactoryCase {
  std::uint32_t code;
  QVAPIVersion_enum level;
  const std::type_info& type;
  bool timestamped;
};

TEST(CoreNodeFactory, value_type_codes_make_their_node_classes_with_one_empty_chunk) {
  const std::vector<FactoryCase> cases = {
      {1, QV_API_LEVEL6, typeid(qvData<CoreDouble>), false},
      {2, QV_API_LEVEL1, typeid(qvData<CoreInteger>), false},
      {3, QV_API_LEVEL6, typeid(qvData<CoreDemodSample>), true},
      {4, QV_API_LEVEL6, typeid(qvData<CoreScopeWave>), false},
      {5, QV_API_LEVEL6, typeid(qvData<CoreAuxInSample>), true},
      {6, QV_API_LEVEL6, typeid(qvData<CoreDioSample>), true},
      {7, QV_API_LEVEL6, typeid(qvData<std::string>), false},
      {8, QV_API_LEVEL6, typeid(qvData<CorePwaWave>), true},
      {16, QV_API_LEVEL6, typeid(qvData<CoreTreeChange>), false},
      {32, QV_API_LEVEL0, typeid(qvData<CoreDouble>), true},
      {33, QV_API_LEVEL6, typeid(qvData<CoreInteger>), true},
      {34, QV_API_LEVEL6, typeid(qvData<CoreComplex>), true},
      {35, QV_API_LEVEL6, typeid(qvData<CoreScopeWave>), true},
      {36, QV_API_LEVEL6, typeid(qvData<CoreScopeWave>), true},
      {38, QV_API_LEVEL5, typeid(qvData<std::string>), true},
      {38, QV_API_LEVEL6, typeid(qvData<CoreString>), true},
      {46, QV_API_LEVEL6, typeid(qvData<CoreCounterSample>), true},
      {47, QV_API_LEVEL6, typeid(qvData<CoreTriggerSample>), true},
      {48, QV_API_LEVEL6, typeid(qvData<CoreTreeChange>), true},
      {50, QV_API_LEVEL6, typeid(qvData<CoreAsyncReply>), true},
      {67, QV_API_LEVEL6, typeid(qvData<CoreVectorData>), true},
      {68, QV_API_LEVEL6, typeid(qvData<CoreImpedanceSample>), true},
      {69, QV_API_LEVEL6, typeid(qvData<WqtWaveformVectorData>), true},
      {70, QV_API_LEVEL6, typeid(qvData<WqtResultLoggerVectorData>), true},
      {71, QV_API_LEVEL6, typeid(qvData<WqtScopeVectorData>), true},
      {72, QV_API_LEVEL6, typeid(qvData<WqtDemodulatorVectorData>), true},
  };
  for (const auto& c : cases) {
    const auto node = make(c.code, c.level);
    const QvNode& ref = *node;
    EXPECT_EQ(typeid(ref), c.type) << c.code << " at level " << c.level;
    EXPECT_EQ(node->isTimestamped(), c.timestamped) << c.code;
    EXPECT_EQ(node->size(), 1u) << c.code;
    EXPECT_TRUE(node->emptyChunks()) << c.code;
    EXPECT_TRUE(node->getName().empty()) << c.code;
    EXPECT_DOUBLE_EQ(node->getTimeBase(), 4.761904761904762e-9) << c.code;
    EXPECT_FALSE(node->isChunked() || node->isEquiSampled()) << c.code;
  }
}

TEST(CoreNodeFactory, unknown_codes_ask_for_an_upgrade) {
  for (std::uint32_t code : {0u, 9u, 37u, 73u, 0xFFFFFFFFu}) {
    const std::string number = std::to_string(static_cast<std::int32_t>(code));
    EXPECT_EQ(messageOf<Exception>([&] { make(code); }),
              "Unknown node type (" + number + "). Consider to upgrade the Kestro API.");
  }
}

TEST(CoreNodeFactory, event_overload_reads_the_value_type) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DIO_SAMPLE, "/dev1/dios/0/input");
  const auto node = CoreNodeFactory::makeNode(*event, QV_API_LEVEL6);
  EXPECT_NE(dynamic_cast<qvData<CoreDioSample>*>(node.get()), nullptr);
}

std::shared_ptr<QvNode> doubleNodeWithChunks(std::size_t count) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->resize(count);
  return node;
}

TEST(CoreNodeTree, iterates_in_byte_order_and_keeps_present_entries) {
  CoreNodeTree tree;
  const auto first = doubleNodeWithChunks(1);
  EXPECT_TRUE(tree.insert("/dev1/b", first).second);
  tree.insert({"/dev1/a", doubleNodeWithChunks(2)});
  tree.insert("/DEV1/z", doubleNodeWithChunks(3));
  const auto [position, inserted] = tree.insert("/dev1/b", doubleNodeWithChunks(4));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(position->second, first);

  std::vector<std::string> paths;
  for (const auto& [path, node] : tree) {
    paths.push_back(path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/DEV1/z", "/dev1/a", "/dev1/b"}));
  EXPECT_EQ(getChunkCount(tree), 3u);
  EXPECT_EQ(getChunkCount(CoreNodeTree{}), 0u);
}

TEST(CoreNodeTree, map_operations_behave_as_on_a_map) {
  CoreNodeTree tree;
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(tree["/x"]);
  EXPECT_TRUE(tree.contains("/x"));
  EXPECT_THROW(tree.at("/y"), std::out_of_range);
  tree["/y"] = doubleNodeWithChunks(1);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_NE(tree.find("/y"), tree.end());
  EXPECT_EQ(tree.erase("/x"), 1u);
  EXPECT_EQ(tree.erase("/x"), 0u);
  CoreNodeTree other;
  other.swap(tree);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(other.erase(other.begin()), other.end());
}

TEST(CoreNodeTree, shift_and_append_reach_every_node) {
  CoreNodeTree tree;
  tree["/a"] = doubleNodeWithChunks(2);
  tree["/b"] = doubleNodeWithChunks(3);
  appendChunks(tree);
  EXPECT_EQ(tree.at("/a")->size(), 3u);
  EXPECT_EQ(tree.at("/b")->size(), 4u);
  const auto newestOfA = tree.at("/a")->getChunkHeader(0);
  shiftChunks(tree);
  EXPECT_EQ(tree.at("/a")->size(), 3u);
  EXPECT_NE(tree.at("/a")->getChunkHeader(0), newestOfA);

  tree["/c"] = std::make_shared<QvNodeNone>();
  EXPECT_EQ(messageOf<Exception>([&] { appendChunks(tree); }), "qvNodeNone cannot grow.");
  EXPECT_EQ(tree.at("/a")->size(), 4u);  // nodes before the failing one keep their new chunk
}

TEST(CoreNodeTree, tree_alignment_lines_up_demodulator_nodes) {
  auto demod = [](std::vector<std::uint64_t> stamps) {
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->resize(1);
    for (auto t : stamps) {
      CoreDemodSample s;
      s.timestamp = t;
      node->pushBackChunk(s);
    }
    return node;
  };
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = demod({100, 110, 120});
  tree["/dev1/demods/1/sample"] = demod({105, 115, 125});
  tree["/dev1/pids/0/value"] = doubleNodeWithChunks(1);
  std::uint64_t t = 0;
  for (const auto& [path, node] : tree) {
    node->alignFront(t);
  }
  bool aligned = true;
  for (const auto& [path, node] : tree) {
    aligned = node->alignFront(t) && aligned;
  }
  // The first pass raises t to the latest start (105); the second cuts each node at its first
  // sample from there on.
  EXPECT_TRUE(aligned);
  EXPECT_EQ(t, 115u);
  auto stamps = [&](const std::string& path) {
    std::vector<std::uint64_t> result;
    for (const auto& s : dynamic_cast<qvData<CoreDemodSample>&>(*tree.at(path)).getLastDataChunk().data) {
      result.push_back(s.timestamp);
    }
    return result;
  };
  EXPECT_EQ(stamps("/dev1/demods/0/sample"), (std::vector<std::uint64_t>{110, 120}));
  EXPECT_EQ(stamps("/dev1/demods/1/sample"), (std::vector<std::uint64_t>{115, 125}));
}

}  // namespace
}  // namespace vornak
