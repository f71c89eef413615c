// Plays of waveforms: channel assignment, merges, masks, indexed and silent plays, variants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_play/play_fixture.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compiles short programs against waveforms added beforehand and checks what the play builtins
// leave behind: placeholder records with their wave, length, registers and routing mask, the
// instruction listing, and the warnings or error lines. Waves have to be in the wavetable before
// run(), because the programs refer to them by name. After run(), records() picks the nodes of one
// kind out of the evaluated list, and body() gives the listing without its frame. The case tables
// compile every program in a new MivoCompile, so waves, messages and register numbers don't carry
// over. The wait time of dummy plays is checked by calling builtins::getWaitTime directly.
const std::string alignmentWarning =
    "waveform 'w' size 100 is not aligned to 8 samples and will be zero-extended to 104 samples";
const std::string lengthWarning =
    "the given waveforms are not of same length, shorter waveforms will be filled with zeros to "
    "match the length of the longest waveform";

TEST(MivoPlays, one_play_record_carries_the_wave_and_its_routing) {
  struct Case {
    const char* program;
    std::uint16_t channels;
    std::int32_t selectMask;
    std::int32_t channelField;
  };
  // A play without a wave keeps the mask 0x3FFF, and routing a wave clears bits in it. The first
  // channel clears bit 0 (0x3FFE), and a two-channel wave also clears bit 8 (0x3EFE). A lone wave
  // sent to channel 2 still sits in the first slot, so bit 1 is cleared instead (0x3FFD) and the
  // channel field stays 1. With the first slot left free, the wave moves to the second one: bit 8
  // (0x3EFF) and field 2.
  const std::vector<Case> cases = {
      {"playWave(\"w\");", 1, 0x3FFE, 1},
      {"playWave(\"w\");", 2, 0x3EFE, 3},
      {"playWave(2, \"w\");", 1, 0x3FFD, 1},
      // An empty text keeps the first slot free: the wave plays on the second channel.
      {"playWave(1, \"\", 2, \"w\");", 1, 0x3EFF, 2},
  };
  for (const auto& test : cases) {
    MivoCompile c(AWG_DEVICE_OSTREL);
    auto w = addWave(c, "w", 100, test.channels);
    ASSERT_EQ(c.run(test.program), "") << test.program << ::testing::PrintToString(c.errors());
    const auto plays = records(c, Node::PLAY);
    // ASSERT rather than EXPECT, since plays[0] is read next. A failure here ends the whole test,
    // so later cases of the table don't run.
    ASSERT_EQ(plays.size(), 1u) << test.program;
    const Node& node = *plays[0]->node;
    EXPECT_EQ(node.wave, w) << test.program;
    // The record keeps the 100 samples the program asked for, even though 100 is no multiple of 8
    // and the warning announces an extension to 104.
    EXPECT_EQ(node.length, 100u);
    // Offset register 0 and length register -1 are what a play holds when no register supplies
    // these values. An indexed play puts its own register in the first, and a hold with a var
    // length puts one in the second.
    EXPECT_EQ(node.offsetRegister, 0);
    EXPECT_EQ(node.lengthRegister, -1);
    EXPECT_EQ(node.playConfig.selectMask, test.selectMask) << test.program;
    EXPECT_EQ(node.playConfig.channelMask, test.channelField) << test.program;
    // A play that names no rate carries -1, which keeps it apart from an explicit rate of 0.
    EXPECT_EQ(node.playConfig.rate, -1);
    EXPECT_FALSE(node.playConfig.now);
    EXPECT_TRUE(w->markedForLoad);
    EXPECT_THAT(node.deviceWaves, ElementsAre(w));
    EXPECT_THAT(c.warnings(), ElementsAre(alignmentWarning)) << test.program;
  }
}

TEST(MivoPlays, play_now_and_rates_reach_the_record) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  addWave(c, "w", 64);
  // A number after the wave is the rate, while a number ahead of a wave, as in playWave(2, "w"),
  // is a channel.
  ASSERT_EQ(c.run("playWaveNow(\"w\", 3);"), "");
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_TRUE(plays[0]->node->playConfig.now);
  EXPECT_EQ(plays[0]->node->playConfig.rate, 3);
}

