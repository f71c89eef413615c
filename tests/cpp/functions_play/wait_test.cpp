// Waits, trigger waits and reads, trigger outputs, time, counters, wave locks and core sync.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_play/play_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Compiles one or two statements per case and compares the instructions, error lines, warnings or
// lock records they leave. The two large tests are tables over device, program and expected
// outcome, because the same builtin compiles to different instructions on different devices or is
// refused there. A listing comes from body(), so it holds only the program's own statements, with
// text in angle brackets standing for placeholder records. Register numbers are part of the
// expected text, which makes these tests sensitive to the order in which a builtin takes its
// registers.
struct ListingCase {
  AwgDeviceType device;
  const char* program;
  std::vector<std::string> listing;
};

// On the first device a short wait is spelled out as nops, up to six of them. A longer one uses
// the timer, and its setup already costs six cycles: wait(7) stores 7 - 6 = 1, and 6.5 is above 6,
// so it takes the timer too and stores 6 - 6 = 0. Other devices don't share this path: one stores
// even a wait of 0, and a var wait on another stores n without taking off the overhead.
TEST(MivoWaits, instruction_listings) {
  // wtrig takes a mask and the value to wait for. Equal mask and value share one register, as in
  // waitTrigger(5, 5). The digital index picks a bit counted from 4: index 1 gives 4, index 2
  // gives 8. Its level selects the second operand, the mask itself for 1 and R0 for 0. Masks such
  // as 65536 or 131072 are built in two steps, with addi of 0 and then addiu.
  const std::vector<ListingCase> cases = {
      {AWG_DEVICE_OSTREL, "wait(6);", {"nop", "nop", "nop", "nop", "nop", "nop"}},
      {AWG_DEVICE_OSTREL, "wait(0);", {}},
      {AWG_DEVICE_OSTREL,
       "wait(7);",
       {"addi R1, R0, 0", "addiu R1, R1, 131072", "addi R2, R0, 1", "st R2, 26", "wtrig R1, R1"}},
      // The comparison with the overhead uses the double, the timer the truncated value.
      {AWG_DEVICE_OSTREL,
       "wait(6.5);",
       {"addi R1, R0, 0", "addiu R1, R1, 131072", "addi R2, R0, 0", "st R2, 26", "wtrig R1, R1"}},
      {AWG_DEVICE_PALLUN, "wait(0);", {"addi R1, R0, 0", "st R1, 105"}},
      {AWG_DEVICE_PALLUN, "var n = 9;\nwait(n);", {"addi R1, R0, 9", "<setvar>", "st R1, 105"}},
      {AWG_DEVICE_TARVIK,
       "var n = 9;\nwait(n);",
       {"addi R1, R0, 9", "<setvar>", "addi R2, R0, 0", "addiu R2, R2, 131072", "st R1, 26", "wtrig R2, R2"}},
      {AWG_DEVICE_OSTREL, "waitTrigger(5, 5);", {"addi R1, R0, 5", "wtrig R1, R1"}},
      {AWG_DEVICE_OSTREL,
       "waitTrigger(5, 1);",
       {"addi R1, R0, 5", "addi R2, R0, 1", "wtrig R1, R2"}},
      {AWG_DEVICE_OSTREL,
       "waitAnaTrigger(2, 0);",
       {"addi R1, R0, 2", "addi R2, R0, 0", "wtrig R1, R2"}},
      {AWG_DEVICE_OSTREL, "waitDigTrigger(2, 1);", {"addi R1, R0, 8", "wtrig R1, R1"}},
      {AWG_DEVICE_OSTREL, "waitDigTrigger(1, 0);", {"addi R1, R0, 4", "wtrig R1, R0"}},
      {AWG_DEVICE_MORSK_SG, "waitDigTrigger(1);", {"st R0, 66"}},
      {AWG_DEVICE_PALLUN, "waitDIOTrigger();", {"st R0, 92"}},
      {AWG_DEVICE_OSTREL, "waitDIOTrigger();", {"addi R1, R0, 0", "addiu R1, R1, 65536", "wtrig R1, R1"}},
      {AWG_DEVICE_PALLUN, "waitRlinkTrigger();", {"st R0, 92"}},
      {AWG_DEVICE_MORSK_QA, "waitRlinkTrigger();", {"st R0, 89"}},
      {AWG_DEVICE_TARVIK, "waitRlinkTrigger();", {"addi R1, R0, 0", "addiu R1, R1, 65536", "wtrig R1, R1"}},
      {AWG_DEVICE_PALLUN, "waitCntTrigger(1);", {"<wtrig>"}},
      {AWG_DEVICE_PALLUN, "waitTimestamp(1, 2);", {"st R0, 27"}},
      {AWG_DEVICE_OSTREL,
       "waitDemodSample(2);",
       {"addi R1, R0, 16384", "addi R2, R0, 16384", "addi R3, R0, 0", "wtrig R1, R2",
        "wtrig R1, R3"}},
      {AWG_DEVICE_OSTREL, "setTrigger(3);", {"addi R1, R0, 3", "st R1, 34"}},
      {AWG_DEVICE_PALLUN, "var x = getCnt(1);", {"ld R2, 101", "addi R1, R2, 0", "<setvar>"}},
      {AWG_DEVICE_OSTREL, "now();", {"st R0, 28"}},
      {AWG_DEVICE_OSTREL,
       "at(100);",
       {"addi R1, R0, 100", "st R1, 29", "addi R2, R0, 0", "addiu R2, R2, 524288", "wtrig R2, R2"}},
      {AWG_DEVICE_PALLUN, "sync();", {"st R0, 110"}},
      {AWG_DEVICE_TARVIK, "sync();", {}},
      {AWG_DEVICE_OSTREL, "sync();", {"<sync_ostrel>"}},
  };
  // waitDemodSample waits twice on one mask, first for the bit to be set and then for it to be
  // clear, so the order of its two wtrig lines matters. In the getCnt case the variable already
  // owns R1, and the counter is therefore read into R2 and copied.
  for (const auto& test : cases) {
    MivoCompile c(test.device);
    ASSERT_EQ(c.run(test.program), "") << test.program << " " << ::testing::PrintToString(c.errors());
    // The device is part of the message because several programs occur more than once in the table
    // and the text alone wouldn't tell them apart.
    EXPECT_THAT(body(c), ElementsAreArray(test.listing)) << test.program << " on " << test.device;
  }
}

