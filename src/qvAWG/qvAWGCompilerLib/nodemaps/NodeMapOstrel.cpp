/*
 * Holds the register layout of two device types as constexpr tables and builds a map for each from
 * them. Both get() functions start with an empty map and hand it, block by block, to addFamilies,
 * which expands the patterns into rows. The scope, signal input and output, awgs, auxouts and
 * triggers tables feed both maps, so an edit there changes both device types. Rows are keyed by
 * path, not by address, so two rows given the same address would both stay in the map.
 */
#include <array>

#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMapFamilies.hpp"

namespace vornak {

namespace {

using nodemaps::D;
using nodemaps::F;
using nodemaps::FREQ;
using nodemaps::I;
using nodemaps::L;
using nodemaps::family;
using nodemaps::indirect;
using nodemaps::NodeFamily;

// Oscillator frequencies go through the indirect path, one two-word slot per oscillator.
constexpr auto oscs = std::to_array<NodeFamily>({
    indirect(family("oscs/#/freq", 0x1400, FREQ, 8, 0x8), 0x0, 0x8),
});

// The address and the offset of an indirect row advance independently. demods/3/oscselect has
// address 0x1510 + 3 * 0x80 = 0x1690 but offset 0x30000040 + 3 * 4 = 0x3000004c, while phaseshift
// steps its offset by 0x40, so demods/2/phaseshift gets 0x3000010c.
constexpr auto demods = std::to_array<NodeFamily>({
    family("demods/#/adcselect", 0x1500, I, 8, 0x80),
    family("demods/#/order", 0x1504, I, 8, 0x80),
    family("demods/#/rate", 0x150c, F, 8, 0x80),
    indirect(family("demods/#/oscselect", 0x1510, I, 8, 0x80), 0x30000040, 0x4),
    family("demods/#/harmonic", 0x1514, I, 8, 0x80),
    indirect(family("demods/#/phaseshift", 0x1518, I, 8, 0x80), 0x3000008c, 0x40),
    family("demods/#/sinc", 0x151c, I, 8, 0x80),
    family("demods/#/bypass", 0x1520, I, 8, 0x80),
    family("demods/#/timeconstant", 0x1524, F, 8, 0x80),
    family("demods/#/enable", 0x1528, I, 8, 0x80),
});

// The scope index is a literal 0 in the path, so the first '#' here is the channel and takes
// count0 and stride0. The channel registers interleave: inputselect lies at 0x1a28 and 0x1a30,
// bwlimit at 0x1a2c and 0x1a34, which leaves 0x1a38 for segments/count. The limits use a stride of
// 0xc instead, giving limitlower 0x1aa0 and 0x1aac.
constexpr auto scopes = std::to_array<NodeFamily>({
    family("scopes/0/enable", 0x1a00, I),
    family("scopes/0/time", 0x1a04, I),
    family("scopes/0/trigenable", 0x1a08, I),
    family("scopes/0/trigrising", 0x1a0c, I),
    family("scopes/0/trigfalling", 0x1a10, I),
    family("scopes/0/triglevel", 0x1a14, F),
    family("scopes/0/length", 0x1a18, I),
    family("scopes/0/trigholdoff", 0x1a1c, F),
    family("scopes/0/trigchannel", 0x1a24, I),
    family("scopes/0/channels/#/inputselect", 0x1a28, I, 2, 0x8),
    family("scopes/0/channels/#/bwlimit", 0x1a2c, I, 2, 0x8),
    family("scopes/0/segments/count", 0x1a38, I),
    family("scopes/0/channel", 0x1a3c, I),
    family("scopes/0/single", 0x1a40, I),
    family("scopes/0/trighysteresis/absolute", 0x1a50, F),
    family("scopes/0/cont", 0x1a54, I),
    family("scopes/0/trighysteresis/relative", 0x1a5c, F),
    family("scopes/0/trighysteresis/mode", 0x1a60, I),
    family("scopes/0/trigforce", 0x1a64, I),
    family("scopes/0/segments/counts/enable", 0x1a6c, I),
    family("scopes/0/trigstate", 0x1a78, I),
    family("scopes/0/triggate/enable", 0x1a80, I),
    family("scopes/0/triggate/inputselect", 0x1a84, I),
    family("scopes/0/trigreference", 0x1a88, F),
    family("scopes/0/trigdelay", 0x1a8c, F),
    family("scopes/0/trigholdofftriggerenable", 0x1a90, I),
    family("scopes/0/trigholdofftrigger", 0x1a94, I),
    family("scopes/0/channels/#/limitlower", 0x1aa0, F, 2, 0xc),
    family("scopes/0/channels/#/limitupper", 0x1aa4, F, 2, 0xc),
});

// Not an instrument node: the DIO built-in records the DIO output register through it.
constexpr auto dios = std::to_array<NodeFamily>({
    family("_/dios/0/output", 0x1c0c, I),
});

// Two inputs lie 0x80 apart, so sigins/1/range is at 0x1d28 + 0x80 = 0x1da8. Scaling is the one
// Float row; range is an Integer here, although sigouts/#/range is a Float.
constexpr auto sigins = std::to_array<NodeFamily>({
    family("sigins/#/ac", 0x1d04, I, 2, 0x80),
    family("sigins/#/imp50", 0x1d08, I, 2, 0x80),
    family("sigins/#/bw", 0x1d20, I, 2, 0x80),
    family("sigins/#/on", 0x1d24, I, 2, 0x80),
    family("sigins/#/range", 0x1d28, I, 2, 0x80),
    family("sigins/#/diff", 0x1d3c, I, 2, 0x80),
    family("sigins/#/autorange", 0x1d40, I, 2, 0x80),
    family("sigins/#/scaling", 0x1d44, F, 2, 0x80),
});

// In the last two rows the first index is the output and the second an entry within it. Each
// enable is followed by its amplitude, so eight pairs of 8 bytes exactly fill the output stride of
// 0x40, and a ninth would run into the next output. For example, amplitudes/1/3 is at 0x2004 +
// 0x40 + 3 * 0x8 = 0x205c.
constexpr auto sigouts = std::to_array<NodeFamily>({
    family("sigouts/#/on", 0x1e00, I, 2, 0x40),
    family("sigouts/#/range", 0x1e04, F, 2, 0x40),
    family("sigouts/#/imp50", 0x1e14, I, 2, 0x40),
    family("sigouts/#/autorange", 0x1e20, I, 2, 0x40),
    family("sigouts/#/offset", 0x1e30, F, 2, 0x40),
    family("sigouts/#/enables/#", 0x2000, I, 2, 0x40, 8, 0x8),
    family("sigouts/#/amplitudes/#", 0x2004, F, 2, 0x40, 8, 0x8),
});

// Most carrier settings take one word, followed by one word for each sideband: order is at 0x223c
// for the carrier and at 0x2240 and 0x2244 for the sidebands. With both indices at 1,
// sidebands/#/harmonic lands at 0x2264 + 0x100 + 0x4 = 0x2368. The digit in sideband0_gain and
// sideband1_gain is part of the name, so those need separate rows. Unlike in demods, oscselect and
// phaseshift are direct here, and phaseshift is a Float.
constexpr auto mods = std::to_array<NodeFamily>({
    family("mods/#/enable", 0x2200, I, 2, 0x100),
    family("mods/#/output", 0x2204, I, 2, 0x100),
    family("mods/#/mode", 0x2208, I, 2, 0x100),
    family("mods/#/sidebands/#/mode", 0x220c, I, 2, 0x100, 2, 0x4),
    family("mods/#/freqdevenable", 0x2214, I, 2, 0x100),
    family("mods/#/freqdev", 0x2218, F, 2, 0x100),
    family("mods/#/index", 0x221c, F, 2, 0x100),
    family("mods/#/sampleenable", 0x2220, I, 2, 0x100),
    family("mods/#/operation", 0x2224, I, 2, 0x100),
    family("mods/#/rate", 0x2228, F, 2, 0x100),
    family("mods/#/trigger", 0x222c, I, 2, 0x100),
    family("mods/#/carrier/inputselect", 0x2230, I, 2, 0x100),
    family("mods/#/sidebands/#/inputselect", 0x2234, I, 2, 0x100, 2, 0x4),
    family("mods/#/carrier/order", 0x223c, I, 2, 0x100),
    family("mods/#/sidebands/#/order", 0x2240, I, 2, 0x100, 2, 0x4),
    family("mods/#/carrier/timeconstant", 0x2248, F, 2, 0x100),
    family("mods/#/sidebands/#/timeconstant", 0x224c, F, 2, 0x100, 2, 0x4),
    family("mods/#/carrier/oscselect", 0x2254, I, 2, 0x100),
    family("mods/#/sidebands/#/oscselect", 0x2258, I, 2, 0x100, 2, 0x4),
    family("mods/#/carrier/harmonic", 0x2260, I, 2, 0x100),
    family("mods/#/sidebands/#/harmonic", 0x2264, I, 2, 0x100, 2, 0x4),
    family("mods/#/carrier/phaseshift", 0x226c, F, 2, 0x100),
    family("mods/#/sidebands/#/phaseshift", 0x2270, F, 2, 0x100, 2, 0x4),
    family("mods/#/carrier_enable", 0x2278, I, 2, 0x100),
    family("mods/#/sidebands/#/enable", 0x227c, I, 2, 0x100, 2, 0x4),
    family("mods/#/carrier_gain", 0x2284, F, 2, 0x100),
    family("mods/#/sideband0_gain", 0x2288, F, 2, 0x100),
    family("mods/#/sideband1_gain", 0x228c, F, 2, 0x100),
});

// Two units of 0x80 bytes end right where outputpwas begins: a third boxcar would start at 0x4200
// + 2 * 0x80 = 0x4300, the address of outputpwas/0/enable.
constexpr auto boxcars = std::to_array<NodeFamily>({
    family("boxcars/#/enable", 0x4200, I, 2, 0x80),
    family("boxcars/#/periods", 0x4204, I, 2, 0x80),
    family("boxcars/#/windowstart", 0x4208, F, 2, 0x80),
    family("boxcars/#/insel", 0x4218, I, 2, 0x80),
    family("boxcars/#/oscsel", 0x421c, I, 2, 0x80),
    family("boxcars/#/limitrate", 0x422c, F, 2, 0x80),
    family("boxcars/#/baseline/enable", 0x4230, I, 2, 0x80),
    family("boxcars/#/baseline/windowstart", 0x4234, F, 2, 0x80),
    family("boxcars/#/windowsize", 0x423c, F, 2, 0x80),
});

// samplecount is a Long and takes two words, 0x4320 and 0x4324, which is why holdoff follows at
// 0x4328. The count must stay at 2, since a third unit would start at 0x4400, where inputpwas
// begins.
constexpr auto outputpwas = std::to_array<NodeFamily>({
    family("outputpwas/#/enable", 0x4300, I, 2, 0x80),
    family("outputpwas/#/single", 0x4304, I, 2, 0x80),
    family("outputpwas/#/oscselect", 0x4308, I, 2, 0x80),
    family("outputpwas/#/insel", 0x430c, I, 2, 0x80),
    family("outputpwas/#/mode", 0x4310, I, 2, 0x80),
    family("outputpwas/#/harmonic", 0x4314, I, 2, 0x80),
    family("outputpwas/#/shift", 0x4318, F, 2, 0x80),
    family("outputpwas/#/termination", 0x431c, I, 2, 0x80),
    family("outputpwas/#/samplecount", 0x4320, L, 2, 0x80),
    family("outputpwas/#/holdoff", 0x4328, F, 2, 0x80),
    family("outputpwas/#/progress", 0x432c, F, 2, 0x80),
    family("outputpwas/#/status", 0x4330, I, 2, 0x80),
});

// The rows mirror outputpwas at addresses 0x100 higher, but without progress and status, so those
// two paths exist for outputpwas only.
constexpr auto inputpwas = std::to_array<NodeFamily>({
    family("inputpwas/#/enable", 0x4400, I, 2, 0x80),
    family("inputpwas/#/single", 0x4404, I, 2, 0x80),
    family("inputpwas/#/oscselect", 0x4408, I, 2, 0x80),
    family("inputpwas/#/insel", 0x440c, I, 2, 0x80),
    family("inputpwas/#/mode", 0x4410, I, 2, 0x80),
    family("inputpwas/#/harmonic", 0x4414, I, 2, 0x80),
    family("inputpwas/#/shift", 0x4418, F, 2, 0x80),
    family("inputpwas/#/termination", 0x441c, I, 2, 0x80),
    family("inputpwas/#/samplecount", 0x4420, L, 2, 0x80),
    family("inputpwas/#/holdoff", 0x4428, F, 2, 0x80),
});

// Four units lie 0x100 apart, so pids/3/center is at 0x4874 + 0x300 = 0x4b74. That row is a Double
// and also covers the next word, 0x4b78; its address is a multiple of 4 but not of 8, so two-word
// values cannot be assumed to be 8-byte aligned.
constexpr auto pids = std::to_array<NodeFamily>({
    family("pids/#/enable", 0x4800, I, 4, 0x100),
    family("pids/#/demod/adcselect", 0x4804, I, 4, 0x100),
    family("pids/#/demod/order", 0x4808, I, 4, 0x100),
    family("pids/#/demod/timeconstant", 0x480c, F, 4, 0x100),
    family("pids/#/setpoint", 0x4810, F, 4, 0x100),
    family("pids/#/dlimittimeconstant", 0x4814, F, 4, 0x100),
    family("pids/#/limitupper", 0x4818, F, 4, 0x100),
    family("pids/#/limitlower", 0x481c, F, 4, 0x100),
    family("pids/#/p", 0x4820, F, 4, 0x100),
    family("pids/#/i", 0x4824, F, 4, 0x100),
    family("pids/#/d", 0x4828, F, 4, 0x100),
    family("pids/#/demod/harmonic", 0x482c, I, 4, 0x100),
    family("pids/#/outputchannel", 0x4834, I, 4, 0x100),
    family("pids/#/output", 0x4838, I, 4, 0x100),
    family("pids/#/phaseunwrap", 0x4848, I, 4, 0x100),
    family("pids/#/stream/rate", 0x485c, F, 4, 0x100),
    family("pids/#/rate", 0x4864, F, 4, 0x100),
    family("pids/#/mode", 0x4868, I, 4, 0x100),
    family("pids/#/inputsource", 0x486c, I, 4, 0x100),
    family("pids/#/inputchannel", 0x4870, I, 4, 0x100),
    family("pids/#/center", 0x4874, D, 4, 0x100),
    family("pids/#/pll/automode", 0x4894, I, 4, 0x100),
});

// The leading 0 is literal, so the '#' counts user registers, triggers or outputs. The sixteen
// user registers are consecutive words from 0x5060 to 0x509c and are ordinary direct rows. The
// auxtriggers fill their stride completely: four words make up 0x10 bytes, so another field would
// need a larger stride or a different range.
constexpr auto awgs = std::to_array<NodeFamily>({
    family("awgs/0/enable", 0x5000, I),
    family("awgs/0/single", 0x5004, I),
    family("awgs/0/time", 0x5008, I),
    family("awgs/0/userregs/#", 0x5060, I, 16, 0x4),
    family("awgs/0/triggers/#/level", 0x5200, F, 2, 0x40),
    family("awgs/0/triggers/#/hysteresis/absolute", 0x5204, F, 2, 0x40),
    family("awgs/0/triggers/#/hysteresis/relative", 0x5208, F, 2, 0x40),
    family("awgs/0/triggers/#/hysteresis/mode", 0x520c, I, 2, 0x40),
    family("awgs/0/triggers/#/rising", 0x5210, I, 2, 0x40),
    family("awgs/0/triggers/#/falling", 0x5214, I, 2, 0x40),
    family("awgs/0/triggers/#/channel", 0x5218, I, 2, 0x40),
    family("awgs/0/triggers/#/force", 0x521c, I, 2, 0x40),
    family("awgs/0/triggers/#/state", 0x5220, I, 2, 0x40),
    family("awgs/0/triggers/#/gate/enable", 0x5224, I, 2, 0x40),
    family("awgs/0/triggers/#/gate/inputselect", 0x5228, I, 2, 0x40),
    family("awgs/0/auxtriggers/#/channel", 0x5300, I, 2, 0x10),
    family("awgs/0/auxtriggers/#/rising", 0x5304, I, 2, 0x10),
    family("awgs/0/auxtriggers/#/falling", 0x5308, I, 2, 0x10),
    family("awgs/0/auxtriggers/#/state", 0x530c, I, 2, 0x10),
    family("awgs/0/outputs/#/amplitude", 0x5500, F, 2, 0x40),
    family("awgs/0/outputs/#/mode", 0x5504, I, 2, 0x40),
});

// preoffset is a Double that covers 0xd700 and 0xd704, so offset can start no earlier than 0xd708.
constexpr auto auxouts = std::to_array<NodeFamily>({
    family("auxouts/#/preoffset", 0xd700, D, 4, 0x40),
    family("auxouts/#/offset", 0xd708, F, 4, 0x40),
    family("auxouts/#/scale", 0xd710, F, 4, 0x40),
    family("auxouts/#/limitlower", 0xd720, F, 4, 0x40),
    family("auxouts/#/limitupper", 0xd724, F, 4, 0x40),
    family("auxouts/#/outputselect", 0xd734, I, 4, 0x40),
    family("auxouts/#/demodselect", 0xd738, I, 4, 0x40),
});

// Inputs and outputs are separate groups with the same stride: triggers/in/3 starts at 0xd960 and
// triggers/out/0 at 0xda00. The level here is an Integer, whereas the scope and awgs trigger
// levels are Floats.
constexpr auto triggers = std::to_array<NodeFamily>({
    family("triggers/in/#/imp50", 0xd900, I, 4, 0x20),
    family("triggers/in/#/level", 0xd904, I, 4, 0x20),
    family("triggers/in/#/dcc_fedge", 0xd910, I, 4, 0x20),
    family("triggers/out/#/srcsel", 0xda00, I, 4, 0x20),
    family("triggers/out/#/dir", 0xda04, I, 4, 0x20),
    family("triggers/out/#/static_value", 0xda08, I, 4, 0x20),
    family("triggers/out/#/hold", 0xda10, I, 4, 0x20),
    family("triggers/out/#/delay", 0xda14, F, 4, 0x20),
});

// Each unit has two ops of four words, 0x10 apart, after its own settings. aucarts/1/ops/1/scale
// is at 0xe81c + 0x40 + 0x10 = 0xe86c.
constexpr auto aucarts = std::to_array<NodeFamily>({
    family("aucarts/#/mode", 0xe800, I, 2, 0x40),
    family("aucarts/#/enable", 0xe804, I, 2, 0x40),
    family("aucarts/#/rate", 0xe808, F, 2, 0x40),
    family("aucarts/#/ops/#/demodselect", 0xe810, I, 2, 0x40, 2, 0x10),
    family("aucarts/#/ops/#/value", 0xe814, I, 2, 0x40, 2, 0x10),
    family("aucarts/#/ops/#/coeff", 0xe818, I, 2, 0x40, 2, 0x10),
    family("aucarts/#/ops/#/scale", 0xe81c, F, 2, 0x40, 2, 0x10),
});

// Same layout as aucarts, 0x200 higher, with two more rows. flags lies at 0xea34, past the second
// op, whose last word is 0xea2c. reserved1 gets a map entry like the other rows, so its path
// resolves.
constexpr auto aupolars = std::to_array<NodeFamily>({
    family("aupolars/#/mode", 0xea00, I, 2, 0x40),
    family("aupolars/#/enable", 0xea04, I, 2, 0x40),
    family("aupolars/#/rate", 0xea08, F, 2, 0x40),
    family("aupolars/#/reserved1", 0xea0c, I, 2, 0x40),
    family("aupolars/#/ops/#/demodselect", 0xea10, I, 2, 0x40, 2, 0x10),
    family("aupolars/#/ops/#/value", 0xea14, I, 2, 0x40, 2, 0x10),
    family("aupolars/#/ops/#/coeff", 0xea18, I, 2, 0x40, 2, 0x10),
    family("aupolars/#/ops/#/scale", 0xea1c, F, 2, 0x40, 2, 0x10),
    family("aupolars/#/flags", 0xea34, I, 2, 0x40),
});

// The scope's stream fields lie in a register range of their own.
constexpr auto scopeStream = std::to_array<NodeFamily>({
    family("scopes/0/stream/enables/#", 0xec00, I, 2, 0x4),
    family("scopes/0/stream/rate", 0xec08, I),
});

// The only row of the VRXQA table that VRXLI has no counterpart for.
constexpr auto qas = std::to_array<NodeFamily>({
    indirect(family("qas/0/integration/length", 0x673c, I), 0x34),
});

}  // namespace

// Uses every table above except qas, with all eight oscillators. No path occurs in two blocks, so
// the order of the blocks does not affect the result.
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_OSTREL>::get() {
  auto map = std::make_unique<NodeMap>();
  // The tables are arrays of different lengths and thus of different types; converting each to a
  // span gives the list one element type. A new table has to be listed here, or its paths will be
  // absent from the map.
  for (const std::span<const NodeFamily> block :
       {std::span<const NodeFamily>(oscs), std::span<const NodeFamily>(demods),
        std::span<const NodeFamily>(scopes), std::span<const NodeFamily>(dios),
        std::span<const NodeFamily>(sigins), std::span<const NodeFamily>(sigouts),
        std::span<const NodeFamily>(mods), std::span<const NodeFamily>(boxcars),
        std::span<const NodeFamily>(outputpwas), std::span<const NodeFamily>(inputpwas),
        std::span<const NodeFamily>(pids), std::span<const NodeFamily>(awgs),
        std::span<const NodeFamily>(auxouts), std::span<const NodeFamily>(triggers),
        std::span<const NodeFamily>(aucarts), std::span<const NodeFamily>(aupolars),
        std::span<const NodeFamily>(scopeStream)}) {
    nodemaps::addFamilies(*map, block);
  }
  return map;
}

// The VRXQA sequencer shares the VRXLI register layout for the blocks it has; of the
// oscillators it has only the first.
template <>
std::unique_ptr<NodeMap> GetNodeMap<AWG_DEVICE_TARVIK>::get() {
  auto map = std::make_unique<NodeMap>();
  // Tables left out here, such as demods, mods and pids, have no rows in this map, so a lookup of
  // pids/0/enable finds nothing.
  for (const std::span<const NodeFamily> block :
       {std::span<const NodeFamily>(scopes), std::span<const NodeFamily>(scopeStream),
        std::span<const NodeFamily>(sigins), std::span<const NodeFamily>(sigouts),
        std::span<const NodeFamily>(awgs), std::span<const NodeFamily>(auxouts),
        std::span<const NodeFamily>(triggers), std::span<const NodeFamily>(qas)}) {
    nodemaps::addFamilies(*map, block);
  }
  // Work on a copy, because oscs is constexpr and the other map needs its full count. The copy
  // keeps the Frequency type, the indirect flag and the offset settings.
  NodeFamily firstOscillator = oscs[0];
  // With a count of 1 only index 0 is expanded, which adds oscs/0/freq at address 0x1400 with
  // offset 0; the strides no longer matter.
  firstOscillator.counts[0] = 1;
  // addFamilies expects a span, so the single local family is passed as a span of length 1. The
  // rows hold their own key strings and values, so nothing in the map refers to the local
  // afterwards.
  nodemaps::addFamilies(*map, std::span<const NodeFamily>(&firstOscillator, 1));
  return map;
}

}  // namespace vornak