TEST(MivoPlays, waves_of_one_core_merge_once_and_are_reused) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  addWave(c, "w1", 64);
  addWave(c, "w2", 80);
  ASSERT_EQ(c.run("playWave(\"w1\", \"w2\");\nplayWave(\"w1\", \"w2\");"), "")
      << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 2u);
  const auto merged = plays[0]->node->wave;
  ASSERT_TRUE(merged);
  // Both statements have to end up with the same wave object, not with two equal merges.
  EXPECT_EQ(plays[1]->node->wave, merged);
  // The merged wave is filed under the generator name and its arguments, which is how a later play
  // of the same waves can find it. Changing the argument list of that key would break the reuse.
  EXPECT_EQ(merged, c.wavetable->getWaveform(
                        "playWave", {Value("w1"), Value("w2"), Value(static_cast<unsigned>(0))}));
  EXPECT_EQ(merged->signal.channels, 2u);
  // The merge takes the longer length, max(64, 80) = 80, so w1 is filled with 16 zeros. Both
  // lengths are multiples of 8, so neither wave gives cause for the alignment warning.
  EXPECT_EQ(merged->signal.length, 80u);
  EXPECT_EQ(merged->useCount, 2);
  EXPECT_EQ(plays[0]->node->length, 80u);
  EXPECT_EQ(plays[0]->node->playConfig.selectMask, 0x3EFE);
  EXPECT_THAT(c.warnings(), Contains(lengthWarning));
}