struct RefusalCase {
  AwgDeviceType device;
  const char* program;
  std::string error;
};

TEST(MivoWaits, refusals_carry_their_messages) {
  // Both orders of the DIO and Rlink waits are listed, since whichever comes first fixes the kind
  // of triggering and the second one has to fail. The argument count of waitDigTrigger depends on
  // the device: one wants the index alone, the other the index and a level, and each refuses the
  // form of the other.
  const std::vector<RefusalCase> cases = {
      {AWG_DEVICE_OSTREL, "wait(-1);", "1: wait expects a positive argument"},
      {AWG_DEVICE_OSTREL, "wait(\"x\");",
       "1: function 'wait' expects a single const, cvar or var argument"},
      {AWG_DEVICE_PALLUN, "waitDIOTrigger();\nwaitRlinkTrigger();",
       "2: DIO and Rlink external triggering can't be mixed in the same program"},
      {AWG_DEVICE_PALLUN, "waitRlinkTrigger();\nwaitDIOTrigger();",
       "2: DIO and Rlink external triggering can't be mixed in the same program"},
      {AWG_DEVICE_OSTREL, "waitRlinkTrigger();",
       "1: function 'waitRlinkTrigger' not supported on VRXLI devices"},
      {AWG_DEVICE_PALLUN, "var x = getCnt(2);", "1: getCnt counter argument must be either 0 or 1"},
      {AWG_DEVICE_PALLUN, "var x = getCnt(-1);", "1: getCnt counter argument must be either 0 or 1"},
      {AWG_DEVICE_MORSK_QA, "sync();", "1: function 'sync' not supported on WQTQA devices"},
      {AWG_DEVICE_PALLUN, "var x = getDigTrigger(3);", "1: 'getDigTrigger' index must be 1 or 2"},
      {AWG_DEVICE_PALLUN, "waitCntTrigger(2);", "1: 'waitCntTrigger' index must be either 0 or 1"},
      {AWG_DEVICE_OSTREL, "waitAnaTrigger(3, 1);", "1: 'waitAnaTrigger' index must be 1 or 2"},
      {AWG_DEVICE_MORSK_SG, "waitDigTrigger(1, 1);",
       "1: function 'waitDigTrigger' expects (const) as argument"},
      {AWG_DEVICE_OSTREL, "waitDigTrigger(1);",
       "1: function 'waitDigTrigger' expects (const, const) as arguments"},
      {AWG_DEVICE_OSTREL, "now(1);", "1: function 'now' expects no arguments"},
      {AWG_DEVICE_OSTREL, "lock(\"w\");", "1: it's just possible to lock variables of type wave"},
      {AWG_DEVICE_OSTREL, "setTrigger(\"a\");", "1: setTrigger expects a single const or var argument"},
  };
  for (const auto& test : cases) {
    MivoCompile c(test.device);
    EXPECT_NE(c.run(test.program), "") << test.program;
    EXPECT_THAT(c.errorLines(), ElementsAre(test.error)) << test.program;
  }
}

