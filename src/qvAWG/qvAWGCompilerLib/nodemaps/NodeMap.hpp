#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

// How a program value is encoded for a device register. The codes are stored in the tables.
enum class NodeValueType : std::int32_t {
  Integer = 0,
  Long = 1,
  Float = 2,
  Double = 3,
  // In units of the sample clock / 2^48.
  Frequency = 4,
  // In units of 360 degrees / 2^23.
  Phase = 5,
};

// Register words a value of the type occupies: 2 for Long, Double and Frequency, else 1.
std::uint32_t nodeValueWords(NodeValueType type);

// One row of a register map.
struct NodeMapItem {
  // Byte address in the sequencer's device register space; a two-word value also occupies
  // address + 4.
  std::uint32_t address = 0;
  NodeValueType valueType = NodeValueType::Integer;
  // True: the value goes through the indirect user registers, with `offset` as the target.
  bool indirect = false;
  // Passed to the instrument unchanged; 0 on every direct row.
  std::uint32_t offset = 0;

  bool operator==(const NodeMapItem&) const = default;
};

// Relative node path (lower case, no leading "/", decimal indices without leading zeros) to
// its register.
using NodeMap = std::map<std::string, NodeMapItem>;

// The register map of one device type. Each call builds a fresh map owned by the caller.
template <AwgDeviceType T>
struct GetNodeMap {
  static std::unique_ptr<NodeMap> get();
};

template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_OSTREL>::get();
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_PALLUN>::get();
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_TARVIK>::get();
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_MORSK_QA>::get();
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_MORSK_SG>::get();

// The map a compilation for `type` uses: the type's own table for 1, 2, 4 and 8, none (null)
// for 0, and the signal-generator table for every other type, WQTQC included.
std::unique_ptr<NodeMap> makeNodeMap(AwgDeviceType type);

}  // namespace vornak