TEST(MivoPlays, a_group_of_two_cores_grows_the_shorter_wave_to_the_longest) {
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) {
    config.channelGrouping = 2;
    config.directMemoryPlay = 1;
  });
  auto a = addWave(c, "a", 50);
  auto b = addWave(c, "b", 200);
  // Channel 1 belongs to the first core and channel 3 to the second, so the waves aren't merged
  // into one. They still have to run equally long, and a therefore grows from 50 to 200 samples.
  ASSERT_EQ(c.run("playWave(1, \"a\", 3, \"b\");"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  const Node& node = *plays[0]->node;
  const auto grown =
      c.wavetable->getWaveform("playWave", {Value("a"), Value(static_cast<unsigned>(200))});
  ASSERT_TRUE(grown);
  // Grown to the longer wave by the play, then padded to the sample granularity of 16 by the
  // prefetch planner.
  EXPECT_EQ(grown->signal.length, 208u);
  // node.wave is the part this core plays, while deviceWaves lists the waves of the whole group in
  // core order. The record's length stays at the 200 samples of the play, without the padding to
  // 208 = 13 * 16.
  EXPECT_EQ(node.wave, grown);
  EXPECT_EQ(node.length, 200u);
  EXPECT_THAT(node.deviceWaves, ElementsAre(grown, b));
}

TEST(MivoPlays, a_core_without_waves_plays_a_dummy_and_waits) {
  MivoCompile c(AWG_DEVICE_OSTREL, [](AWGCompilerConfig& config) {
    config.channelGrouping = 2;
    config.deviceIndex = 1;
  });
  addWave(c, "a", 100);
  // The program is compiled for the second core of the group, but its only wave goes to channel 1
  // of the first. This core has nothing to play, yet must spend the same time, so the listing has
  // a wait after the dummy in place of a play record.
  ASSERT_EQ(c.run("playWave(1, \"a\");"), "") << ::testing::PrintToString(c.errors());
  // (100 + 3) / 4 cycles of the dummy wait.
  EXPECT_THAT(body(c), ElementsAre("<dummyplay>", "addi R1, R0, 25", "st R1, 30"));
}

TEST(MivoPlays, argument_refusals) {
  struct Case {
    const char* program;
    std::string error;
  };
  // The numbers sit just past a limit of the 100-sample waves: 90 + 20 = 110 runs over the end,
  // and offset 101 starts behind it. A negative offset gets the message for a too high offset, and
  // a negative length the one for a too long length. playZero(131065) is below 131072 as written,
  // but rounded up to a multiple of 8 it reaches 131072 and is refused. Three unnumbered waves
  // count as channels 1, 2 and 3, so the third has no channel.
  const std::vector<Case> cases = {
      {"playWave(1, 1, \"w\");", "1: Channel 1 has been defined multiple times"},
      {"playWave(\"w1\", 1, \"w2\");",
       "1: mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {"playWave(3, \"w\");", "1: can't play channel 3, valid values for channel are from 1 to 2"},
      {"playWave(\"w\", \"w\", \"w\");",
       "1: can't play channel 3, valid values for channel are from 1 to 2"},
      {"playWave(1, 2);", "1: no waveform found in function playWave"},
      {"playWave(\"nope\");", "1: waveform 'nope' does not exist"},
      {"var v = 1;\nplayWave(\"w\", v);",
       "2: playWave sample rate can only be described with a const, not with a var"},
      {"playWaveIndexed(\"w\", 90, 20);", "1: playWaveIndexed length is too long for the given offset"},
      {"playWaveIndexed(\"w\", 101, 1);",
       "1: playWaveIndexed offset is higher than the waveform length itself"},
      {"playWaveIndexed(\"w\", -10, 20);",
       "1: playWaveIndexed offset is higher than the waveform length itself"},
      {"playWaveIndexed(\"w\", 10, -20);", "1: playWaveIndexed length is too long for the given offset"},
      {"playWaveIndexed(\"w\", 10);",
       "1: function 'playWaveIndexed' expects at least 3 argument(s), 2 arguments given"},
      {"playZero(131065);", "1: function 'playZero' expects argument 1 to be less than 131072"},
      {"var n = 40;\nplayZero(n);", "2: playZero can't be called with var arguments"},
      {"playZero(-5);", "1: invalid value for argument 1 of function playZero"},
      {"playAuxWave(\"w\", 6);", "1: playAuxWave sample rate can not be greater than 14.0 MHz"},
      {"playDIOWave(\"w\");", "1: playDIOWave sample rate can not be greater than 450 MHz"},
      {"prefetch(\"w\");", "1: function 'prefetch' not supported on VRXLI devices"},
      {"prefetchIndexed(\"w\");", "1: function 'prefetchIndexed' not supported on VRXLI devices"},
  };
  for (const auto& test : cases) {
    MivoCompile c(AWG_DEVICE_OSTREL);
    addWave(c, "w", 100);
    addWave(c, "w1", 100);
    addWave(c, "w2", 100);
    EXPECT_NE(c.run(test.program), "") << test.program;
    EXPECT_THAT(c.errorLines(), ElementsAre(test.error)) << test.program;
  }
}

TEST(MivoPlays, indexed_play_loads_its_offset_before_the_record) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  auto w = addWave(c, "w", 100);
  // 32 + 64 = 96 stays within the 100 samples. The offset has to be in its register before the
  // play record, so the addi and the setvar come first, and the record names R1 as its offset
  // register.
  ASSERT_EQ(c.run("playWaveIndexed(\"w\", 32, 64);"), "") << ::testing::PrintToString(c.errors());
  EXPECT_THAT(body(c), ElementsAre("addi R1, R0, 32", "<setvar>", "<play>"));
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]->node->wave, w);
  EXPECT_EQ(plays[0]->node->offsetRegister, 1);
  EXPECT_EQ(plays[0]->node->length, 64u);
  // Unlike a plain play, an indexed one leaves the list of waves per core empty.
  EXPECT_TRUE(plays[0]->node->deviceWaves.empty());

  MivoCompile empty(AWG_DEVICE_OSTREL);
  addWave(empty, "w", 100);
  // Offset 120 lies behind the end of the wave, yet the program compiles: a length of 0 ends the
  // play with a warning before the offset can be refused, and no record is left.
  ASSERT_EQ(empty.run("playWaveIndexed(\"w\", 120, 0);"), "");
  EXPECT_THAT(empty.warnings(), ElementsAre("playWaveIndexed length is 0, no wave will be played"));
  EXPECT_THAT(body(empty), IsEmpty());
}

TEST(MivoPlays, silent_plays_are_extended_to_the_device_minimum) {
  struct Case {
    AwgDeviceType device;
    const char* program;
    std::uint32_t length;
    std::vector<std::string> warnings;
  };
  // The first device has a minimum of 32 samples and a granularity of 16. Length 10 is raised
  // straight to 32 and gives only the minimum warning, while 40 is above the minimum and is
  // rounded up to 48. On the other device 131064 = 8 * 16383 is already aligned and is the longest
  // multiple of 8 below the limit of 131072, so it passes unchanged and without a warning.
  const std::vector<Case> cases = {
      {AWG_DEVICE_PALLUN, "playZero(10);", 32,
       {"play length 10 is below minimum of 32 samples, will be extended"}},
      {AWG_DEVICE_PALLUN, "playZero(40);", 48,
       {"play length 40 is not aligned to 16 samples and will be extended to 48 samples"}},
      {AWG_DEVICE_OSTREL, "playZero(131064);", 131064, {}},
      {AWG_DEVICE_PALLUN, "playHold(32);", 32, {}},
  };
  for (const auto& test : cases) {
    MivoCompile c(test.device);
    ASSERT_EQ(c.run(test.program), "") << test.program << ::testing::PrintToString(c.errors());
    const auto plays = records(c, Node::PLAY);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0]->node->length, test.length) << test.program;
    EXPECT_FALSE(plays[0]->node->wave);
    // With no wave to route, no bit of the mask is cleared.
    EXPECT_EQ(plays[0]->node->playConfig.selectMask, 0x3FFF);
    EXPECT_EQ(c.warnings(), test.warnings) << test.program;
  }
}

