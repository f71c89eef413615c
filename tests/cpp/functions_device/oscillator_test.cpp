// Oscillators, sine generator phases and frequency sweeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_device/device_program.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes the value unsigned because effects() prints a stored negative as its 32-bit pattern:
// -4194304 has to be written 0xFFC00000u to match "st 4290772992 114".
std::string suser(std::uint32_t value, int address) {
  return "st " + std::to_string(value) + " " + std::to_string(address);
}

struct OscillatorCase {
  AwgDeviceType type;
  const char* program;
  std::vector<std::string> effects;
  // Flat pairs as getNodeAccessList returns them, so {0x1514, 1} is one entry; an empty list means
  // that the program records no node.
  std::vector<std::uint32_t> access;
  Configure configure = {};
};

// Phases are scaled so that 360 degrees is 2^23: 90 gives 2097152 and 45 gives 1048576.
// setSinePhase brings the angle to the nearest turn first, so 270 becomes -90 (0xFFE00000), 190
// becomes -170 and 360 becomes 0, while 180 stays positive. The register counts generators within
// the core (112 or 113), but the recorded node counts over all cores: generator 3 lies 3 * 0x40
// above 0x1514, at 0x15d4.
TEST(MivoDeviceOscillators, words_registers_and_recorded_nodes) {
  // Sweep words use a 2 GHz clock and 2^48 per turn: a step of 1e3 is 140737488.36, cut to
  // 140737488. Negative frequencies are 64-bit two's complement, so -100e6 splits into 0x33333334
  // and 0xFFFFF333. The oscillator index goes to 140 and the store to 105 closes the sequence.
  // Sweep nodes are 0x10 apart per oscillator and 0x80 per core, so oscillator 7 of core 7 is
  // 0x91400 + 0x380 + 0x70 = 0x917F0.
  const std::vector<OscillatorCase> cases = {
      // Sine generator 3 is the second of core 1.
      {AWG_DEVICE_PALLUN, "setSinePhase(1, 90);", {suser(2097152, 113)}, {0x15d4, 1},
       grouping(1, 1)},
      {AWG_DEVICE_PALLUN, "incrementSinePhase(0, -180);", {suser(0xFFC00000u, 114)}, {0x1514, 1}},
      {AWG_DEVICE_PALLUN, "setSinePhase(0, 180);\nsetSinePhase(0, 270);",
       {suser(0x00400000u, 112), suser(0xFFE00000u, 112)}, {0x1514, 1}},
      {AWG_DEVICE_PALLUN, "setSinePhase(0, 190);\nsetSinePhase(0, 360);",
       {suser(0xFFC38E39u, 112), suser(0, 112)}, {0x1514, 1}},
      {AWG_DEVICE_MORSK_SG, "setSinePhase(45);", {suser(1048576, 112)}, {0x900DC, 1},
       grouping(1, 3)},
      {AWG_DEVICE_MORSK_SG,
       "configFreqSweep(0, 100e6, 1e3);",
       {suser(0xCCCCCCCCu, 142), suser(0xCCCu, 143), suser(140737488, 144), suser(0, 145),
        suser(0, 140), suser(10, 105)},
       {0x91400, 2}},
      // The QA sweep records no node.
      {AWG_DEVICE_MORSK_QA,
       "configFreqSweep(0, 100e6, 1e3);",
       {suser(0xCCCCCCCCu, 142), suser(0xCCCu, 143), suser(140737488, 144), suser(0, 145),
        suser(0, 140), suser(10, 105)},
       {}},
      {AWG_DEVICE_MORSK_SG, "configFreqSweep(7, -100e6, 0);",
       {suser(0x33333334u, 142), suser(0xFFFFF333u, 143), suser(0, 144), suser(0, 145),
        suser(7, 140), suser(10, 105)},
       {0x917F0, 2},
       grouping(1, 7)},
      {AWG_DEVICE_MORSK_SG, "setOscFreq(0, 100e6);",
       {suser(0, 141), suser(0xCCCCCCCCu, 142), suser(0xCCCu, 143), suser(0, 140),
        suser(10, 105)},
       {0x91400, 2}},
      {AWG_DEVICE_MORSK_SG, "var n = 4;\nvar o = setSweepStep(2, n);",
       {suser(4, 141), suser(2, 140), suser(10, 105)}, {0x91420, 2}},
      {AWG_DEVICE_PALLUN, "resetOscPhase();", {suser(5, 105)}, {0xdcac, 1}, grouping(1, 2)},
      {AWG_DEVICE_MORSK_SG, "resetOscPhase();", {"st 255 120", suser(3, 105)}, {}},
      {AWG_DEVICE_TARVIK, "resetOscPhase();", {"st 1 95", "st 0 95"}, {}},
      {AWG_DEVICE_MORSK_QA, "resetOscPhase();", {"st 1 122"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeviceProgram p(c.type, c.program, c.configure);
    // A fatal assertion returns from the test, so rows after a failing one don't run; the trace
    // names the program that stopped it.
    ASSERT_EQ(p.failure, "");
    const auto effects = p.effects();
    // On this device the reset also writes a node before its closing store. The table row holds
    // just that last store, and the next test compares the whole sequence. The access list is
    // still checked in full below.
    if (std::string(c.program) == "resetOscPhase();" && c.type == AWG_DEVICE_PALLUN) {
      ASSERT_FALSE(effects.empty());
      EXPECT_EQ(effects.back(), c.effects.back());
    } else {
      EXPECT_EQ(effects, c.effects);
    }
    EXPECT_EQ(p.nodeAccess(), c.access);
  }
}

TEST(MivoDeviceOscillators, pallun_phase_reset_writes_the_group_mask_through_its_node) {
  // Core group 2 of four single cores owns oscillators 8 to 11.
  DeviceProgram group(AWG_DEVICE_PALLUN, "resetOscPhase();", grouping(1, 2));
  // The mask has one bit per oscillator, counted over the whole device: bits 8 to 11 set are
  // 0xF00, which is 3840.
  DeviceProgram written(AWG_DEVICE_PALLUN, "setInt(\"oscs/phasereset\", 3840);\n",
                        grouping(1, 2));
  ASSERT_EQ(group.failure, "");
  ASSERT_EQ(written.failure, "");
  // The reset is built as the plain node write plus one store of 5 to register 105. Comparing with
  // a compiled setInt keeps this test free of the node write's own register numbers.
  auto expected = written.effects();
  expected.push_back(suser(5, 105));
  EXPECT_EQ(group.effects(), expected);
  EXPECT_EQ(group.nodeAccess(), written.nodeAccess());
  // Without this, two empty access lists would also compare equal.
  EXPECT_FALSE(group.nodeAccess().empty());

  // With four cores grouped, oscillators 0 to 15 belong to the program, so bit 4 is allowed. The
  // same mask is refused for group 2 of single cores, which holds only bits 8 to 11.
  DeviceProgram wide(AWG_DEVICE_PALLUN, "resetOscPhase(0x10);", grouping(4));
  EXPECT_EQ(wide.failure, "");
}

TEST(MivoDeviceOscillators, trigger_waits) {
  // Demodulator n waits on bit n + 3, given as both operands: 3 gives 1 << 6 = 64, 1 gives 16 and
  // 8 gives 2048. The second argument changes nothing but the warning.
  DeviceProgram demod(AWG_DEVICE_OSTREL, "waitDemodOscPhase(3, 7);");
  ASSERT_EQ(demod.failure, "");
  EXPECT_THAT(demod.compile.warnings(),
              Contains("second argument to waitDemodOscPhase is deprecated and will be ignored"));
  EXPECT_THAT(demod.effects(), ElementsAre("wtrig 64 64"));

  DeviceProgram old(AWG_DEVICE_OSTREL, "waitOscPhaseOfDemod(3);");
  ASSERT_EQ(old.failure, "");
  // ElementsAre demands exactly one warning, so the old name must compile to the new wait without
  // adding any other message.
  EXPECT_THAT(old.compile.warnings(),
              ElementsAre("function 'waitOscPhaseOfDemod' is deprecated, please use "
                          "'waitDemodOscPhase'"));
  EXPECT_THAT(old.effects(), ElementsAre("wtrig 64 64"));

  // A parameter out of range is no error while the function's body is checked on its own;
  // each call waits on its own demodulator.
  DeviceProgram param(AWG_DEVICE_OSTREL,
                      "void waitOn(const d) { waitDemodOscPhase(d); }\nwaitOn(1);\nwaitOn(8);");
  ASSERT_EQ(param.failure, "");
  EXPECT_THAT(param.effects(), ElementsAre("wtrig 16 16", "wtrig 2048 2048"));

  // Checked through records() because the wait is still a store record here, not the wtrig that
  // the demodulator waits show.
  DeviceProgram sine(AWG_DEVICE_PALLUN, "waitSineOscPhase(2);");
  ASSERT_EQ(sine.failure, "");
  // The trigger-wait placeholder of sine generator 2 (trigger index 5).
  EXPECT_THAT(sine.records(), ElementsAre("st R0, 69"));
}

TEST(MivoDeviceOscillators, refusals) {
  struct Refusal {
    AwgDeviceType type;
    const char* program;
    std::string failure;
    Configure configure = {};
  };
  // Index bases differ between functions: waitSineOscPhase takes 1 or 2, setSinePhase takes 0 or
  // 1. The "argument N" in the range errors counts from zero, so a bad oscillator index in
  // configFreqSweep is argument 0 and a bad step argument 2. Reset masks are refused for a bit
  // outside the group: 0x10 for group 2 of single cores, 0x10000 for four grouped cores with 16
  // oscillators, and 256 where the mask has eight bits.
  const std::vector<Refusal> cases = {
      {AWG_DEVICE_PALLUN, "waitSineOscPhase(2);",
       "waitSineOscPhase is not supported in 2x4 channel grouping mode", grouping(2)},
      {AWG_DEVICE_PALLUN, "waitSineOscPhase(2);",
       "waitSineOscPhase is not supported in 8 channel grouping mode", grouping(8)},
      {AWG_DEVICE_PALLUN, "waitSineOscPhase(3);", "'waitSineOscPhase' index must be 1 or 2"},
      {AWG_DEVICE_MORSK_SG, "waitSineOscPhase(1);",
       "function 'waitSineOscPhase' expects no arguments"},
      {AWG_DEVICE_OSTREL, "waitDemodOscPhase(9);",
       "'waitDemodOscPhase' index must be between 1 and 8"},
      {AWG_DEVICE_PALLUN, "resetOscPhase(0x10);", "invalid resetOscPhase argument",
       grouping(1, 2)},
      {AWG_DEVICE_PALLUN, "resetOscPhase(0x10000);", "invalid resetOscPhase argument",
       grouping(4)},
      {AWG_DEVICE_PALLUN, "resetOscPhase();",
       "resetOscPhase is not supported in 8 channel grouping mode",
       grouping(8)},
      {AWG_DEVICE_MORSK_SG, "resetOscPhase(256);", "invalid resetOscPhase argument"},
      {AWG_DEVICE_MORSK_SG, "resetOscPhase(1, 2);",
       "resetOscPhase expects a single const argument"},
      {AWG_DEVICE_TARVIK, "resetOscPhase(1);", "function 'resetOscPhase' expects no arguments"},
      {AWG_DEVICE_PALLUN, "setSinePhase(2, 0);",
       "setSinePhase expects a sine generator index of 0 or 1"},
      {AWG_DEVICE_PALLUN, "setSinePhase(90);", "setSinePhase expects two const arguments"},
      {AWG_DEVICE_PALLUN, "setSinePhase(0, 90);",
       "setSinePhase is not supported in 8 channel grouping mode", grouping(8)},
      {AWG_DEVICE_MORSK_SG, "setSinePhase(0, 45);",
       "function 'setSinePhase' expects (const) as argument"},
      {AWG_DEVICE_PALLUN, "setSinePhase(0, 1e30);",
       "invalid value for argument 1 of function setSinePhase"},
      {AWG_DEVICE_MORSK_SG, "configFreqSweep(8, 0, 0);",
       "invalid value for argument 0 of function configFreqSweep"},
      {AWG_DEVICE_MORSK_SG, "configFreqSweep(0, 1.5e9, 0);",
       "invalid value for argument 1 of function configFreqSweep"},
      {AWG_DEVICE_MORSK_SG, "configFreqSweep(0, 0, -2e9);",
       "invalid value for argument 2 of function configFreqSweep"},
      {AWG_DEVICE_MORSK_SG, "configFreqSweep(0, 0);",
       "function 'configFreqSweep' expects 3 arguments, 2 arguments given"},
      {AWG_DEVICE_MORSK_SG, "var f = 1;\nconfigFreqSweep(0, f, 0);",
       "function 'configFreqSweep' expects (const, const, const) as arguments"},
      {AWG_DEVICE_MORSK_QA, "setOscFreq(1, 1e6);",
       "invalid value for argument 0 of function setOscFreq"},
      {AWG_DEVICE_MORSK_SG, "setOscFreq(0, 1e30);",
       "invalid value for argument 1 of function setOscFreq"},
      {AWG_DEVICE_MORSK_SG, "var f = 1;\nsetOscFreq(0, f);",
       "function 'setOscFreq' expects (const, const) as arguments"},
      {AWG_DEVICE_MORSK_SG, "var o = setSweepStep(0, -1);",
       "invalid value for argument 1 of function setSweepStep"},
      {AWG_DEVICE_MORSK_SG, "var o = setSweepStep(0, \"x\");",
       "function 'setSweepStep' expects (const, var) as arguments"},
      {AWG_DEVICE_PALLUN, "setOscFreq(0, 1e6);",
       "function 'setOscFreq' not supported on PBAWG devices"},
      {AWG_DEVICE_OSTREL, "var l = getSweeperLength(2);", "getSweeperLength argument must be 1"},
      {AWG_DEVICE_OSTREL, "var v = 1;\nsetRate(v);", "setRate expects a const argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // Grouping matters to the expected text: the same waitSineOscPhase(2) fails with "2x4" or "8
    // channel" wording depending on the row's configuration, and compiles without one.
    EXPECT_EQ(DeviceProgram(c.type, c.program, c.configure).failure, c.failure);
  }
}

}  // namespace
}  // namespace vornak::test
