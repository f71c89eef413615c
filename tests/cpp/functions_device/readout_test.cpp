// QA starts, Rlink and QA reads, command-table plays and the pseudo-random generator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_device/device_program.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;

struct ReadoutCase {
  AwgDeviceType type;
  const char* program;
  std::vector<std::string> effects;
};

// On Tarvik, register 34 takes the integration mask from bit 16, 16 when that mask isn't zero, 32
// for the monitor and the trigger value in the low bits. startQA() thus sends 1023 * 65536 + 16 =
// 67043344. A second store then leaves only the trigger value, so startQAResult(3, 7) sends 196631
// and then 7.
TEST(MivoDeviceReadout, sequencer_effects) {
  // On Morsk QA the words are split over two registers. Register 120 has the generator mask and,
  // from bit 24, the trigger value. Register 121 has the integration mask with bit 30 set when it
  // isn't zero, the result address from bit 22 and the monitor flag at bit 31. QA_GEN_ALL alone
  // leaves the integration mask at its full default: 0x40000000 + 65535 = 1073807359. The
  // remaining rows cover table plays, where wvfet gets a register value and a constant, and
  // setPRNGRange, which stores the lower bound and the number of values: 5 to 9 gives 5 and 9 - 5
  // + 1 = 5.
  const std::vector<ReadoutCase> cases = {
      {AWG_DEVICE_TARVIK, "startQA();", {"st 0 33", "st 67043344 34", "st 0 34"}},
      {AWG_DEVICE_TARVIK, "startQA(QA_INT_NONE);", {"st 0 33", "st 0 34", "st 0 34"}},
      {AWG_DEVICE_TARVIK, "startQA(QA_INT_0, true, 31, 255);",
       {"st 31 33", "st " + std::to_string(16 + 32 + 65536 + 255) + " 34", "st 255 34"}},
      {AWG_DEVICE_MORSK_QA, "startQA(QA_GEN_ALL);", {"st 65535 120", "st 1073807359 121"}},
      {AWG_DEVICE_MORSK_QA, "startQA(1, 0, true, 3, 2);",
       {"st " + std::to_string((2 << 24) | 1) + " 120",
        "st " + std::to_string((3u << 22) | (1u << 31)) + " 121"}},
      {AWG_DEVICE_TARVIK, "startQAResult(3, 7);",
       {"st " + std::to_string(3 * 65536 + 23) + " 34", "st 7 34"}},
      {AWG_DEVICE_TARVIK, "startQAMonitor(1);", {"st 33 34", "st 1 34"}},
      {AWG_DEVICE_TARVIK, "waitQAResultTrigger();", {"wtrig 32 32"}},
      {AWG_DEVICE_PALLUN, "executeTableEntry(0);", {"wvfet 0 0"}},
      {AWG_DEVICE_PALLUN, "executeTableEntry(1023);", {"wvfet 0 1023"}},
      // 1024 is RLINK_DATA_RAW on this device: the table entry then comes from Rlink.
      {AWG_DEVICE_PALLUN, "executeTableEntry(1024);", {"wvfet 0 1024"}},
      {AWG_DEVICE_PALLUN, "executeTableEntry(RLINK_DATA_CRNV_DECODER, 40);",
       {"st 40 111", "wvfet 0 " + std::to_string(13 << 10)}},
      {AWG_DEVICE_MORSK_SG, "var e = 5;\nexecuteTableEntry(e);", {"wvfet 5 8192"}},
      {AWG_DEVICE_MORSK_QC_SG, "executeTableEntry(QA_DATA_PROCESSED);",
       {"wvfet 0 " + std::to_string(16 << 12)}},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(65535);", {"st 65535 116"}},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(1.9);", {"st 1 116"}},
      {AWG_DEVICE_PALLUN, "var s = 7;\nsetPRNGSeed(s);", {"st 7 116"}},
      {AWG_DEVICE_MORSK_SG, "setPRNGRange(5, 9);", {"st 5 117", "st 5 118"}},
      {AWG_DEVICE_PALLUN, "resetRTLoggerTimestamp();", {"st 0 109"}},
      {AWG_DEVICE_TARVIK, "resetRTLoggerTimestamp();", {"st 0 98"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeviceProgram p(c.type, c.program);
    // Stops the whole test at the first program that doesn't compile, since an effects comparison
    // would then tell nothing useful.
    ASSERT_EQ(p.failure, "");
    EXPECT_EQ(p.effects(), c.effects);
  }
}

TEST(MivoDeviceReadout, reads_return_their_register) {
  // R1 already belongs to the variable d, so the load goes to R2 and addi copies it over; R0 reads
  // as zero, which makes "addi R1, R2, 0" a plain move. "<setvar>" marks the assignment.
  DeviceProgram tarvik(AWG_DEVICE_TARVIK, "var d = getRlinkData(RLINK_DATA_RAW);");
  ASSERT_EQ(tarvik.failure, "");
  EXPECT_THAT(tarvik.records(), ElementsAre("ld R2, 96", "addi R1, R2, 0", "<setvar>"));

  // Same shape as on Tarvik; only the register that is read differs, 106 instead of 96.
  DeviceProgram qa(AWG_DEVICE_MORSK_QA, "var d = getRlinkData(RLINK_DATA_RAW);");
  ASSERT_EQ(qa.failure, "");
  EXPECT_THAT(qa.records(), ElementsAre("ld R2, 106", "addi R1, R2, 0", "<setvar>"));

  // The second argument must reach register 111 before the load from 104. It needs a register of
  // its own, so the value read moves up to R3.
  DeviceProgram pallun(AWG_DEVICE_PALLUN, "var d = getRlinkData(RLINK_DATA_RAW, 100);");
  ASSERT_EQ(pallun.failure, "");
  EXPECT_THAT(pallun.records(), ElementsAre("addi R2, R0, 100", "st R2, 111", "ld R3, 104",
                                            "addi R1, R3, 0", "<setvar>"));

  DeviceProgram feedback(AWG_DEVICE_MORSK_QC_SG, "var d = getFeedback(QA_DATA_RAW);");
  ASSERT_EQ(feedback.failure, "");
  // The remaining reads are checked by their first record alone, which names the source register;
  // the copy into the variable follows the pattern above.
  EXPECT_EQ(feedback.records().front(), "ld R2, 192");

  DeviceProgram prng(AWG_DEVICE_PALLUN, "var r = getPRNGValue();");
  ASSERT_EQ(prng.failure, "");
  EXPECT_EQ(prng.records().front(), "ld R2, 119");

  DeviceProgram result(AWG_DEVICE_TARVIK, "var r = getQAResult();");
  ASSERT_EQ(result.failure, "");
  EXPECT_EQ(result.records().front(), "ld R2, 97");
}

TEST(MivoDeviceReadout, refusals) {
  struct Refusal {
    AwgDeviceType type;
    const char* program;
    std::string failure;
  };
  // startQA counts its arguments from one in these messages, and its limits follow the device: the
  // mask has ten bits on Tarvik, so 1024 is refused, and 16 on Morsk QA, so 65536 is. For
  // executeTableEntry a cvar of 1024 is a bad index although the literal 1024 selects Rlink data.
  // A seed is cut to an integer before the zero check, so 0.5 fails like 0, while 1.9 passes as 1.
  // The upper bound of setPRNGRange stops at 65534, which keeps the number of values at 65535 or
  // less.
  const std::vector<Refusal> cases = {
      {AWG_DEVICE_MORSK_QA, "startQA();",
       "function 'startQA' expects 1 to 5 arguments, 0 argument(s) given"},
      {AWG_DEVICE_TARVIK, "startQA(QA_INT_ALL, 0, 32);",
       "invalid value for argument 3 of function startQA"},
      {AWG_DEVICE_TARVIK, "startQA(QA_INT_ALL, 0, 0, 256);",
       "invalid value for argument 4 of function startQA"},
      {AWG_DEVICE_MORSK_QA, "startQA(1, QA_INT_ALL, 0, 0, 256);",
       "invalid value for argument 5 of function startQA"},
      {AWG_DEVICE_TARVIK, "startQA(1024);", "invalid value for argument 1 of function startQA"},
      {AWG_DEVICE_TARVIK, "startQA(-1);", "invalid value for argument 1 of function startQA"},
      {AWG_DEVICE_TARVIK, "startQA(QA_INT_ALL, 0, -1);",
       "invalid value for argument 3 of function startQA"},
      {AWG_DEVICE_MORSK_QA, "startQA(65536);", "invalid value for argument 1 of function startQA"},
      {AWG_DEVICE_TARVIK, "var m = 1;\nstartQA(m);",
       "function 'startQA' expects (const) as argument"},
      {AWG_DEVICE_PALLUN, "cvar i = 1024;\nexecuteTableEntry(i);",
       "Invalid table index used for executeTableEntry"},
      {AWG_DEVICE_PALLUN, "executeTableEntry(-1);",
       "Invalid table index used for executeTableEntry"},
      {AWG_DEVICE_PALLUN, "executeTableEntry(\"a\");",
       "executeTableEntry expects a single const or var argument"},
      {AWG_DEVICE_PALLUN, "executeTableEntry(1, 2, 3);",
       "function 'executeTableEntry' expects 1 or 2 arguments, 3 argument(s) given"},
      {AWG_DEVICE_MORSK_QC_SG, "executeTableEntry(QA_DATA_RAW);",
       "Invalid constant argument used for executeTableEntry"},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(0);", "PRNG seed equal to zero is not valid"},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(0.5);", "PRNG seed equal to zero is not valid"},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(65536);", "PRNG seed exceeded maximum of 65535 (0xFFFF)"},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(-1);", "PRNG seed expected to be positve"},
      {AWG_DEVICE_PALLUN, "setPRNGSeed(\"x\");",
       "function 'setPRNGSeed' expects a single const, cvar or var argument"},
      {AWG_DEVICE_PALLUN, "setPRNGRange(6, 5);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {AWG_DEVICE_PALLUN, "setPRNGRange(0, 65535);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {AWG_DEVICE_TARVIK, "var d = getRlinkData(1);", "Invalid Rlink data_type provided"},
      {AWG_DEVICE_MORSK_SG, "var d = getFeedback(4099);", "Invalid Feedback data_type provided"},
      {AWG_DEVICE_TARVIK, "var d = getRlinkData(RLINK_DATA_RAW, 100);",
       "function 'getRlinkData' expects 1 argument(s), 2 argument(s) given"},
      {AWG_DEVICE_PALLUN, "cvar t = RLINK_DATA_RAW;\nvar d = getRlinkData(t);",
       "function 'getRlinkData' expects (const) as argument"},
      {AWG_DEVICE_PALLUN, "setDIO(1);\nvar d = getRlinkData(RLINK_DATA_RAW);",
       "DIO and Rlink external triggering can't be mixed in the same program"},
      {AWG_DEVICE_MORSK_QA, "resetRTLoggerTimestamp();",
       "function 'resetRTLoggerTimestamp' not supported on WQTQA devices"},
      {AWG_DEVICE_TARVIK, "var r = getQAResult(1);", "function 'getQAResult' expects no arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // Each row gets its own DeviceProgram, so the DIO and Rlink row fails because of the two calls
    // within its own text, not because of what an earlier row used.
    EXPECT_EQ(DeviceProgram(c.type, c.program).failure, c.failure);
  }
}

}  // namespace
}  // namespace vornak::test
