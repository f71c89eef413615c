/*
 * Checks that the table of value types, the codes given to node types and the node factory agree.
 * The first test compares codeOfNode with literal codes; the second walks the codes 0 to 255 and
 * holds the factory against each table row. A change to a row has to match the factory as well as
 * these literals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

// The codes by which a module's read cache names nodes, from the node's kind and its flag.
TEST(ValueTypeTable, read_cache_names_each_node_kind_by_its_code) {
  // Codes expected with the flag set and unset; actual holds the computed ones in that same order.
  struct Case {
    std::uint32_t stamped;
    std::uint32_t plain;
    std::uint32_t actual[2];
  };
  const Case cases[] = {
      {32, 1, {codeOfNode<CoreDouble>(true), codeOfNode<CoreDouble>(false)}},
      {33, 2, {codeOfNode<CoreInteger>(true), codeOfNode<CoreInteger>(false)}},
      {38, 7, {codeOfNode<CoreString>(true), codeOfNode<CoreString>(false)}},
      {38, 7, {codeOfNode<std::string>(true), codeOfNode<std::string>(false)}},
      {48, 16, {codeOfNode<CoreTreeChange>(true), codeOfNode<CoreTreeChange>(false)}},
      {36, 4, {codeOfNode<CoreScopeWave>(true), codeOfNode<CoreScopeWave>(false)}},
      {3, 3, {codeOfNode<CoreDemodSample>(true), codeOfNode<CoreDemodSample>(false)}},
      {34, 34, {codeOfNode<CoreComplex>(true), codeOfNode<CoreComplex>(false)}},
      {8, 8, {codeOfNode<CorePwaWave>(true), codeOfNode<CorePwaWave>(false)}},
      {64, 64, {codeOfNode<CoreSweeperWave>(true), codeOfNode<CoreSweeperWave>(false)}},
      {65, 65, {codeOfNode<CoreSpectrumWave>(true), codeOfNode<CoreSpectrumWave>(false)}},
      {66, 66, {codeOfNode<CoreAdvisorWave>(true), codeOfNode<CoreAdvisorWave>(false)}},
      {47, 47, {codeOfNode<CoreTriggerSample>(true), codeOfNode<CoreTriggerSample>(false)}},
      {0, 0, {codeOfNode<WqtScopeVectorData>(true), codeOfNode<WqtDemodulatorVectorData>(false)}},
      {0, 0, {codeOfNode<std::uint64_t>(true), codeOfNode<std::uint64_t>(false)}},
  };
  // Where both numbers are equal the flag makes no difference to the code, and 0 stands for types
  // that have no code here.
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual[0], c.stamped);
    EXPECT_EQ(c.actual[1], c.plain);
  }
}

// Every code an event can carry makes a node whose time stamping is the row's, and the
// module-only codes make none.
TEST(ValueTypeTable, node_factory_follows_the_rows) {
  for (std::uint32_t code = 0; code < 256; ++code) {
    const ValueTypeFacts* facts = valueTypeFacts(code);
    const bool made = CoreNodeFactory::knowsValueType(code);
    // Stops the test on a mismatch, so that a code the factory knows has a row and facts can be
    // dereferenced below.
    ASSERT_EQ(made, facts != nullptr && facts->carried()) << code;
    if (made) {
      const auto node = CoreNodeFactory::makeNode(static_cast<QVValueType_enum>(code), QV_API_LEVEL6);
      EXPECT_EQ(node->isTimestamped(), facts->stamped) << code;
    }
  }
  EXPECT_EQ(valueTypeFacts(QV_VALUE_TYPE_DEMOD_SAMPLE)->recordSize, sizeof(QVDemodSample));
  EXPECT_EQ(valueTypeFacts(QV_VALUE_TYPE_DOUBLE_DATA)->recordSize, sizeof(double));
  // A row may state a record size of 0, so code that divides by recordSize has to check it first.
  EXPECT_EQ(valueTypeFacts(QV_VALUE_TYPE_SCOPE_WAVE_EX)->recordSize, 0u);
}

}  // namespace
}  // namespace vornak
