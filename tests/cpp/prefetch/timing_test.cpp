// The timing analysis: the cycle model of single instructions, the walk over a list with its
// element changes, its bounds and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingAnalysis.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

using A = Assembler;

// A register of -1 leaves that operand out of the instruction, while 0 names R0. The default
// element of -1 ties the instruction to no report element, so its cycles count towards the link
// already running.
AsmList::Asm rec(A::Command command, std::int32_t src, std::int32_t dst, std::int32_t aux,
                 std::vector<std::int32_t> values = {}, std::int32_t element = -1,
                 const std::string& label = "") {
  AsmList::Asm r;
  r.assembler.command = command;
  r.assembler.srcReg = src;
  r.assembler.dstReg = dst;
  r.assembler.auxReg = aux;
  r.assembler.values.assign(values.begin(), values.end());
  r.assembler.label = label;
  r.timingElement = element;
  return r;
}

// Registers and timing element keep the defaults of AsmList::Asm, since a label is found by its
// name alone.
AsmList::Asm labelRec(const std::string& name) {
  AsmList::Asm r;
  r.assembler.command = A::LABEL;
  r.assembler.label = name;
  return r;
}

// A report with a chain of elements, each linked to the next.
struct Chain {
  // An element closes the link its predecessor opened before it opens its own, so link i runs from
  // ids[i] to ids[i + 1]. The last element's link stays open: Chain(4) has three closed links, 0
  // to 2.
  explicit Chain(int count) : report(constants) {
    for (int i = 0; i < count; ++i) {
      Element e(i == 0 ? Element::start : Element::inst, "", "global", i);
      if (i > 0) {
        report.closeLink(e, false);
      }
      report.addElement(e);
      report.openLink(e, "", false);
      ids.push_back(e.id);
    }
  }
  // Holds the cycles spent from the instruction tagged ids[i] up to the one tagged ids[i + 1];
  // at() throws if there is no such link.
  Delay link(std::size_t i) const { return report.links().at(i).delay; }

  // Must stay declared before report: members are initialised in declaration order, and the
  // constructor hands constants to report.
  DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
  TimingReport report;
  std::vector<std::int32_t> ids;
};

TEST(MivoTiming, a_play_of_64_samples_in_the_initial_configuration_lasts_4_cycles) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
  AsmList list;
  TimingAnalysis analysis(constants, list);
  // Starting a play costs one cycle and does not wait for its end. The analysis keeps the running
  // play between execute calls, so the order of the calls below matters.
  EXPECT_EQ(analysis.execute(rec(A::WVF, 0, -1, 1, {64}).assembler).min, 1);
  // The next wait for the player sees the whole play plus its own cycle.
  EXPECT_EQ(analysis.execute(rec(A::WWVF, -1, -1, -1).assembler).min, 5);
  // Two channels at rate field 1: (2 * 64 / 4) / 8.
  analysis.execute(rec(A::CWVF, -1, -1, -1, {0x7}).assembler);
  // These 256 samples last 16 cycles under the new configuration, and the wait after them adds its
  // own, hence 17. The earlier play was already waited for and adds nothing.
  analysis.execute(rec(A::WVFI, 0, -1, 1, {256}).assembler);
  EXPECT_EQ(analysis.execute(rec(A::WWVF, -1, -1, -1).assembler).min, 17);
  // A configuration without channel bits plays one channel rather than dividing by zero.
  analysis.execute(rec(A::CWVF, -1, -1, -1, {0x4fffc0}).assembler);
  analysis.execute(rec(A::WVFI, 0, -1, 1, {64}).assembler);
  EXPECT_EQ(analysis.execute(rec(A::WWVF, -1, -1, -1).assembler).min, 1 + (1 * 32) / 8);
}

