// Node writes by path from Mivo programs: setInt and setDouble.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_device/device_program.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// A frequency becomes a fixed-point word: frequency / clock * 2^48, with the fraction dropped.
// 100e6 / 2.4e9 * 2^48 is 11728124029610.67, kept as 0xAAAAAAAAAAA. Its low 32 bits go to register
// 23 and the remaining 0xAAA to 25.
TEST(MivoDeviceNodeWrites, indirect_frequency_write_and_its_access_record) {
  DeviceProgram p(AWG_DEVICE_PALLUN, "setDouble(\"oscs/1/freq\", 100e6);");
  ASSERT_EQ(p.failure, "");
  // 100 MHz at the 2.4 GHz clock; the word goes out low, high, then the target offset.
  EXPECT_THAT(p.effects(), ElementsAre("st " + std::to_string(0xAAAAAAAAu) + " 23",
                                       "st " + std::to_string(0xAAAu) + " 25", "st 8 24"));
  // The word leaves through plain stores, unlike a direct write, which ends in a trap.
  EXPECT_THAT(p.records(), Not(Contains("trap")));
  EXPECT_EQ(p.nodeAccess(), (std::vector<std::uint32_t>{0x1418, 2}));
  // The section holds each 32-bit entry with its low byte first, so 0x1418 becomes 0x18, 0x14, 0,
  // 0.
  EXPECT_EQ(nodeAccessSectionBytes(p.nodeAccess()),
            (std::vector<std::uint8_t>{0x18, 0x14, 0, 0, 2, 0, 0, 0}));
}

TEST(MivoDeviceNodeWrites, a_configured_sample_rate_shapes_frequency_words_and_is_reported) {
  // The configured rate takes the place of the 2.4 GHz clock: 100e6 / 2.0e9 * 2^48 gives
  // 0xCCCCCCCCCCC, again split into 0xCCCCCCCC and 0xCCC. The target offset 8 doesn't depend on
  // the rate.
  DeviceProgram configured(AWG_DEVICE_PALLUN, "setDouble(\"oscs/1/freq\", 100e6);",
                           [](AWGCompilerConfig& config) { config.sampleRate = 2.0e9; });
  ASSERT_EQ(configured.failure, "");
  EXPECT_THAT(configured.effects(), ElementsAre("st " + std::to_string(0xCCCCCCCCu) + " 23",
                                                "st " + std::to_string(0xCCCu) + " 25",
                                                "st 8 24"));
  // The flag tells that the rate shaped a word, not merely that one was configured; the enable
  // write below keeps it false under the same configuration.
  EXPECT_TRUE(
      configured.compile.compiler->getCustomFunctions()->nodeWriter().configuredSampleRateUsed());

  DeviceProgram device(AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", 1);",
                       [](AWGCompilerConfig& config) { config.sampleRate = 2.0e9; });
  ASSERT_EQ(device.failure, "");
  EXPECT_FALSE(
      device.compile.compiler->getCustomFunctions()->nodeWriter().configuredSampleRateUsed());
}

TEST(MivoDeviceNodeWrites, direct_integer_write_notifies_and_traps) {
  DeviceProgram p(AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", 1);");
  ASSERT_EQ(p.failure, "");
  const auto effects = p.effects();
  // The size must be asserted first, since begin() + 4 on a shorter vector would be undefined
  // behaviour.
  ASSERT_GE(effects.size(), 4u);
  // The value is sent in two forms, as the integer 1 to register 18 and as a 32-bit float to 20,
  // where 0x3F800000 is 1.0f.
  EXPECT_THAT(std::vector<std::string>(effects.begin(), effects.begin() + 4),
              ElementsAre("st 1 16", "st 5376 17", "st 1 18",
                          "st " + std::to_string(0x3F800000u) + " 20"));
  const auto records = p.records();
  ASSERT_GE(records.size(), 3u);
  // Only the tail is matched, by prefix, so the test doesn't depend on which registers the
  // compiler picks. The load and store ahead of the trap are the reread that setUserReg also makes
  // on this device.
  EXPECT_THAT(std::vector<std::string>(records.end() - 3, records.end()),
              ElementsAre(::testing::StartsWith("ld R"), ::testing::StartsWith("st R"),
                          "trap"));

  // With two cores grouped, the trap is no longer the last record: a store to 110 follows it so
  // that the cores meet.
  DeviceProgram grouped(AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", 1);", grouping(2));
  ASSERT_EQ(grouped.failure, "");
  EXPECT_EQ(grouped.records().back(), "st R0, 110");
}