TEST(MivoPlays, auxiliary_play_interleaves_with_zero_waves) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  addWave(c, "w", 64);
  ASSERT_EQ(c.run("playAuxWave(\"w\");"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  const Node& node = *plays[0]->node;
  ASSERT_TRUE(node.wave);
  EXPECT_EQ(node.wave->generatorName, "playWaveI");
  EXPECT_EQ(node.wave->signal.channels, 1u);
  // Interleaving puts four slots into a single channel, so 64 samples become 4 * 64 = 256. The
  // mask 0x3FC3 is 0x3FFF with bits 2 to 5 cleared.
  EXPECT_EQ(node.wave->signal.length, 256u);
  EXPECT_EQ(node.playConfig.selectMask, 0x3FC3);
  EXPECT_EQ(node.playConfig.rate, 5);
  EXPECT_TRUE(node.playConfig.aux);

  MivoCompile seven(AWG_DEVICE_OSTREL);
  addWave(seven, "w", 64);
  // The rate in the record need not be the one in the program: 7 arrives as 5, the same rate as
  // when none is given.
  ASSERT_EQ(seven.run("playAuxWave(\"w\", 7);"), "");
  EXPECT_EQ(records(seven, Node::PLAY).at(0)->node->playConfig.rate, 5);
}

TEST(MivoPlays, table_plays_select_their_source_in_the_immediate) {
  struct Case {
    AwgDeviceType device;
    const char* program;
    std::vector<std::string> listing;
  };
  // The same statement needs a different immediate on each device, 1024 and 4096 here, and the
  // decoder source changes it to 13312. The second argument of playWaveRlink isn't part of the
  // immediate: it is stored to address 111 first, so that store has to precede the wvfet.
  const std::vector<Case> cases = {
      {AWG_DEVICE_PALLUN, "playWaveDIO();", {"wvfet R0, 1024"}},
      {AWG_DEVICE_MORSK_SG, "playWaveDIO();", {"wvfet R0, 4096"}},
      {AWG_DEVICE_PALLUN, "playWaveRlink(RLINK_DATA_CRNV_DECODER);", {"wvfet R0, 13312"}},
      {AWG_DEVICE_PALLUN, "playWaveRlink(RLINK_DATA_RAW, 40);",
       {"addi R1, R0, 40", "st R1, 111", "wvfet R0, 1024"}},
  };
  for (const auto& test : cases) {
    MivoCompile c(test.device);
    ASSERT_EQ(c.run(test.program), "") << test.program << ::testing::PrintToString(c.errors());
    EXPECT_EQ(body(c), test.listing) << test.program;
  }
  MivoCompile mixed(AWG_DEVICE_PALLUN);
  EXPECT_NE(mixed.run("playWaveDIO();\nplayWaveRlink(RLINK_DATA_RAW);"), "");
  EXPECT_THAT(mixed.errorLines(),
              ElementsAre("2: DIO and Rlink external triggering can't be mixed in the same program"));
}

TEST(MivoDummyWaits, wait_time_after_a_dummy_play) {
  MivoCompile ostrel(AWG_DEVICE_OSTREL);
  MivoCompile pallun(AWG_DEVICE_PALLUN);
  const auto& o = *ostrel.compiler->getCustomFunctions();
  const auto& p = *pallun.compiler->getCustomFunctions();
  // On this device the expected values follow (samples + 3) * 2^rate / 4, with rate -1 leaving the
  // length unscaled: 103 / 4 = 25, and further down 10000003 * 512 / 4 = 1280000384.
  EXPECT_EQ(builtins::getWaitTime(o, 100, -1, "playWave"), 25u);
  EXPECT_EQ(builtins::getWaitTime(p, 100, -1, "playWave"), 10u);
  // A play as short as 10 samples leaves nothing to wait for on this device, and the result is 0.
  EXPECT_EQ(builtins::getWaitTime(p, 10, 0, "playWave"), 0u);
  // 32 bits would wrap this product.
  EXPECT_EQ(builtins::getWaitTime(o, 10000000, 9, "playWave"), 1280000384u);
  // Rate 16 is refused for itself, since 103 * 65536 / 4 = 1687552 would fit in 32 bits. In the
  // next call rate 15 is accepted, but the wait for 4000000000 samples is far beyond 32 bits.
  EXPECT_THROW(builtins::getWaitTime(o, 100, 16, "playWave"), CustomFunctionsException);
  EXPECT_THROW(builtins::getWaitTime(o, 4000000000u, 15, "playWave"), CustomFunctionsException);
}

}  // namespace
}  // namespace vornak::test