// Link 0 collects the two instructions before the store, link 1 the store itself, and link 2 the
// first wait, where the timer value of 100 gives 104 cycles.
TEST(MivoTiming, a_timer_of_100_waits_104_cycles_in_the_wait_trigger) {
  Chain chain(4);
  const auto& ids = chain.ids;
  AsmList list;
  list.append(rec(A::ADDI, 0, 1, -1, {100}));
  list.append(rec(A::ADDIU, 0, 2, -1, {0x20000}));
  list.append(rec(A::ST, 1, -1, -1, {26}, ids[1]));
  list.append(rec(A::WTRIG, 2, -1, 2, {}, ids[2]));
  // The second wait carries ids[3], which ends link 2 and so makes the length of the first wait
  // readable.
  list.append(rec(A::WTRIG, 2, -1, 2, {}, ids[3]));
  list.append(rec(A::END, -1, -1, -1));
  TimingAnalysis analysis(chain.constants, list);
  analysis.run(chain.report, 0, Delay{}, -1);
  EXPECT_EQ(chain.link(0).min, 2);
  EXPECT_EQ(chain.link(1).min, 1);
  EXPECT_EQ(chain.link(2).min, 104);
  EXPECT_EQ(chain.link(2).kind, Delay::exact);
}

TEST(MivoTiming, an_unknown_timer_makes_the_wait_at_least_its_cycle) {
  Chain chain(3);
  AsmList list;
  // A value loaded with ld is not known to the analysis, unlike the constant that addi puts into
  // R1 in the test above. The store passes that uncertainty on to the timer.
  list.append(rec(A::LD, -1, 1, -1, {5}));
  list.append(rec(A::ADDIU, 0, 2, -1, {0x20000}));
  list.append(rec(A::ST, 1, -1, -1, {26}));
  list.append(rec(A::WTRIG, 2, -1, 2, {}, chain.ids[1]));
  // Carries ids[2], so that link 1 ends right after the wait.
  list.append(rec(A::NOP, -1, -1, -1, {}, chain.ids[2]));
  TimingAnalysis analysis(chain.constants, list);
  analysis.run(chain.report, 0, Delay{}, -1);
  EXPECT_EQ(chain.link(1).kind, Delay::atLeast);
  EXPECT_EQ(chain.link(1).min, 1);
}

// One round is the label, 1000 nops and the jump, 1002 steps. After 998 rounds the count is
// 999996, so the step limit strikes in the next round, before the jump has used up its 1000
// visits. A much shorter body would end on the visit limit instead.
TEST(MivoTiming, a_walk_past_the_step_limit_is_refused) {
  Chain chain(1);
  AsmList list;
  list.append(labelRec("loop"));
  for (int i = 0; i < 1000; ++i) {
    list.append(rec(A::NOP, -1, -1, -1));
  }
  list.append(rec(A::JMP, -1, -1, -1, {}, -1, "loop"));
  TimingAnalysis analysis(chain.constants, list);
  try {
    analysis.run(chain.report, 0, Delay{}, -1);
    // FAIL returns from the test, so the step count below is checked after a refusal and not after
    // a normal return.
    FAIL();
  } catch (const TimingAnalysisException& e) {
    EXPECT_STREQ(e.what(), "Ops! Sorry, your simulation didn't reach an end");
  }
  // The counter stays readable after the exception and stands exactly at the limit.
  EXPECT_EQ(analysis.steps, 1000000u);
}

// Running out of visits is a normal end: run returns without throwing, unlike at the step limit.
TEST(MivoTiming, a_control_instruction_ends_the_walk_after_1000_visits) {
  Chain chain(1);
  AsmList list;
  list.append(labelRec("loop"));
  list.append(rec(A::JMP, -1, -1, -1, {}, -1, "loop"));
  TimingAnalysis analysis(chain.constants, list);
  analysis.run(chain.report, 0, Delay{}, -1);
  // The label, then 1000 rounds of label and jump, then the jump that finds no visit left.
  EXPECT_EQ(analysis.steps, 2002u);
}

