#include <array>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMapFamilies.hpp"

namespace vornak {

namespace {

using nodemaps::F;
using nodemaps::I;
using nodemaps::family;
using nodemaps::indirect;
using nodemaps::NodeFamily;

constexpr auto pallunRows = std::to_array<NodeFamily>({
    indirect(family("oscs/#/freq", 0x1408, NodeValueType::Frequency, 16, 0x10), 0x0, 0x8),
    family("sines/#/enables/#", 0x1500, I, 8, 0x40, 2, 0x4),
    family("sines/#/amplitudes/#", 0x1508, F, 8, 0x40, 2, 0x4),
    // Two sines share one set of indirect targets, told apart by the parity of their index.
    indirect(family("sines/#/oscselect", 0x1510, I, 8, 0x40), 0x9c, 0xc, 2),
    indirect(family("sines/#/phaseshift", 0x1514, NodeValueType::Phase, 8, 0x40), 0xa0, 0xc, 2),
    indirect(family("sines/#/harmonic", 0x1518, I, 8, 0x40), 0xa4, 0xc, 2),
    family("_/dios/0/output", 0x1a0c, I),
    family("awgs/#/outputs/#/modulation/mode", 0x6c08, I, 4, 0x80, 2, 0x40),
    family("awgs/#/outputs/#/gains/#", 0x6c14, F, 4, 0x80, 2, 0x40, 2, 0x8),
    indirect(family("oscs/phasereset", 0xdcac, I), 0x88),
    family("awgs/#/outputs/#/modulation/carriers/#/oscselect", 0x43000, I, 4, 0x100, 2, 0x80,
           4, 0x20),
    family("awgs/#/outputs/#/modulation/carriers/#/phaseshift", 0x43004, F, 4, 0x100, 2, 0x80,
           4, 0x20),
    family("awgs/#/outputs/#/modulation/carriers/#/harmonic", 0x43008, I, 4, 0x100, 2, 0x80,
           4, 0x20),
});

}  // namespace

template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_PALLUN>::get() {
  auto map = std::make_unique<NodeMap>();
  nodemaps::addFamilies(*map, pallunRows);
  return map;
}

}  // namespace vornak
