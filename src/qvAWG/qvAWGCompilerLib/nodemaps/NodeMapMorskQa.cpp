#include <array>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMapFamilies.hpp"

namespace vornak {

namespace {

// Unlike the other oscillator frequencies these rows take the direct path.
constexpr auto morskQaRows = std::to_array<nodemaps::NodeFamily>({
    nodemaps::family("qachannels/#/oscs/0/freq", 0x83600, NodeValueType::Frequency, 4, 0x20),
});

}  // namespace

template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_MORSK_QA>::get() {
  auto map = std::make_unique<NodeMap>();
  nodemaps::addFamilies(*map, morskQaRows);
  return map;
}

}  // namespace vornak