TEST(MivoTriggers, reads_mask_the_trigger_word) {
  MivoCompile ana(AWG_DEVICE_OSTREL);
  ASSERT_EQ(ana.run("var x = getAnaTrigger(1);"), "");
  const auto listing = body(ana);
  // The next lines index up to listing[5], so a shorter listing has to stop the test here.
  ASSERT_GE(listing.size(), 6u);
  EXPECT_EQ(listing[0], "addi R3, R0, 1");
  EXPECT_EQ(listing[1], "ld R2, 34");
  EXPECT_EQ(listing[2], "andr R2, R3");
  // The label at the end of the branch isn't fixed by this test. It is cut out after the last
  // space and must come back as the label line behind the addi, so a masked word of zero skips
  // loading the 1 and the variable gets 0 or 1.
  EXPECT_THAT(listing[3], HasSubstr("atzero"));
  EXPECT_EQ(listing[4], "addi R2, R0, 1");
  EXPECT_EQ(listing[5], listing[3].substr(listing[3].rfind(' ') + 1) + ":");

  MivoCompile deprecated(AWG_DEVICE_OSTREL);
  ASSERT_EQ(deprecated.run("var x = getTrigger(12);"), "");
  EXPECT_THAT(deprecated.warnings(),
              ElementsAre("function 'getTrigger' is deprecated, please use 'getDigTrigger' or "
                          "'getAnaTrigger'"));
  // Unlike the analog read, the masked word is copied as it is: with mask 12 the variable can hold
  // 0, 4, 8 or 12, not just 0 or 1.
  EXPECT_THAT(body(deprecated),
              ElementsAre("addi R3, R0, 12", "ld R2, 34", "andr R2, R3", "addi R1, R2, 0", "<setvar>"));
}

TEST(MivoWaits, a_logical_value_warns_and_waits_its_value) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  // The comparison 2 > 1 counts as 1, so the program gets a single nop besides the warning.
  ASSERT_EQ(c.run("const a = 2;\nwait(a > 1);"), "");
  EXPECT_THAT(c.warnings(),
              ElementsAre("function 'wait' called with logical value instead of cycle count"));
  EXPECT_THAT(body(c), ElementsAre("nop"));
}

TEST(MivoWaveLocks, lock_and_unlock_leave_placeholders_for_the_wave) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  // The variable has to be of type wave, as a wave name given as text is refused.
  ASSERT_EQ(c.run("wave x = rect(64, 0.5);\nlock(x);\nunlock(x);"), "")
      << ::testing::PrintToString(c.errors());
  ASSERT_EQ(records(c, Node::LOCK).size(), 1u);
  const auto w = records(c, Node::LOCK)[0]->node->wave;
  ASSERT_TRUE(w);
  EXPECT_EQ(w->generatorName, "rect");
  EXPECT_EQ(w->signal.length, 64u);
  ASSERT_EQ(records(c, Node::UNLOCK).size(), 1u);
  // The unlock must refer to the very wave that was locked, not to a second one generated from the
  // same rect arguments.
  EXPECT_EQ(records(c, Node::UNLOCK)[0]->node->wave, w);
}

}  // namespace
}  // namespace vornak::test
