/*
 * Expands compact row families into a flat map from node path to register. makeNodeMap picks the
 * table for a device type, the get() it calls starts an empty map, and addFamilies fills that map,
 * using fillIndices for the keys.
 */
#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMap.hpp"

#include <string>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMapFamilies.hpp"

namespace vornak {

std::uint32_t nodeValueWords(NodeValueType type) {
  switch (type) {
    case NodeValueType::Long:
    case NodeValueType::Double:
    case NodeValueType::Frequency:
      return 2;
    default:
      return 1;
  }
}

std::unique_ptr<NodeMap> makeNodeMap(AwgDeviceType type) {
  switch (type) {
    case AWG_DEVICE_NONE:
      return nullptr;
    case AWG_DEVICE_OSTREL:
      return GetNodeMap<AWG_DEVICE_OSTREL>::get();
    case AWG_DEVICE_PALLUN:
      return GetNodeMap<AWG_DEVICE_PALLUN>::get();
    case AWG_DEVICE_TARVIK:
      return GetNodeMap<AWG_DEVICE_TARVIK>::get();
    case AWG_DEVICE_MORSK_QA:
      return GetNodeMap<AWG_DEVICE_MORSK_QA>::get();
    default:
      return GetNodeMap<AWG_DEVICE_MORSK_SG>::get();
  }
}

namespace nodemaps {

namespace {

std::string fillIndices(const char* pattern, const std::uint32_t (&indices)[3]) {
  std::string key;
  std::size_t position = 0;
  for (const char* c = pattern; *c != '\0'; ++c) {
    if (*c == '#') {
      // Marks consume indices left to right, so a pattern may hold at most three '#'; a fourth
      // would read past the array.
      key += std::to_string(indices[position++]);
    } else {
      key += *c;
    }
  }
  return key;
}

}  // namespace

void addFamilies(NodeMap& map, std::span<const NodeFamily> families) {
  for (const NodeFamily& family : families) {
    std::uint32_t i[3];
    // An unused position has count 1 and runs once with index 0; a count of 0 yields no rows.
    for (i[0] = 0; i[0] < family.counts[0]; ++i[0]) {
      for (i[1] = 0; i[1] < family.counts[1]; ++i[1]) {
        for (i[2] = 0; i[2] < family.counts[2]; ++i[2]) {
          NodeMapItem item;
          item.address = family.address + i[0] * family.strides[0] + i[1] * family.strides[1] +
                         i[2] * family.strides[2];
          item.valueType = family.valueType;
          item.indirect = family.indirect;
          if (family.indirect) {
            // Only the first index moves the offset: oscs/3/freq, with base 0 and step 8, gets
            // 0x18.
            const std::uint32_t n =
                family.offsetPeriod == 0 ? i[0] : i[0] % family.offsetPeriod;
            item.offset = family.offsetBase + family.offsetStep * n;
          }
          map.insert_or_assign(fillIndices(family.pattern, i), item);
        }
      }
    }
  }
}

}  // namespace nodemaps

}  // namespace vornak
