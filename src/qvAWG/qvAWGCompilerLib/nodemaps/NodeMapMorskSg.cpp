#include <array>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMapFamilies.hpp"

namespace vornak {

namespace {

// Every row is direct; each channel has one sine generator and eight oscillators.
constexpr auto morskSgRows = std::to_array<nodemaps::NodeFamily>({
    nodemaps::family("sgchannels/#/sines/0/phaseshift", 0x9001c, NodeValueType::Phase, 8, 0x40),
    nodemaps::family("sgchannels/#/oscs/#/freq", 0x91400, NodeValueType::Frequency, 8, 0x80, 8,
                     0x10),
});

}  // namespace

template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_MORSK_SG>::get() {
  auto map = std::make_unique<NodeMap>();
  nodemaps::addFamilies(*map, morskSgRows);
  return map;
}

}  // namespace vornak