TEST(MivoDeviceNodeWrites, value_conversions) {
  // The fraction is cut, not rounded: 2.7 is stored as 2, and the program still compiles with a
  // warning.
  DeviceProgram integer(AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", 2.7);");
  ASSERT_EQ(integer.failure, "");
  EXPECT_THAT(integer.compile.warnings(),
              Contains("node 'sines/0/enables/0' requires an integer value, therefore the double "
                       "precision is lost"));
  EXPECT_THAT(integer.effects(), Contains("st 2 18"));

  // A negative value is sign-extended to 64 bits. -3 is 0xFFFFFFFFFFFFFFFD, so the low half
  // 0xFFFFFFFD goes to 18 and the high half, all ones, to 19.
  DeviceProgram wide(AWG_DEVICE_OSTREL, "setInt(\"outputpwas/1/samplecount\", -3);");
  ASSERT_EQ(wide.failure, "");
  EXPECT_THAT(wide.effects(), Contains("st " + std::to_string(0xFFFFFFFDu) + " 18"));
  EXPECT_THAT(wide.effects(), Contains("st " + std::to_string(0xFFFFFFFFu) + " 19"));

  // A var value is stored from its register at run time.
  DeviceProgram var(AWG_DEVICE_PALLUN, "var v = 3;\nsetDouble(\"sines/0/enables/0\", v);");
  ASSERT_EQ(var.failure, "");
  EXPECT_THAT(var.effects(), Contains("st 3 18"));
}

TEST(MivoDeviceNodeWrites, paths_of_other_devices_and_cores) {
  // A path that leads with another device's index is no error, but it yields neither stores nor an
  // access record.
  DeviceProgram other(AWG_DEVICE_PALLUN, "setDouble(\"/1/oscs/0/freq\", 1e6);");
  ASSERT_EQ(other.failure, "");
  EXPECT_THAT(other.effects(), IsEmpty());
  EXPECT_THAT(other.nodeAccess(), IsEmpty());

  // Index 0 names the device itself, so the prefixed path must compile to the same stores and
  // access record as the path without it.
  DeviceProgram own(AWG_DEVICE_PALLUN, "setDouble(\"/0/oscs/0/freq\", 1e6);");
  DeviceProgram plain(AWG_DEVICE_PALLUN, "setDouble(\"oscs/0/freq\", 1e6);");
  ASSERT_EQ(own.failure, "");
  EXPECT_EQ(own.effects(), plain.effects());
  EXPECT_EQ(own.nodeAccess(), plain.nodeAccess());

  // Group 1 of two-core groups covers cores 2 and 3. A path to core 1 is therefore refused, while
  // the one to core 2 below compiles.
  DeviceProgram foreign(AWG_DEVICE_PALLUN, "setDouble(\"awgs/1/outputs/0/gains/0\", 0.5);",
                        grouping(2, 1));
  EXPECT_EQ(foreign.failure, "sequencer '2' can't drive 'awgs/1/outputs/0/gains/0'");
  DeviceProgram owned(AWG_DEVICE_PALLUN, "setDouble(\"awgs/2/outputs/0/gains/0\", 0.5);",
                      grouping(2, 1));
  EXPECT_EQ(owned.failure, "");
}

TEST(MivoDeviceNodeWrites, refusals) {
  struct Case {
    AwgDeviceType type;
    const char* program;
    std::string failure;
    Configure configure = {};
  };
  // The first three rows fix how strictly paths are matched: case counts, an index has no leading
  // zero, and a leading slash must be followed by a device index. The range error counts arguments
  // from zero, so in setDouble(path, 1e30) the value is argument 1.
  const std::vector<Case> cases = {
      {AWG_DEVICE_PALLUN, "setInt(\"Oscs/0/freq\", 1);", "node 'Oscs/0/freq' doesn't exist"},
      {AWG_DEVICE_PALLUN, "setInt(\"oscs/00/freq\", 1);", "node 'oscs/00/freq' doesn't exist"},
      {AWG_DEVICE_PALLUN, "setInt(\"/oscs/0/freq\", 1);", "node '/oscs/0/freq' doesn't exist"},
      {AWG_DEVICE_PALLUN, "setInt(\"a\", 1, 2);", "setInt expects 2 arguments"},
      {AWG_DEVICE_PALLUN, "setDouble(\"a\");", "setDouble expects 2 or 3 arguments"},
      {AWG_DEVICE_PALLUN, "setInt(1, 1);",
       "setInt expects a string as first argument, const given"},
      {AWG_DEVICE_PALLUN, "setDouble(2, 1);",
       "setDouble expects a string as first argument, const given"},
      {AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", \"s\");",
       "setInt expects a var or const as second argument, string given"},
      {AWG_DEVICE_PALLUN, "setDouble(\"sines/0/enables/0\", \"s\");",
       "setDouble expects a var or const as second argument, string given"},
      {AWG_DEVICE_PALLUN, "var w = 1;\nsetDouble(\"oscs/0/freq\", 1.0, w);",
       "setDouble expects a const as third argument, var given"},
      {AWG_DEVICE_MORSK_SG, "setInt(\"oscs/0/freq\", 1);",
       "function 'setInt' not supported on WQTSG devices"},
      {AWG_DEVICE_PALLUN, "setDouble(\"oscs/0/freq\", 1e30);",
       "invalid value for argument 1 of function setDouble"},
      {AWG_DEVICE_PALLUN, "setInt(\"sines/0/enables/0\", 1);",
       "setInt is not supported in 8 channel grouping mode", grouping(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // DeviceProgram prefers the compiler's first error to the thrown text, so the whole message is
    // compared, not just the fact that compiling stopped.
    EXPECT_EQ(DeviceProgram(c.type, c.program, c.configure).failure, c.failure);
  }
}

}  // namespace
}  // namespace vornak::test