namespace vornak::test {
namespace {

TEST(MivoPlays, trigger_started_plays_need_a_valid_index_and_length) {
  struct Case {
    const char* program;
    std::string error;
  };
  // Each program has one fault only: the index case uses the long wave, and the length case uses a
  // valid index with 100 samples. The prefetch is refused here because directMemoryPlay isn't set;
  // the same statement compiles once it is.
  const std::vector<Case> cases = {
      {"playWaveDigTrigger(3, \"big\");", "1: 'playWaveDigTrigger' index must be 1 or 2"},
      {"playWaveDigTrigger(1, \"w\");",
       "1: minimal waveform length for playWaveDigTrigger() command is 128 samples"},
      {"playWaveDigTrigger(1);", "1: playWaveDigTrigger expects the name of the waveform as a string or wave"},
      {"prefetch(\"w\");", "1: explicit prefetch is not supported on this HW type"},
  };
  for (const auto& test : cases) {
    MivoCompile c(AWG_DEVICE_PALLUN);
    addWave(c, "w", 100);
    addWave(c, "big", 128);
    EXPECT_NE(c.run(test.program), "") << test.program;
    EXPECT_THAT(c.errorLines(), ElementsAre(test.error)) << test.program;
  }

  MivoCompile c(AWG_DEVICE_PALLUN);
  // 128 samples is exactly the minimum, so the limit itself is accepted.
  auto big = addWave(c, "big", 128);
  ASSERT_EQ(c.run("playWaveDigTrigger(2, \"big\");"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]->node->wave, big);
  EXPECT_EQ(plays[0]->node->playConfig.triggerIndex, 2);

  MivoCompile grouped(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) { config.channelGrouping = 2; });
  addWave(grouped, "big", 128);
  // Index and length are both valid here, so the grouping alone causes the refusal.
  EXPECT_NE(grouped.run("playWaveDigTrigger(1, \"big\");"), "");
  EXPECT_THAT(grouped.errorLines(),
              ElementsAre("1: function 'playWaveDigTrigger' is not supported in multi-core mode"));
}

TEST(MivoPlays, explicit_prefetch_leaves_a_plain_load_of_the_core_wave) {
  // directMemoryPlay has to be set before compiling, as this device otherwise refuses an explicit
  // prefetch.
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) { config.directMemoryPlay = 1; });
  auto w = addWave(c, "w", 64);
  ASSERT_EQ(c.run("prefetch(\"w\");"), "") << ::testing::PrintToString(c.errors());
  const auto loads = records(c, Node::PLAINLOAD);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]->node->wave, w);
  EXPECT_EQ(loads[0]->node->length, 64u);
  EXPECT_THAT(loads[0]->node->deviceWaves, ElementsAre(w));
}

TEST(MivoPlays, dio_play_routes_through_the_dio_field_of_the_mask) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  auto w = addWave(c, "w", 64);
  // The rate has to be given: without one, playDIOWave is refused on this device as too fast.
  ASSERT_EQ(c.run("playDIOWave(\"w\", 2);"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]->node->wave, w);
  // Only bit 13 is cleared, so the channel bits that playWave uses, such as 0 and 8, stay set.
  EXPECT_EQ(plays[0]->node->playConfig.selectMask, 0x1FFF);
  EXPECT_EQ(plays[0]->node->playConfig.rate, 2);
  EXPECT_EQ(plays[0]->node->length, 64u);
  // A DIO play also leaves its mark on the compiler state, beyond the record itself.
  EXPECT_EQ(c.compiler->getCustomFunctions()->externalTriggering, 1);
}

