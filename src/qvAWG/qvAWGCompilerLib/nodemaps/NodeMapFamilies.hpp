#pragma once

#include <cstdint>
#include <span>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMap.hpp"

namespace vornak::nodemaps {

// Short names of the value types, for the tables of the node maps.
constexpr NodeValueType I = NodeValueType::Integer;
constexpr NodeValueType L = NodeValueType::Long;
constexpr NodeValueType F = NodeValueType::Float;
constexpr NodeValueType D = NodeValueType::Double;
constexpr NodeValueType FREQ = NodeValueType::Frequency;

// A family of rows: a path pattern whose '#' marks are replaced, left to right, by the
// indices of up to three index positions. Every combination of the indices is a row; its
// address is `address` plus index times stride summed over the positions. Indirect rows get
// the offset offsetBase + offsetStep * (first index, reduced modulo offsetPeriod when that is
// not 0). Keeping the tables in this form keeps them readable against the register layout.
struct NodeFamily {
  const char* pattern;
  std::uint32_t address;
  NodeValueType valueType;
  std::uint32_t counts[3] = {1, 1, 1};
  std::uint32_t strides[3] = {0, 0, 0};
  bool indirect = false;
  std::uint32_t offsetBase = 0;
  std::uint32_t offsetStep = 0;
  std::uint32_t offsetPeriod = 0;
};

constexpr NodeFamily family(const char* pattern, std::uint32_t address, NodeValueType type,
                            std::uint32_t count0 = 1, std::uint32_t stride0 = 0,
                            std::uint32_t count1 = 1, std::uint32_t stride1 = 0,
                            std::uint32_t count2 = 1, std::uint32_t stride2 = 0) {
  return NodeFamily{pattern, address, type, {count0, count1, count2}, {stride0, stride1, stride2}};
}

constexpr NodeFamily indirect(NodeFamily rows, std::uint32_t offsetBase,
                              std::uint32_t offsetStep = 0, std::uint32_t offsetPeriod = 0) {
  rows.indirect = true;
  rows.offsetBase = offsetBase;
  rows.offsetStep = offsetStep;
  rows.offsetPeriod = offsetPeriod;
  return rows;
}

// Adds every row of the families to `map`; a later row with a key already present replaces
// the earlier one.
void addFamilies(NodeMap& map, std::span<const NodeFamily> families);

}  // namespace vornak::nodemaps
