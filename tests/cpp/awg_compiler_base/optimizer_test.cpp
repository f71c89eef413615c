/*
 * Runs AsmOptimize over short assembler programs and checks the remaining instructions, returned
 * register numbers, messages and exceptions. asmFromText builds an AsmList, and the fixture
 * supplies an optimizer whose callbacks collect messages. Some tests run a whole stage, which
 * returns a new list; others assign opt->list and call a single pass that edits it in place. Where
 * register numbers may change, AsmInterpreter runs the program before and after, and the events
 * must match. Passes that take fresh registers need the thread's register counter set above those
 * in the list first.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "support/asm_interpreter.hpp"
#include "support/asm_text.hpp"

namespace vornak {
namespace {

using test::asmFromText;
using test::AsmInterpreter;
using test::liveTexts;
using Texts = std::vector<std::string>;

struct Messages {
  std::vector<std::pair<std::string, int>> errors;
  std::vector<std::pair<std::string, int>> infos;
};

class Optimizer : public ::testing::Test {
protected:
  void SetUp() override {
    AsmList::Asm::createUniqueID(true);
    CompileThreadState::current().resetScopeCounters();
  }

  // Both callbacks capture this and write into messages, so the optimizer must not outlive the
  // fixture. Several optimizers made in one test append to the same lists.
  std::unique_ptr<AsmOptimize> optimizer(OptMode mode, int registers = 16) {
    return std::make_unique<AsmOptimize>(
        registers, mode,
        [this](const std::string& text, int line) { messages.errors.emplace_back(text, line); },
        [this](const std::string& text, int line) { messages.infos.emplace_back(text, line); });
  }

  AsmList post(const AsmList& in, OptMode mode = 255, int registers = 16) {
    continueRegisterNumbering(in);
    return optimizer(mode, registers)->optimizePostWaveform(in);
  }

  // As after an evaluation: registers handed out later are above every one in the list.
  static void continueRegisterNumbering(const AsmList& list) {
    // Unused operands are -1, so starting at 0 keeps them out of the maximum. A list that goes up
    // to R16 sets the counter to 17; one without registers sets it to 1.
    std::int32_t highest = 0;
    for (const AsmList::Asm& entry : list) {
      const Assembler& a = entry.assembler;
      highest = std::max({highest, a.srcReg, a.dstReg, a.auxReg});
    }
    CompileThreadState::current().reg = highest + 1;
  }

  // Registers of the records that still carry an instruction (deleted ones keep theirs).
  static void expectDeviceRegistersOnly(const AsmList& list) {
    for (const AsmList::Asm& entry : list) {
      const Assembler& a = entry.assembler;
      if (a.command == Assembler::NONE) {
        continue;
      }
      for (const int reg : {a.srcReg, a.dstReg, a.auxReg}) {
        EXPECT_LT(reg, 16) << a.str(false);
      }
    }
  }

  // The observable behaviour must not change; the register numbers may.
  void expectSameBehaviour(const AsmList& before, const AsmList& after) {
    const AsmInterpreter interpreter;
    const test::AsmRun original = interpreter.run(before, 200);
    const test::AsmRun optimised = interpreter.run(after, 200);
    EXPECT_EQ(original.events, optimised.events);
    // A program that ends in one run but not in the other fails here even if the events agree.
    EXPECT_EQ(original.finished, optimised.finished);
    // Two empty event lists would compare equal and prove nothing.
    EXPECT_FALSE(original.events.empty());
  }

  Messages messages;
};

TEST_F(Optimizer, mode_zero_only_reports_user_messages) {
  const AsmList in = asmFromText(R"(
    jmp L
    nop
    ! eboom
    ! iinfo
    ! xother
    L:
  )");
  // The pre stage leaves message records in the list; the post stage takes them out and reports
  // them.
  const AsmList pre = optimizer(0)->optimizePreWaveform(in);
  EXPECT_EQ(liveTexts(pre), liveTexts(in));
  const AsmList out = post(in, 0);
  EXPECT_EQ(liveTexts(out), (Texts{"\tjmp L", "\tnop", "L:"}));
  EXPECT_EQ(messages.errors, (std::vector<std::pair<std::string, int>>{{"boom", 4}}));
  EXPECT_EQ(messages.infos, (std::vector<std::pair<std::string, int>>{{"info", 5}}));
}

TEST_F(Optimizer, dead_code_ends_only_at_a_label_an_earlier_branch_targets) {
  // R0 reads as zero, so brz R0, X is always taken and the code behind it is dead, unlike the code
  // behind the brz on R1. Removal runs past A, whose only branch comes later, and stops at B,
  // which the first instruction targets. The label A itself stays.
  const AsmList in = asmFromText(R"(
    brnz R1, B
    brz R1, X
    nop
    brz R0, X
    trap
    ! eunreachable
    A:
    irpt
    B:
    sync
    X:
    brnz R2, A
  )");
  auto opt = optimizer(AsmOptimize::DEAD_CODE);
  const AsmList out = opt->optimizePreWaveform(in);
  EXPECT_EQ(liveTexts(out), (Texts{"\tbrnz R1, B", "\tbrz R1, X", "\tnop", "\tbrz R0, X",
                                   "A:", "B:", "\tsync", "X:", "\tbrnz R2, A"}));
  // Messages are reported in this stage, so an empty error list shows that the unreachable one
  // left with the dead code.
  opt->optimizePostWaveform(out);
  EXPECT_TRUE(messages.errors.empty());
}

TEST_F(Optimizer, dead_code_detaches_the_nodes_of_removed_placeholders) {
  AsmCommands commands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  AsmList in;
  in.append(commands.asmLoadPlaceholder());
  in.append(commands.BR("end"));
  in.append(commands.asmPlay(nullptr, false, false, false, -1, 0, false, 0, 0, -1, 0));
  in.append(commands.asmPlay(nullptr, false, false, false, -1, 0, false, 0, 0, -1, 0));
  in.append(commands.asmLabel("end"));
  const auto root = in[0].node;
  const auto first = in[2].node;
  const auto second = in[3].node;
  {
    root->next = first;
    first->parent = root;
    first->next = second;
    second->parent = first;
  }
  // The records of in and out share their nodes, so the pass edits the very tree linked above, and
  // root shows the result.
  const AsmList out = optimizer(255)->optimizePreWaveform(in);
  // Both plays lie between the branch and its label and leave the tree; with only the first
  // removed, root->next would be second.
  EXPECT_EQ(root->next, nullptr);
  EXPECT_EQ(out[2].node, first);
  EXPECT_EQ(out[2].assembler.command, Assembler::NONE);
}

TEST_F(Optimizer, one_step_jumps_disappear_unless_kept) {
  struct Case {
    const char* text;
    Texts expected;
  };
  // A jump goes when just labels or emptied records, written as -, lie between it and its target.
  // The nop in the last case is a real step, so that jump stays, and keep protects a jump that
  // would otherwise go.
  const Case cases[] = {
      {"jmp L\nL:", {"L:"}},
      {"jmp L keep\nL:", {"\tjmp L", "L:"}},
      {"brz R5, L\nM:\n-\nL:", {"M:", "L:"}},
      {"jmp L\nnop\nL:", {"\tjmp L", "\tnop", "L:"}},
  };
  for (const Case& c : cases) {
    auto opt = optimizer(AsmOptimize::JUMPS);
    opt->list = asmFromText(c.text);
    opt->oneStepJumpElimination();
    EXPECT_EQ(liveTexts(opt->list), c.expected) << c.text;
  }
}

TEST_F(Optimizer, labels_merge_only_when_adjacent_and_unused_ones_go) {
  auto opt = optimizer(AsmOptimize::LABELS);
  // A and B touch, so B goes and its branch is rewritten to A, even with keep on it. The emptied
  // record between C and D is enough to stop a merge. Nothing branches to E, so it is dropped.
  const AsmList out = opt->optimizePostWaveform(asmFromText(R"(
    A:
    B:
    nop
    C:
    -
    D:
    nop
    E:
    brnz R1, A
    brnz R1, B keep
    brnz R1, C
    brnz R1, D
  )"));
  EXPECT_EQ(liveTexts(out), (Texts{"A:", "\tnop", "C:", "D:", "\tnop", "\tbrnz R1, A",
                                   "\tbrnz R1, A", "\tbrnz R1, C", "\tbrnz R1, D"}));
}

TEST_F(Optimizer, zeroing_merges_into_the_following_upper_load) {
  auto opt = optimizer(AsmOptimize::ASSIGNMENTS);
  // The first pair clears R3 and then adds 7 to it, so the add can read R0 directly. In the second
  // pair addiu reads R3, not the R4 just cleared, so both records stay.
  opt->list = asmFromText("addi R3, R0, 0\naddiu R3, R3, 7\naddi R4, R0, 0\naddiu R4, R3, 7");
  opt->mergeRegisterZeroing();
  EXPECT_EQ(liveTexts(opt->list),
            (Texts{"\taddiu R3, R0, 7", "\taddi R4, R0, 0", "\taddiu R4, R3, 7"}));
  EXPECT_EQ(opt->list[0].assembler.dstReg, 3);
}

TEST_F(Optimizer, unused_writes_go_and_copies_fold) {
  auto opt = optimizer(AsmOptimize::ASSIGNMENTS | AsmOptimize::REGISTERS);
  opt->list = asmFromText("ld R7, 5\naddi R9, R7, 0\nst R9, 1\nld R4, 6");
  // The copy adds 0, so the load can write R9 directly and R7 vanishes. R4 is never read, so its
  // load goes too. The result is the highest register number left in the list.
  EXPECT_EQ(opt->removeUnusedRegs(), 9u);
  EXPECT_EQ(liveTexts(opt->list), (Texts{"\tld R9, 5", "\tst R9, 1"}));

  auto scanOnly = optimizer(AsmOptimize::REGISTERS);
  scanOnly->list = asmFromText("ld R7, 5\nld R4, 6");
  // Without the ASSIGNMENTS bit both loads stay although nothing reads them, and the call just
  // returns the highest number.
  EXPECT_EQ(scanOnly->removeUnusedRegs(), 7u);
  EXPECT_EQ(liveTexts(scanOnly->list).size(), 2u);
}

TEST_F(Optimizer, next_action_classifies_register_use) {
  auto opt = optimizer(255);
  opt->list = asmFromText("st R1, 0\nld R2, 3\nbrz R3, L\nwvf R4, R0, 1\nst R5, 1\nld R5, 1\nL:");
  const auto begin = opt->list.asmList.begin();
  // R1 is read first and gives 1; R2 is written first and gives 2. R3, R4 and R5 first appear at
  // the brz or behind it and give 3, even R5, whose first use is a plain read. R6 does not occur
  // and gives 0.
  EXPECT_EQ(opt->getNextActionForReg(begin, 1), 1);
  EXPECT_EQ(opt->getNextActionForReg(begin, 2), 2);
  EXPECT_EQ(opt->getNextActionForReg(begin, 3), 3);
  EXPECT_EQ(opt->getNextActionForReg(begin, 4), 3);
  EXPECT_EQ(opt->getNextActionForReg(begin, 5), 3);
  EXPECT_EQ(opt->getNextActionForReg(begin, 6), 0);
  EXPECT_TRUE(opt->isLabelCalled("L", opt->list.asmList.end()));
  // The branch to L is record 2, and the search stops before the position passed in, so begin + 2
  // leaves it out.
  EXPECT_FALSE(opt->isLabelCalled("L", begin + 2));
}

TEST_F(Optimizer, disjoint_lifetimes_share_the_lowest_register) {
  // R1 lives at records 0-2, R2 at 10-12, R3 at 4-6: R2 goes behind a marker, R3 into the hole.
  const AsmList in = asmFromText(R"(
    ld R1, 1
    nop
    st R1, 0
    nop
    ld R3, 3
    nop
    st R3, 0
    nop
    nop
    nop
    ld R2, 2
    nop
    st R2, 0
  )");
  auto opt = optimizer(AsmOptimize::REGISTERS);
  opt->list = in;
  opt->registerAllocation(3);
  for (const AsmList::Asm& entry : opt->list) {
    const Assembler& a = entry.assembler;
    for (const int reg : {a.srcReg, a.dstReg, a.auxReg}) {
      // An unused operand is -1 and R0 is 0, so all three values must have ended up in R1.
      EXPECT_TRUE(reg == -1 || reg == 0 || reg == 1) << a.str(false);
    }
  }
  expectSameBehaviour(in, opt->list);
}

TEST_F(Optimizer, a_register_starting_where_another_ends_is_not_merged) {
  auto opt = optimizer(AsmOptimize::REGISTERS);
  // Record 1 reads R2 and writes R5, so the two lifetimes touch there and need separate registers.
  // Numbers are still packed from the bottom: R2 becomes R1 and R5 becomes R2.
  opt->list = asmFromText("ld R2, 1\naddi R5, R2, 1\nst R5, 0");
  opt->registerAllocation(5);
  EXPECT_EQ(liveTexts(opt->list), (Texts{"\tld R1, 1", "\taddi R2, R1, 1", "\tst R2, 0"}));
}

TEST_F(Optimizer, a_loop_back_edge_extends_a_lifetime) {
  // R1 is read at record 9 and written before the loop; the loop starting at record 4 jumps
  // back from record 12, so R1 must survive up to there and R2 (first used at 10) may not
  // reuse it.
  const AsmList in = asmFromText(R"(
    ld R1, 1
    ld R3, 3
    nop
    nop
    LOOP:
    nop
    nop
    nop
    nop
    st R1, 0
    ld R2, 2
    st R2, 0
    brnz R3, LOOP
  )");
  auto opt = optimizer(AsmOptimize::REGISTERS);
  opt->list = in;
  opt->registerAllocation(3);
  EXPECT_EQ(opt->list[9].assembler.str(false), "\tst R1, 0");
  // In plain text order R1 would be free after record 9; taking it here would spoil the value that
  // the next round stores.
  EXPECT_NE(opt->list[10].assembler.dstReg, 1);
}

AsmList overlappingRegisters(bool lastIsConstant) {
  // Sixteen registers alive at once; the device has R1 to R15.
  std::string text;
  for (int r = 1; r <= 15; ++r) {
    text += "ld R" + std::to_string(r) + ", " + std::to_string(r) + "\n";
  }
  // A constant built from R0 can be computed again next to its use, while a value fetched by ld
  // has to keep its register.
  text += lastIsConstant ? "addi R16, R0, 1234567\n" : "ld R16, 16\n";
  for (int r = 1; r <= 16; ++r) {
    text += "st R" + std::to_string(r) + ", 0\n";
  }
  return asmFromText(text);
}

TEST_F(Optimizer, sixteen_live_registers_run_out_at_the_sixteenths_first_use) {
  const AsmList in = overlappingRegisters(false);
  try {
    post(in, AsmOptimize::REGISTERS);
    ADD_FAILURE();
  } catch (const OptimizeException& e) {
    EXPECT_STREQ(e.what(), "run out of free registers, please reduce complexity");
    EXPECT_EQ(e.line(), 16);
  }
  EXPECT_TRUE(messages.errors.empty());
}

TEST_F(Optimizer, a_far_used_constant_is_reloaded_so_the_registers_suffice) {
  const AsmList in = overlappingRegisters(true);
  // R16 is set in record 15 and read in record 31. With the constant reloaded right before its
  // store, no more than fifteen values are alive at once.
  const AsmList out = post(in, 255);
  expectSameBehaviour(in, out);
  expectDeviceRegistersOnly(out);
  const Texts texts = liveTexts(out);
  ASSERT_GE(texts.size(), 2u);
  // The other stores are done by then, so the reload can take R1, the lowest number.
  EXPECT_EQ(texts[texts.size() - 2], "\taddi R1, R0, 1234567");
  EXPECT_EQ(texts.back(), "\tst R1, 0");
}

TEST_F(Optimizer, split_constants_keep_the_load_for_near_uses) {
  std::string text = "addi R5, R0, 3\nnop\nnop\nst R5, 1\n";
  for (int i = 0; i < 9; ++i) {
    text += "nop\n";
  }
  text += "st R5, 2\n";
  auto opt = optimizer(255);
  opt->list = asmFromText(text);
  const AsmList before = opt->list;
  continueRegisterNumbering(before);
  // The load is record 0, the near store record 3 and the far store record 13. The counter stands
  // at 6, so the far store's reload gets R6, which is also the new highest number returned.
  EXPECT_EQ(opt->splitConstRegisters(5), 6u);
  const Texts texts = liveTexts(opt->list);
  EXPECT_EQ(texts.front(), "\taddi R5, R0, 3");
  EXPECT_EQ(texts[3], "\tst R5, 1");
  EXPECT_EQ(texts[texts.size() - 2], "\taddi R6, R0, 3");
  EXPECT_EQ(texts.back(), "\tst R6, 2");
  EXPECT_EQ(opt->list.size(), before.size() + 1);
  expectSameBehaviour(before, opt->list);
}

TEST_F(Optimizer, split_constants_without_near_uses_lose_their_load) {
  std::string text = "addi R5, R0, 0x12345\naddiu R5, R5, 77\n";
  for (int i = 0; i < 12; ++i) {
    text += "nop\n";
  }
  text += "st R5, 1\n";
  for (int i = 0; i < 7; ++i) {
    text += "nop\n";
  }
  text += "wvf R5, R5, 4\n";
  auto opt = optimizer(255);
  opt->list = asmFromText(text);
  const AsmList before = opt->list;
  continueRegisterNumbering(before);
  // The store is record 14 and the wvf record 22, both far from the pair in records 0 and 1. Each
  // gets a fresh register, R6 and R7, so the highest number becomes 7.
  EXPECT_EQ(opt->splitConstRegisters(5), 7u);
  const Texts texts = liveTexts(opt->list);
  EXPECT_NE(texts.front(), "\taddi R5, R0, 837");
  for (const AsmList::Asm& entry : opt->list) {
    EXPECT_FALSE(entry.assembler.command == Assembler::NONE && entry.assembler.srcReg == -2);
    if (entry.assembler.command != Assembler::NONE) {
      EXPECT_NE(entry.assembler.srcReg, 5) << entry.assembler.str(false);
    }
  }
  // Two records in front of each far use.
  const auto addiCount = std::count_if(
      texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("\taddi R", 0) == 0; });
  // The pattern has a space after addi, so addiu does not match, and this counts one reload per
  // far use.
  EXPECT_EQ(addiCount, 2);
  expectSameBehaviour(before, opt->list);
}

TEST_F(Optimizer, an_instruction_reading_two_far_constants_gets_one_reload) {
  std::string text = "addi R5, R0, 700000\naddi R6, R0, 11\n";
  for (int i = 0; i < 12; ++i) {
    text += "nop\n";
  }
  text += "wvf R5, R6, 4\n";
  const AsmList in = asmFromText(text);
  auto opt = optimizer(255);
  opt->list = in;
  continueRegisterNumbering(in);
  // Both constants are far from the wvf in record 14, yet just one fresh register, R7, is taken.
  EXPECT_EQ(opt->splitConstRegisters(6), 7u);
  expectSameBehaviour(in, opt->list);
  // One of the two loads stays where it was.
  const Texts texts = liveTexts(opt->list);
  const bool firstKept = texts.front() == "\taddi R5, R0, 3680";
  const bool secondKept = std::find(texts.begin(), texts.end(), "\taddi R6, R0, 11") != texts.end();
  EXPECT_TRUE(firstKept != secondKept);
}

TEST_F(Optimizer, a_constant_assigned_on_one_path_only_is_not_reloaded) {
  // x = 5; if (c) x = 7; ... far use of x: on the path without the assignment x is still 5,
  // so the second load is not the only definition and must not be copied to the use.
  std::string text = "addi R1, R0, 5\nld R2, 1\nbrz R2, SKIP\naddi R1, R0, 7\nSKIP:\n";
  for (int i = 0; i < 12; ++i) {
    text += "nop\n";
  }
  text += "st R1, 3\n";
  auto opt = optimizer(255);
  opt->list = asmFromText(text);
  const AsmList before = opt->list;
  continueRegisterNumbering(before);
  opt->splitConstRegisters(2);
  EXPECT_EQ(liveTexts(opt->list), liveTexts(before));
  // The interpreter feeds this value to the ld of R2. With 0 the brz jumps and the store writes 5;
  // with 1 it falls through and writes 7.
  for (const std::uint32_t condition : {0u, 1u}) {
    const AsmInterpreter interpreter(
        [condition](std::int32_t, std::uint32_t) { return condition; });
    EXPECT_EQ(interpreter.run(before).events, interpreter.run(opt->list).events);
  }
}

TEST_F(Optimizer, cancellation_stops_the_register_passes) {
  struct Stop : CancelCallback {
    bool cancel() const override { return true; }
  };
  struct Interrupt : CancelCallback {
    bool cancel() const override { throw std::runtime_error("interrupted"); }
  };
  // Sixteen live registers would make allocation throw, so getting the list back unchanged shows
  // that the passes stopped before that point.
  const AsmList in = overlappingRegisters(false);
  const auto stop = std::make_shared<Stop>();
  auto opt = optimizer(255);
  opt->cancelCallback = stop;
  const AsmList out = opt->optimizePostWaveform(in);
  EXPECT_EQ(liveTexts(out), liveTexts(in));

  const auto interrupt = std::make_shared<Interrupt>();
  auto interrupted = optimizer(255);
  interrupted->cancelCallback = interrupt;
  // An exception thrown by the callback itself travels through the stage to the caller.
  EXPECT_THROW(interrupted->optimizePostWaveform(in), std::runtime_error);
}

// Programs as the evaluator writes them: every fixture must behave the same after the whole
// post stage.
TEST_F(Optimizer, whole_post_stage_keeps_behaviour_on_every_fixture) {
  AsmCommands commands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  std::vector<AsmList> fixtures;

  fixtures.push_back(asmFromText(R"(
    addi R1, R0, 0
    addiu R1, R1, 7
    ld R2, 40
    addr R2, R1
    st R2, 3
    jmp NEXT
    NEXT:
    addi R3, R2, 0
    st R3, 4
    end
  )"));

  // R1 falls from 5 by 1 per round, so the brgz falls through after five rounds. The constants in
  // R3 and R4 are set again inside their loops, which puts definitions and uses under a back edge.
  fixtures.push_back(asmFromText(R"(
    addi R1, R0, 5
    ld R2, 7
    LOOP:
    addi R3, R0, 1
    subr R1, R3
    st R1, 2
    wvf R2, R0, 64
    brgz R1, LOOP
    A:
    B:
    addi R4, R0, -7
    ssl R4, R0
    ssr R4, R0
    st R4, 9
    brnz R4, A
  )"));

  // Constants far from their uses, with registers to spare and without.
  {
    AsmList list;
    for (int r = 1; r <= 14; ++r) {
      list.append(commands.LD(r, r));
    }
    // R1 to R14 still wait for their stores, so these three bring the live values to seventeen,
    // two more than the device has.
    list.append(commands.ADDI(15, 0, 0x7FFFF));
    list.append(commands.ADDI(16, 0, -5));
    list.append(commands.ADDI(17, 0, 99));
    for (int r = 1; r <= 14; ++r) {
      list.append(commands.ST(r, 0));
    }
    list.append(commands.WVF(15, 16, 3));
    list.append(commands.ST(17, 5));
    list.append(commands.ST(16, 6));
    list.append(commands.END());
    fixtures.push_back(list);
  }

  // Split immediates and register ALU work.
  {
    AsmList list;
    list.append(commands.ORI(1, 0, 0x12345678));
    list.append(commands.ANDI(2, 1, 0x7F0F0));
    list.append(commands.XNORI(3, 2, -600000));
    list.append(commands.ADDI(4, 3, 0x40000000));
    list.append(commands.SUBR(4, 1));
    list.append(commands.CWVFR(4));
    list.append(commands.ST(3, 1));
    list.append(commands.ST(2, 2));
    list.append(commands.END());
    fixtures.push_back(list);
  }

  for (const AsmList& fixture : fixtures) {
    messages = {};
    const AsmList out = post(fixture, 255);
    expectSameBehaviour(fixture, out);
    expectDeviceRegistersOnly(out);
  }
}

}  // namespace
}  // namespace vornak