TEST(MivoPlays, auxiliary_indexed_play_fills_the_free_slots_with_zeros) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  addWave(c, "a", 64);
  addWave(c, "b", 64);
  ASSERT_EQ(c.run("playAuxWaveIndexed(\"a\", \"b\", 0, 64);"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  const Node& node = *plays[0]->node;
  ASSERT_TRUE(node.wave);
  EXPECT_EQ(node.wave->generatorName, "playWaveI");
  // Two waves and two zero-filled slots of 64 samples give 256 again, the same length as one wave
  // with three zero slots.
  EXPECT_EQ(node.wave->signal.length, 256u);
  EXPECT_EQ(node.playConfig.selectMask, 0x3FC3);
  EXPECT_TRUE(node.playConfig.aux);

  MivoCompile fast(AWG_DEVICE_OSTREL);
  addWave(fast, "a", 64);
  EXPECT_NE(fast.run("playAuxWaveIndexed(\"a\", 0, 64, 6);"), "");
  EXPECT_THAT(fast.errorLines(),
              ElementsAre("1: playAuxWaveIndexed sample rate can not be greater than 14.0 MHz"));
}

}  // namespace
}  // namespace vornak::test

namespace vornak::test {
namespace {

TEST(MivoPlays, waves_grown_for_other_cores_stay_out_of_the_shared_table) {
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) {
    config.channelGrouping = 2;
    config.directMemoryPlay = 1;
  });
  auto a = addWave(c, "a", 200);
  addWave(c, "b", 50);
  // The mirror image of the earlier group test: the wave of this core is already the longest, and
  // the one that has to grow belongs to the second core.
  ASSERT_EQ(c.run("playWave(1, \"a\", 3, \"b\");"), "") << ::testing::PrintToString(c.errors());
  const auto plays = records(c, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  const Node& node = *plays[0]->node;
  ASSERT_EQ(node.deviceWaves.size(), 2u);
  EXPECT_EQ(node.deviceWaves[0], a);
  ASSERT_TRUE(node.deviceWaves[1]);
  // The grown wave stays at 200 samples, whereas the wave grown for this core itself ends up
  // padded to 208.
  EXPECT_EQ(node.deviceWaves[1]->signal.length, 200u);
  // The shared table must not know the grown wave, or this core would carry a wave that only
  // another core plays. It is filed under the same kind of key in localWavetable instead.
  EXPECT_FALSE(c.wavetable->getWaveform("playWave", {Value("b"), Value(static_cast<unsigned>(200))}));
  EXPECT_EQ(c.compiler->getCustomFunctions()->localWavetable->getWaveform(
                "playWave", {Value("b"), Value(static_cast<unsigned>(200))}),
            node.deviceWaves[1]);
}

TEST(MivoPlays, player_waits_and_held_plays) {
  struct Case {
    AwgDeviceType device;
    const char* program;
    std::vector<std::string> listing;
  };
  const std::vector<Case> cases = {
      {AWG_DEVICE_PALLUN, "waitWave();", {"wwvf"}},
      {AWG_DEVICE_PALLUN, "waitPlayQueueEmpty();", {"wprf"}},
      {AWG_DEVICE_PALLUN, "var n = 64;\nplayHold(n);", {"addi R1, R0, 64", "<setvar>", "<play>"}},
  };
  for (const auto& test : cases) {
    MivoCompile c(test.device);
    ASSERT_EQ(c.run(test.program), "") << test.program << ::testing::PrintToString(c.errors());
    EXPECT_EQ(body(c), test.listing) << test.program;
  }
  MivoCompile hold(AWG_DEVICE_PALLUN);
  ASSERT_EQ(hold.run("var n = 64;\nplayHold(n);"), "");
  const auto plays = records(hold, Node::PLAY);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_TRUE(plays[0]->node->playConfig.hold);
  EXPECT_EQ(plays[0]->node->lengthRegister, 1);
  // The length is only known at run time, so the record holds 0 and names the register of n. Code
  // that reads length alone would take this for an empty play.
  EXPECT_EQ(plays[0]->node->length, 0u);

  MivoCompile refused(AWG_DEVICE_MORSK_QA);
  EXPECT_NE(refused.run("waitWave();"), "");
  EXPECT_THAT(refused.errorLines(),
              ElementsAre("1: function 'waitWave' not supported on WQTQA devices"));
}

}  // namespace
}  // namespace vornak::test
