// User registers, DIO, the sequencer ID, messages and the compiler's random seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_device/device_program.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct EffectCase {
  AwgDeviceType type;
  const char* program;
  // Compared in full and in order, so a store added by the compiler breaks the row as surely as a
  // missing one.
  std::vector<std::string> effects;
  Configure configure = {};
};

// setUserReg stores the value in the register itself, then announces it: 11 to 16, the register's
// index to 17, and a trap. The announcement has to come after the value, or the index would be
// reported before its new content is there. setSeqIndex and setID write the same register, 33.
// getUserReg shows only its store to 105, since loads are not effects.
TEST(MivoDeviceRegisters, stores_and_notifications_reach_the_sequencer) {
  const std::vector<EffectCase> cases = {
      {AWG_DEVICE_OSTREL, "setUserReg(15, 7);",
       {"st 7 15", "st 11 16", "st 15 17", "trap"}},
      {AWG_DEVICE_OSTREL, "setUserReg(0, 1);", {"st 1 0", "st 11 16", "st 0 17", "trap"}},
      {AWG_DEVICE_MORSK_SG, "var v = 9;\nsetUserReg(3, v);",
       {"st 9 3", "st 11 16", "st 3 17", "trap"}},
      {AWG_DEVICE_PALLUN, "var x = getUserReg(2);", {"st 1165 105"}},
      {AWG_DEVICE_PALLUN, "setDIO(5);\nsetDIO(6);", {"st 5 32", "st 6 32"}},
      {AWG_DEVICE_OSTREL, "var x = 12;\nsetDIO(x);", {"st 12 32"}},
      {AWG_DEVICE_PALLUN, "setSeqIndex(3);", {"st 3 33"}},
      {AWG_DEVICE_TARVIK, "var i = 4;\nsetID(i);", {"st 4 33"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeviceProgram p(c.type, c.program, c.configure);
    ASSERT_EQ(p.failure, "");
    EXPECT_EQ(p.effects(), c.effects);
  }
}

TEST(MivoDeviceRegisters, exact_register_sequences) {
  // The same program as the first effects row, now with the registers visible: "addi R1, R0, n"
  // builds the constant n, and R1 is used again for each one because its value is dead once
  // stored.
  DeviceProgram ostrel(AWG_DEVICE_OSTREL, "setUserReg(15, 7);");
  ASSERT_EQ(ostrel.failure, "");
  EXPECT_THAT(ostrel.records(),
              ElementsAre("addi R1, R0, 7", "st R1, 15", "addi R1, R0, 11", "st R1, 16",
                          "addi R1, R0, 15", "st R1, 17", "trap"));

  // The Pallun sequencer rereads user register 0 before the trap.
  DeviceProgram pallun(AWG_DEVICE_PALLUN, "setUserReg(15, 7);");
  ASSERT_EQ(pallun.failure, "");
  EXPECT_THAT(pallun.records(),
              ElementsAre("addi R1, R0, 7", "st R1, 15", "addi R1, R0, 11", "st R1, 16",
                          "addi R1, R0, 15", "st R1, 17", "ld R2, 0", "st R2, 0",
                          "trap"));

  // Grouped cores meet after the write.
  DeviceProgram grouped(AWG_DEVICE_PALLUN, "setUserReg(1, 2);", grouping(2));
  ASSERT_EQ(grouped.failure, "");
  EXPECT_EQ(grouped.records().back(), "st R0, 110");

  // Here the load comes first and the store to 105 after it. Just the first three records are
  // compared, so the copy into x that follows is left out, and the size check keeps begin() + 3 in
  // range.
  DeviceProgram read(AWG_DEVICE_PALLUN, "var x = getUserReg(2);");
  ASSERT_EQ(read.failure, "");
  const auto records = read.records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(records.begin(), records.begin() + 3),
              ElementsAre("ld R2, 2", "addi R3, R0, 1165", "st R3, 105"));
}

TEST(MivoDeviceRegisters, dio_output_is_recorded_once) {
  // Two constant writes and one from a var all reach the same node. The list must still hold a
  // single pair, so the record is made per node and not per call.
  DeviceProgram p(AWG_DEVICE_PALLUN, "setDIO(5);\nsetDIO(5);\nvar x = 3;\nsetDIO(x);");
  ASSERT_EQ(p.failure, "");
  EXPECT_EQ(p.nodeAccess(), (std::vector<std::uint32_t>{0x1a0c, 1}));

  // User registers aren't nodes in this sense: writing one leaves the access list empty.
  DeviceProgram none(AWG_DEVICE_PALLUN, "setUserReg(1, 1);");
  EXPECT_THAT(none.nodeAccess(), IsEmpty());
}

TEST(MivoDeviceRegisters, refusals) {
  struct Case {
    AwgDeviceType type;
    const char* program;
    std::string failure;
  };
  // Both user register calls take 0 to 15, but each has its own wording. On Tarvik setDIO fails in
  // the node lookup, so the message names a path that the program never wrote. setSeqIndex reports
  // its errors under the name setID. The Rlink read comes before getDIO here, while the readout
  // refusals have setDIO first: the two can't be mixed in either order.
  const std::vector<Case> cases = {
      {AWG_DEVICE_OSTREL, "setUserReg(16, 1);",
       "setUserReg register must be in the range of 0 to 15"},
      {AWG_DEVICE_OSTREL, "setUserReg(-1, 1);",
       "setUserReg register must be in the range of 0 to 15"},
      {AWG_DEVICE_OSTREL, "setUserReg(1023, 1);",
       "setUserReg register must be in the range of 0 to 15"},
      {AWG_DEVICE_OSTREL, "setUserReg(1);", "setUserReg expects exactly two arguments"},
      {AWG_DEVICE_OSTREL, "var i = 1;\nsetUserReg(i, 1);",
       "setUserReg expects a const as first argument"},
      {AWG_DEVICE_OSTREL, "setUserReg(1, \"a\");",
       "setUserReg expects a var or const as second argument"},
      {AWG_DEVICE_PALLUN, "var x = getUserReg(-1);",
       "getUserReg register arguments must be in the range of 0 to 15"},
      {AWG_DEVICE_PALLUN, "var x = getUserReg(16);",
       "getUserReg register arguments must be in the range of 0 to 15"},
      {AWG_DEVICE_PALLUN, "var x = getUserReg(1, 2);",
       "getUserReg expects exactly one const argument"},
      {AWG_DEVICE_TARVIK, "setDIO(5);", "node '_/dios/0/output' doesn't exist"},
      {AWG_DEVICE_PALLUN, "setDIO(\"a\");",
       "function 'setDIO' expects a single const, cvar or var argument"},
      {AWG_DEVICE_PALLUN, "setDIO(1, 2);",
       "function 'setDIO' expects a single const, cvar or var argument"},
      {AWG_DEVICE_MORSK_QA, "setSeqIndex(3);", "function 'setID' not supported on WQTQA devices"},
      {AWG_DEVICE_PALLUN, "setID();",
       "function 'setID' expects a single const, cvar or var argument"},
      {AWG_DEVICE_PALLUN, "var d = getRlinkData(RLINK_DATA_RAW);\nvar x = getDIO();",
       "DIO and Rlink external triggering can't be mixed in the same program"},
      {AWG_DEVICE_PALLUN, "var x = getDIO(1);", "function 'getDIO' expects no arguments"},
      {AWG_DEVICE_PALLUN, "randomSeed(1);", "function 'randomSeed' expects 0 arguments, 1 given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(DeviceProgram(c.type, c.program).failure, c.failure);
  }
}

TEST(MivoDeviceMessages, info_and_error_format_their_values) {
  struct Case {
    const char* program;
    std::vector<std::string> records;
  };
  // The value decides the output more than the conversion does: "%d" prints 3.0 as 3 but leaves
  // 2.5 whole, and "%x" turns 255 into ff. Numbered placeholders pick arguments by position, so
  // "%2% %1%" with 1 and "b" reads "b 1". The leading letter tells info from error.
  const std::vector<Case> cases = {
      {"info(\"%d\", 3.0);", {"i3"}},
      {"info(\"%d\", 2.5);", {"i2.5"}},
      {"info(\"plain\");", {"iplain"}},
      {"info(\"%s=%x\", \"mask\", 255);", {"imask=ff"}},
      {"info(\"%2% %1%\", 1, \"b\");", {"ib 1"}},
      {"const c = 4;\ninfo(\"c is %d\", c);", {"ic is 4"}},
      {"error(\"x\");", {"ex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeviceProgram p(AWG_DEVICE_PALLUN, c.program);
    EXPECT_EQ(p.messageRecords(), c.records);
    // Messages are records for the compiler, never sequencer instructions.
    EXPECT_THAT(p.effects(), IsEmpty());
  }
}

TEST(MivoDeviceMessages, refusals) {
  struct Case {
    const char* program;
    std::string failure;
  };
  // The format string and its arguments must match exactly in number, both ways. Arguments are
  // counted from one with the format string as the first, so a var in the next place is argument
  // '2'; its value exists only at run time, too late for a message made by the compiler.
  const std::vector<Case> cases = {
      {"info(\"%d %d\", 1);", "function 'info' expected more arguments with the given string"},
      {"info(\"%d\", 1, 2);", "function 'info' expected less arguments with the given string"},
      {"var v = 1;\ninfo(\"%d\", v);",
       "invalid argument type var in function 'info'; expects argument '2' to be string"},
      {"info(1);",
       "invalid argument type const in function 'info'; expects argument '1' to be string"},
      {"error();", "function 'error' accepts a single argument"},
      {"info(\"%1\");", "function 'info' can't interpret the format of the given string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeviceProgram p(AWG_DEVICE_PALLUN, c.program);
    EXPECT_EQ(p.failure, c.failure);
    // A refused call must not leave a half-formatted message among the records.
    EXPECT_THAT(p.messageRecords(), IsEmpty());
  }
}

// The samples of the program's random wave.
std::vector<double> randomWave(const std::string& program) {
  DeviceProgram p(AWG_DEVICE_PALLUN, program);
  // Must be a non-fatal check: the ASSERT macros return without a value and don't compile in a
  // function that returns a vector.
  EXPECT_EQ(p.failure, "");
  for (const auto& waveform : p.compile.wavetable->waveforms()) {
    // Held or made as they are read.
    const Signal& signal = waveform->signal;
    // Waveforms without entries are passed over, and the first one that has samples is returned,
    // so the program should define a single wave.
    if (signal.entryCount() > 0) {
      std::vector<double> samples(signal.entryCount());
      // readEntries fills samples and markers together, so the marker buffer needs the same length
      // even though its content is dropped here.
      std::vector<std::uint8_t> markers(samples.size());
      signal.readEntries(0, samples.size(), samples.data(), markers.data());
      return samples;
    }
  }
  // Records the failure and carries on. The caller would otherwise compare two empty vectors,
  // which are equal, and the check for a fixed seed would pass with no wave at all.
  ADD_FAILURE() << "no wave in " << program;
  return {};
}

// Each randomWave call compiles the program afresh. Without randomSeed both compiles must start
// from the same seed and give the same 64 samples; with it they must not.
TEST(MivoDeviceRandomSeed, reseeding_makes_random_waves_differ_between_compiles) {
  const std::string fixed = "wave w = randomUniform(64);";
  EXPECT_EQ(randomWave(fixed), randomWave(fixed));
  const std::string seeded = "randomSeed();\nwave w = randomUniform(64);";
  // Compares whole waves, so a few equal samples don't matter; the check fails only if all 64
  // agree, as they would if the seed were left at its fixed start.
  EXPECT_NE(randomWave(seeded), randomWave(seeded));
}

}  // namespace
}  // namespace vornak::test