TEST(MivoTiming, unknown_branches_walk_both_paths_known_ones_one) {
  struct Case {
    bool unknown;
    A::Command branch;
    std::int32_t value;
    std::uint32_t steps;
  };
  // addi/ld, brX, [addi], label, end: the not-taken path is 5 steps, the taken one 4.
  const std::vector<Case> cases{
      {false, A::BRGZ, 0, 4},
      {false, A::BRGZ, -1, 5},
      {false, A::BRZ, 0, 4},
      {false, A::BRNZ, 0, 5},
      {true, A::BRNZ, 0, 5 + 2},
  };
  // The table fixes the branch conditions at zero: brgz jumps on 0 but not on -1, brz jumps on 0,
  // and brnz falls through on 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Chain chain(1);
    AsmList list;
    // With ld the register is unknown and value plays no part; with addi from R0 it holds exactly
    // value, so the branch can be decided.
    list.append(c.unknown ? rec(A::LD, -1, 1, -1, {5}) : rec(A::ADDI, 0, 1, -1, {c.value}));
    // In the unknown case ld and brnz are walked once, then addi, label and end on one path and
    // label and end on the other: 2 + 3 + 2 = 7 steps.
    list.append(rec(c.branch, 1, -1, -1, {}, -1, "skip"));
    list.append(rec(A::ADDI, 0, 2, -1, {1}));
    list.append(labelRec("skip"));
    list.append(rec(A::END, -1, -1, -1));
    TimingAnalysis analysis(chain.constants, list);
    analysis.run(chain.report, 0, Delay{}, -1);
    EXPECT_EQ(analysis.steps, c.steps);
  }
}

TEST(MivoTiming, malformed_instructions_are_refused_with_their_text) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
  AsmList list;
  TimingAnalysis analysis(constants, list);
  // Returns the text of the exception, or an empty string if the instruction was accepted. The
  // text is the instruction itself, with a leading tab.
  const auto refusal = [&](const AsmList::Asm& r) {
    try {
      analysis.execute(r.assembler);
      return std::string();
    } catch (const TimingAnalysisException& e) {
      return std::string(e.what());
    }
  };
  // R17 is refused while R16 in the last check is accepted, which pins the upper end of the
  // register range.
  EXPECT_EQ(refusal(rec(A::ADDI, 17, 1, -1, {1})), "\taddi R1, R17, 1");
  EXPECT_EQ(refusal(rec(A::ADDI, 0, 1, -1)), "\taddi R1, R0");
  // The length is given but the auxiliary register is missing, which the accepted wvf calls in the
  // first test set to 1.
  EXPECT_EQ(refusal(rec(A::WVF, 0, -1, -1, {64})), "\twvf R0, 64");
  AsmList::Asm noRegister = rec(A::WVFS, -1, -1, -1, {100});
  // Lead values are printed ahead of the ordinary values, so 0 comes before 100 in the text.
  noRegister.assembler.leadValues = {0};
  EXPECT_EQ(refusal(noRegister), "\twvfs 0, 100");
  // An accepted instruction after four refusals also shows that a refusal leaves the analysis
  // usable.
  EXPECT_EQ(refusal(rec(A::ADDI, 16, 1, -1, {1})), "");
}

// An approximate operand makes the sum approximate, and otherwise a range makes it a range. Only a
// range result carries a maximum here; for approximate sums it is 0.
TEST(MivoTiming, delays_add_by_kind) {
  const Delay exact{3, 0, Delay::exact, 0};
  const Delay range{1, 5, Delay::range, 0};
  const Delay approx{10, 0, Delay::approximate, 0};
  const Delay atLeast{2, 0, Delay::atLeast, 0};
  const auto check = [](const Delay& d, std::int64_t min, std::int64_t max, std::int32_t kind) {
    EXPECT_EQ(d.min, min);
    EXPECT_EQ(d.max, max);
    EXPECT_EQ(d.kind, kind);
  };
  // A delay without a maximum adds its minimum to both ends: 3 + 1 = 4 and 3 + 5 = 8.
  check(exact + range, 4, 8, Delay::range);
  check(range + atLeast, 3, 7, Delay::range);
  check(atLeast + range, 3, 7, Delay::range);
  check(exact + approx, 13, 0, Delay::approximate);
  // Beside an approximate delay the range 1 to 5 counts as its middle, 3, so the sum is 10 + 3 =
  // 13 and not 11.
  check(approx + range, 13, 0, Delay::approximate);
  check(range + approx, 13, 0, Delay::approximate);
  check(approx + atLeast, 12, 0, Delay::approximate);
  check(range + range, 2, 10, Delay::range);
}

}  // namespace
}  // namespace vornak::test
