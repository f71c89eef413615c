/*
 * Checks the assembly interpreter: asmFromText turns text into a program, and run returns its
 * visible effects as ordered events plus a flag telling whether it ended by itself.
 */
#include <gtest/gtest.h>

#include "support/asm_interpreter.hpp"
#include "support/asm_text.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {
namespace {

using test::AsmEvent;
using test::asmFromText;
using test::AsmInterpreter;

TEST(AsmInterpreter, runs_arithmetic_with_32_bit_wrap_and_a_zero_r0) {
  // The write to R0 is dropped, and -1 + 1 wraps to 0. 0x80000 shifted up by 12 is 2^31, which ssl
  // doubles to 2^32, again 0. The store after end must leave no event.
  const auto run = AsmInterpreter().run(asmFromText(R"(
    addi R0, R0, 5
    addi R1, R0, -1
    addi R2, R0, 1
    addr R1, R2
    st R1, 1
    addi R3, R0, 0
    addiu R3, R3, 0x80000
    ssl R3, R0
    st R3, 2
    xnori R4, R0, 0
    st R4, 3
    st R0, 4
    end
    st R0, 5
  )"));
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.events,
            (std::vector<AsmEvent>{
                {"st", {0, 1}}, {"st", {0, 2}}, {"st", {4294967295, 3}}, {"st", {0, 4}}}));
}

TEST(AsmInterpreter, follows_branches_and_stops_at_limits) {
  const auto counted = AsmInterpreter().run(asmFromText(R"(
    addi R1, R0, 3
    L:
    wvf R1, R0, 8
    addi R1, R1, -1
    brgz R1, L
  )"));
  EXPECT_EQ(counted.events,
            (std::vector<AsmEvent>{{"wvf", {3, 0, 8}}, {"wvf", {2, 0, 8}}, {"wvf", {1, 0, 8}}}));
  EXPECT_TRUE(counted.finished);

  // The limit of 5 caps the events. The jump records none, so five syncs are seen and finished
  // stays false.
  const auto endless = AsmInterpreter().run(asmFromText("L:\nsync\njmp L"), 5);
  EXPECT_EQ(endless.events.size(), 5u);
  EXPECT_FALSE(endless.finished);
}

TEST(AsmInterpreter, reads_inputs_and_refuses_unwritten_registers) {
  // The callback's count starts at 0 and rises with each read of address 4, giving 40 and then 41.
  const AsmInterpreter interpreter(
      [](std::int32_t address, std::uint32_t count) { return address * 10 + count; });
  const auto run = interpreter.run(asmFromText("ld R1, 4\nld R2, 4\nst R1, 0\nst R2, 0"));
  EXPECT_EQ(run.events, (std::vector<AsmEvent>{{"st", {40, 0}}, {"st", {41, 0}}}));
  EXPECT_THROW(interpreter.run(asmFromText("st R7, 0")), std::logic_error);
  EXPECT_THROW(interpreter.run(asmFromText("jmp NOWHERE")), std::logic_error);
}

TEST(LongOperationCallbacks, the_base_progress_callback_ignores_reports) {
  ProgressCallback progress;
  progress.setProgress(0.5);
  SUCCEED();
}

}  // namespace
}  // namespace vornak
