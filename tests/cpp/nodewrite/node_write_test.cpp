/*
 * Tests how constants and registers written to device nodes become sequencer instructions. The
 * first tests check the pure number encodings; the fixture tests then build a NodeWriter for a
 * device type, write to a node path and run the resulting instruction list in an interpreter. What
 * is compared is the sequence of user-register stores and traps, together with the writer's access
 * list, its warnings and the text of its refusals. Two forms of write appear: direct ones, which
 * store the node address and usually end in a trap, and indirect ones, which store the value and
 * then a small offset without a trap.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeValueEncoding.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriteException.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak {
namespace {

using test::AsmEvent;
using test::AsmInterpreter;

// A full turn is 2^23, so 90 degrees give 0x200000. Angles above 180 wrap to the negative side:
// 270 becomes -90, or 0xFFE00000, and 190 becomes -170, which truncates to -3961287, or
// 0xFFC38E39. Exactly +180 stays positive and so differs from -180.
TEST(NodeValueEncoding, phase_words_wrap_at_half_a_turn_with_plus_180_kept) {
  const struct {
    double degrees;
    std::uint32_t word;
  } cases[] = {{90, 0x00200000},  {180, 0x00400000}, {-180, 0xFFC00000},
               {270, 0xFFE00000}, {360, 0},          {190, 0xFFC38E39}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(phaseWord(c.degrees), c.word) << c.degrees;
  }
}

TEST(NodeValueEncoding, frequency_and_long_words_truncate_to_two_complement) {
  EXPECT_EQ(frequencyWord(100e6, 2.0e9), 14073748835532);
  const auto negative = static_cast<std::uint64_t>(*frequencyWord(-100e6, 2.0e9));
  EXPECT_EQ(lowWord(negative), 0x33333334u);
  EXPECT_EQ(highWord(negative), 0xFFFFF333u);
  EXPECT_EQ(frequencyWord(100e6, 2.4e9), 0x00000AAAAAAAAAAA);
  EXPECT_EQ(longWord(-3), -3);
  EXPECT_EQ(longWord(3000000000.0), 3000000000);
  EXPECT_EQ(longWord(2.5), 2);
  EXPECT_EQ(floatBits(1.0), 0x3F800000u);
  EXPECT_EQ(floatBits(2.5), 0x40200000u);
}

TEST(NodeValueEncoding, unrepresentable_values_are_refused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double hz : {nan, inf, -inf, 1e30}) {
    EXPECT_FALSE(frequencyWord(hz, 2.0e9)) << hz;
  }
  // A clock of zero would make the ratio infinite, so there is no word for it.
  EXPECT_FALSE(frequencyWord(1e6, 0.0));
  // Both +2^63 and -2^63 are refused. The value accepted below, 2^63 - 1024, is the largest double
  // under the upper limit.
  for (const double v : {nan, inf, 9223372036854775808.0, -9223372036854775808.0}) {
    EXPECT_FALSE(longWord(v)) << v;
  }
  EXPECT_EQ(longWord(9223372036854774784.0), 9223372036854774784);
  for (const double degrees : {nan, inf, 1e6, -1e6, 1e300}) {
    EXPECT_FALSE(phaseWord(degrees)) << degrees;
  }
  // The limit applies before wrapping: 92000 degrees scale to about 2143755377, just under 2^31,
  // whereas 1e6 degrees go far beyond it.
  EXPECT_TRUE(phaseWord(92000.0));
}

// The register number -1 marks a value that lives in no register.
EvalResultValue constant(const Value& value) {
  return EvalResultValue{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, value, -1};
}

// The value stays empty here; the register number alone says where the content is at run time.
EvalResultValue registerValue(std::int32_t reg) {
  return EvalResultValue{VAR_TYPE_VAR, VAR_SUB_TYPE_NONE, Value(), reg};
}

// User-register stores ("st" at address n) and the other outside effects, as
// "value->register" texts for stores.
std::vector<std::string> effects(const AsmList& list) {
  // The callback answers with one fixed pattern whatever it is asked, so 0x5A5A5A5A in an expected
  // text marks a value that was read back rather than computed.
  AsmInterpreter interpreter([](std::int32_t, std::uint32_t) { return 0x5a5a5a5au; });
  std::vector<std::string> out;
  for (const AsmEvent& event : interpreter.run(list).events) {
    std::ostringstream text;
    // Values are printed as upper-case hex and register numbers as decimal, so 0x8->24 means the
    // value 8 stored in user register 24. The stream has to go back to decimal between the two.
    if (event.mnemonic == "st" && event.operands.size() == 2) {
      text << "0x" << std::hex << std::uppercase << event.operands[0] << std::dec << "->"
           << event.operands[1];
    } else {
      text << event;
    }
    out.push_back(text.str());
  }
  return out;
}

// Holds what a writer needs around it: the configuration, the instruction builder and the
// collected warnings. Each call of writer() overwrites the configuration and destroys the previous
// AsmCommands, the object that was handed to the earlier writer. The tests therefore finish with
// one writer before they ask for the next.
class NodeWrites : public ::testing::Test {
protected:
  // Both the instruction builder and the writer report here. The builder's texts get the prefix
  // "asm: ", so an exact comparison also shows which of them spoke.
  std::vector<std::string> warnings;

  std::unique_ptr<NodeWriter> writer(AwgDeviceType type, std::uint64_t grouping = 1,
                                     std::uint64_t awgIndex = 0) {
    config.deviceType = type;
    config.channelGrouping = grouping;
    config.awgIndex = awgIndex;
    asmCommands = std::make_unique<AsmCommands>(
        type, [this](const std::string& w) { warnings.push_back("asm: " + w); });
    return std::make_unique<NodeWriter>(
        config, getDeviceConstants(type), *asmCommands,
        [this](const std::string& w) { warnings.push_back(w); });
  }

  // The third argument defaults to 1.0, whose float bits appear as 0x3F800000->20 in many of the
  // expected direct writes.
  static std::shared_ptr<EvalResults> write(NodeWriter& w, const std::string& path,
                                            const EvalResultValue& value, double third = 1.0) {
    return w.writeToNode(constant(Value(path)), value, constant(Value(third)),
                         NodeWriteSite{"setDouble", 1});
  }

  // Returns the message of the expected refusal. An exception of an unrelated type isn't caught
  // and fails the test, and a write that goes through yields a marker text instead of an empty
  // string.
  template <typename Exception = NodeWriteException>
  static std::string refusal(NodeWriter& w, const std::string& path,
                             const EvalResultValue& value) {
    try {
      write(w, path, value);
    } catch (const Exception& e) {
      return e.what();
    }
    return "(no refusal)";
  }

  AWGCompilerConfig config;
  std::unique_ptr<AsmCommands> asmCommands;
};

// At this device's 2.4 GHz clock, 100 MHz encodes to 0x00000AAAAAAAAAAA. The low word goes to
// register 23, the high word to 25, and the node's offset 0x8 follows last in 24. The access list
// takes the register address 0x1418 with its two words, not the offset.
TEST_F(NodeWrites, pbawg_oscillator_frequency_goes_indirect_without_trap) {
  auto w = writer(AWG_DEVICE_PALLUN);
  const auto result = write(*w, "oscs/1/freq", constant(Value(100e6)));
  EXPECT_EQ(effects(result->asmList),
            (std::vector<std::string>{"0xAAAAAAAA->23", "0xAAA->25", "0x8->24"}));
  for (const auto& entry : result->asmList) {
    EXPECT_NE(entry.assembler.command, Assembler::TRAP);
  }
  EXPECT_TRUE(result->values.empty());
  EXPECT_EQ(w->nodeAccessList(), (std::vector<std::uint32_t>{0x1418, 2}));
}

// A direct write fills register 16, then the address in 17, the value in 18 and the third
// argument's float bits in 20. Before the trap, user register 0 is loaded and stored back
// unchanged.
TEST_F(NodeWrites, pbawg_direct_integer_write_reads_back_user_register_zero_and_traps) {
  auto w = writer(AWG_DEVICE_PALLUN);
  const auto result = write(*w, "sines/0/enables/0", constant(Value(1)));
  EXPECT_EQ(effects(result->asmList),
            (std::vector<std::string>{"0x1->16", "0x1500->17", "0x1->18", "0x3F800000->20",
                                      "0x5A5A5A5A->0", "trap"}));
  const auto& records = result->asmList;
  // Guards the index arithmetic below, which would wrap around on a shorter list.
  ASSERT_GE(records.size(), 3u);
  // The last three records are the load of register 0, its store and the trap.
  EXPECT_EQ(records[records.size() - 3].assembler.command, Assembler::LD);
  EXPECT_EQ(records[records.size() - 3].assembler.values.at(0), 0);
  EXPECT_TRUE(warnings.empty());

  auto grouped = writer(AWG_DEVICE_PALLUN, 2);
  const auto synced = write(*grouped, "sines/0/enables/0", constant(Value(1)));
  // With two cores in a group the sequence ends in a store of 0 to register 110 instead of a trap.
  EXPECT_EQ(effects(synced->asmList).back(), "0x0->110");
}

TEST_F(NodeWrites, vrxli_direct_write_has_no_user_register_zero_access_and_syncs_by_placeholder) {
  auto w = writer(AWG_DEVICE_OSTREL, 2);
  const auto result = write(*w, "demods/0/enable", constant(Value(1)));
  EXPECT_EQ(effects(result->asmList),
            (std::vector<std::string>{"0x1->16", "0x1528->17", "0x1->18", "0x3F800000->20",
                                      "trap"}));
  // The closing placeholder has no outside effect, so effects() doesn't show it and the record
  // itself has to be inspected.
  EXPECT_EQ(result->asmList.asmList.back().assembler.command, Assembler::NONE);
  EXPECT_TRUE(result->node);
}

// The indirect form of a one-word value puts the offset in register 22, not in 24 as for two
// words. Sine 3 needs sequencer index 1, since with a grouping of 1 each sequencer drives two
// sines. The direct phase write has no store to register 20, and it ends in a trap even with a
// grouping of 2.
TEST_F(NodeWrites, phases_go_indirect_on_pbawg_and_direct_without_third_word_on_wqtsg) {
  auto pbawg = writer(AWG_DEVICE_PALLUN, 1, 1);
  EXPECT_EQ(effects(write(*pbawg, "sines/3/phaseshift", constant(Value(90.0)))->asmList),
            (std::vector<std::string>{"0x200000->23", "0xAC->22"}));
  EXPECT_EQ(pbawg->nodeAccessList(), (std::vector<std::uint32_t>{0x15d4, 1}));
  auto sg = writer(AWG_DEVICE_MORSK_SG, 2);
  const auto direct = write(*sg, "sgchannels/3/sines/0/phaseshift", constant(Value(-180.0)));
  EXPECT_EQ(effects(direct->asmList),
            (std::vector<std::string>{"0x3->16", "0x900DC->17", "0xFFC00000->18", "trap"}));
  EXPECT_EQ(direct->asmList.asmList.back().assembler.command, Assembler::TRAP);
}

// Fractions are cut off with a warning, not refused: 2.7 is written as 2. Whole numbers pass
// without a warning, even when they are negative or need more than 31 bits.
TEST_F(NodeWrites, integer_and_long_constants_warn_when_precision_is_lost) {
  auto w = writer(AWG_DEVICE_PALLUN);
  const auto integer = write(*w, "sines/0/enables/0", constant(Value(2.7)));
  EXPECT_EQ(effects(integer->asmList).at(2), "0x2->18");
  EXPECT_EQ(warnings, (std::vector<std::string>{"node 'sines/0/enables/0' requires an integer "
                                                "value, therefore the double precision is lost"}));
  warnings.clear();
  // Here the node value is whole, so the single warning comes from the third argument 2.5, which
  // is still written in full as 0x40200000.
  const auto third = write(*w, "sines/0/enables/0", constant(Value(1)), 2.5);
  EXPECT_EQ(effects(third->asmList).at(3), "0x40200000->20");
  EXPECT_EQ(warnings.size(), 1u);

  auto vrxli = writer(AWG_DEVICE_OSTREL);
  warnings.clear();
  // A long constant takes two registers, low word in 18 and high word in 19, so -3 fills the high
  // word with ones.
  EXPECT_EQ(effects(write(*vrxli, "outputpwas/1/samplecount", constant(Value(-3)))->asmList),
            (std::vector<std::string>{"0x2->16", "0x43A0->17", "0xFFFFFFFD->18",
                                      "0xFFFFFFFF->19", "0x3F800000->20", "trap"}));
  EXPECT_EQ(effects(write(*vrxli, "outputpwas/1/samplecount", constant(Value(3000000000.0)))
                        ->asmList)
                .at(2),
            "0xB2D05E00->18");
  EXPECT_TRUE(warnings.empty());
  write(*vrxli, "outputpwas/1/samplecount", constant(Value(2.5)));
  EXPECT_EQ(warnings, (std::vector<std::string>{"node 'outputpwas/1/samplecount' requires an "
                                                "long value, therefore the double precision "
                                                "is lost"}));
}

// Keys must match character for character: another case, a leading slash or an index with a
// leading zero is an unknown node. A prefix "/0/" is removed before the lookup, so the refusal
// names the key without it.
TEST_F(NodeWrites, node_keys_resolve_exactly_with_the_device_prefix_stripped) {
  auto w = writer(AWG_DEVICE_PALLUN);
  for (const char* path : {"Oscs/0/freq", "/oscs/0/freq", "oscs/00/freq"}) {
    EXPECT_EQ(refusal<NodeWriteValueException>(*w, path, constant(Value(1.0))),
              std::string("node '") + path + "' doesn't exist");
  }
  EXPECT_EQ(refusal(*w, "/0/Oscs/0/freq", constant(Value(1.0))), "node 'Oscs/0/freq' doesn't exist");
  // The prefix "/1/" addresses another device. Such a write is dropped without an error: no
  // instructions, no access entry.
  const auto other = write(*w, "/1/oscs/0/freq", constant(Value(1e6)));
  EXPECT_TRUE(other->asmList.empty());
  EXPECT_TRUE(w->nodeAccessList().empty());
  EXPECT_EQ(effects(write(*w, "/0/oscs/0/freq", constant(Value(1e6)))->asmList),
            effects(write(*w, "oscs/0/freq", constant(Value(1e6)))->asmList));
  EXPECT_EQ(w->nodeAccessList(), (std::vector<std::uint32_t>{0x1408, 2}));

  // A path with the argument subtype produces no instructions, even though its text names an
  // existing node.
  EvalResultValue argPath = constant(Value("oscs/0/freq"));
  argPath.varSubType = VAR_SUB_TYPE_ARG;
  EXPECT_TRUE(
      w->writeToNode(argPath, constant(Value(1.0)), constant(Value(1.0)), {"setDouble", 1})
          ->asmList.empty());
}

// The sequencer number in the message is the index times the grouping: index 1 with a grouping of
// 2 gives 2, so core 2 is accepted and core 1 refused.
TEST_F(NodeWrites, cores_and_sines_of_other_sequencers_are_refused) {
  auto w = writer(AWG_DEVICE_PALLUN, 2, 1);
  EXPECT_FALSE(write(*w, "awgs/2/outputs/0/gains/0", constant(Value(0.5)))->asmList.empty());
  EXPECT_EQ(refusal<NodeWriteValueException>(*w, "awgs/1/outputs/0/gains/0",
                                             constant(Value(0.5))),
            "sequencer '2' can't drive 'awgs/1/outputs/0/gains/0'");
  auto single = writer(AWG_DEVICE_PALLUN, 1, 0);
  EXPECT_FALSE(write(*single, "sines/1/enables/0", constant(Value(1)))->asmList.empty());
  EXPECT_EQ(refusal(*single, "sines/2/enables/0", constant(Value(1))),
            "sequencer '0' can't drive 'sines/2/enables/0'");
  // The refused write to sine 2 left no entry; the list holds just the enable register of sine 1.
  EXPECT_EQ(single->nodeAccessList(), (std::vector<std::uint32_t>{0x1540, 1}));
}

// Phase and frequency words are computed from constants while compiling, so a register can't
// supply them. Integer, float and long nodes do accept one.
TEST_F(NodeWrites, register_values_go_where_the_node_type_allows) {
  auto pbawg = writer(AWG_DEVICE_PALLUN);
  EXPECT_EQ(refusal(*pbawg, "sines/0/phaseshift", registerValue(5)),
            "phase node 'sines/0/phaseshift' can only be set using a const or cvar");
  EXPECT_EQ(refusal(*pbawg, "oscs/0/freq", registerValue(5)),
            "frequency node 'oscs/0/freq' can only be set using a const or cvar");
  // A position of 0 means the text starts with the no-refusal marker, so this write went through.
  EXPECT_EQ(refusal(*pbawg, "sines/0/amplitudes/0", registerValue(5)).rfind("(no", 0), 0u);
  auto qa = writer(AWG_DEVICE_MORSK_QA);
  EXPECT_EQ(refusal(*qa, "qachannels/0/oscs/0/freq", registerValue(5)),
            "node 'qachannels/0/oscs/0/freq' can only be written using setDouble");
  auto sg = writer(AWG_DEVICE_MORSK_SG);
  EXPECT_EQ(refusal(*sg, "sgchannels/0/sines/0/phaseshift", registerValue(5)),
            "phase node 'sgchannels/0/sines/0/phaseshift' can only be set using a const or cvar");
  EXPECT_TRUE(sg->nodeAccessList().empty());

  // R1000 holds 9 when the write runs; the write's own registers are fresh low numbers.
  const auto fromRegister = [this](NodeWriter& w, const std::string& path) {
    // The load and the write go into one list, so the interpreter sees the 9 in register 1000
    // before the write uses it. The builder is looked up at call time and so belongs to the writer
    // made last.
    AsmList list = asmCommands->ADDI(1000, 0, 9);
    list.append(write(w, path, registerValue(1000))->asmList);
    return effects(list);
  };
  auto vrxli = writer(AWG_DEVICE_OSTREL);
  EXPECT_EQ(fromRegister(*vrxli, "demods/0/rate"),
            (std::vector<std::string>{"0xC->16", "0x150C->17", "0x9->18", "0x3F800000->20",
                                      "trap"}));
  EXPECT_EQ(fromRegister(*vrxli, "pids/0/center"),
            (std::vector<std::string>{"0xD->16", "0x4874->17", "0x9->18", "0x3F800000->20",
                                      "trap"}));
  // A register supplies just the low word of a long node; the high word is stored as 0.
  EXPECT_EQ(fromRegister(*vrxli, "outputpwas/0/samplecount"),
            (std::vector<std::string>{"0x2->16", "0x4320->17", "0x9->18", "0x0->19",
                                      "0x3F800000->20", "trap"}));
  auto indirect = writer(AWG_DEVICE_PALLUN);
  EXPECT_EQ(fromRegister(*indirect, "oscs/phasereset"),
            (std::vector<std::string>{"0x9->23", "0x88->22"}));
}

// NaN and infinity have no encoding, and 1e30 is finite but too large for the frequency word. The
// refusal must carry the argument position and come before the access list is touched.
TEST_F(NodeWrites, unrepresentable_constants_are_refused_at_their_argument) {
  auto w = writer(AWG_DEVICE_MORSK_SG);
  for (const double hz : {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e30}) {
    try {
      write(*w, "sgchannels/0/oscs/0/freq", constant(Value(hz)));
      ADD_FAILURE() << hz << " accepted";
    } catch (const NodeWriteValueException& e) {
      EXPECT_EQ(std::string(e.what()), "invalid value for argument 1 of function setDouble");
      EXPECT_EQ(e.position(), 1u);
    }
  }
  EXPECT_TRUE(w->nodeAccessList().empty());
}

// The list is ordered by first use, not by address, which is why 0xdcac comes before 0x1500. Later
// writes and direct addNodeAccess calls for a listed register change nothing.
TEST_F(NodeWrites, access_list_keeps_each_register_once_at_its_first_place) {
  auto w = writer(AWG_DEVICE_PALLUN);
  write(*w, "oscs/phasereset", constant(Value(1)));
  write(*w, "sines/0/enables/0", constant(Value(1)));
  write(*w, "oscs/phasereset", constant(Value(0)));
  w->addNodeAccess(0x1500, 1);
  w->addNodeAccess(0x1a0c, 1);
  w->addNodeAccess(0x1a0c, 1);
  EXPECT_EQ(w->nodeAccessList(),
            (std::vector<std::uint32_t>{0xdcac, 1, 0x1500, 1, 0x1a0c, 1}));
}

// The order of the calls matters: the flag turns true once the configured rate has really been
// read. A phase write doesn't need the clock and leaves it false, whereas getSampleClock() sets
// it.
TEST_F(NodeWrites, sample_clock_follows_the_configured_rate) {
  auto w = writer(AWG_DEVICE_MORSK_SG);
  EXPECT_EQ(w->getSampleClock(), 2.0e9);
  EXPECT_FALSE(w->configuredSampleRateUsed());
  auto root = std::make_shared<Resources>("root", std::weak_ptr<Resources>());
  root->addConst(CONST_DEVICE_SAMPLE_RATE, 1.0e9, VAR_SUB_TYPE_NONE);
  w->setRootResources(root);
  write(*w, "sgchannels/0/sines/0/phaseshift", constant(Value(90.0)));
  EXPECT_FALSE(w->configuredSampleRateUsed());
  EXPECT_EQ(w->getSampleClock(), 1.0e9);
  EXPECT_TRUE(w->configuredSampleRateUsed());
  // With the 1 GHz clock, 100 MHz becomes 0x199999999999, twice the word it has at the 2 GHz
  // default.
  EXPECT_EQ(effects(write(*w, "sgchannels/0/oscs/0/freq", constant(Value(100e6)))->asmList),
            (std::vector<std::string>{"0x2->16", "0x91400->17", "0x99999999->18",
                                      "0x1999->19", "trap"}));
}

// The low word goes to the first register given and the high word to the second.
TEST_F(NodeWrites, sixty_four_bit_constants_go_to_two_user_registers) {
  auto w = writer(AWG_DEVICE_MORSK_SG);
  const auto result =
      w->writeLS64bit(0x0000000100000002ull, 5, 6, std::make_shared<EvalResults>());
  EXPECT_EQ(effects(result->asmList), (std::vector<std::string>{"0x2->5", "0x1->6"}));
}

}  // namespace
}  // namespace vornak
