/*
 * Pins the device tables and name mappings that the compiler works from. Constants, upload
 * properties and printed names are looked up by device type, while a model code with its
 * sequencer, or a target string, is turned into such a type. Unknown input is answered in two ways
 * that the tests keep apart: the constants lookup and the target parser throw
 * QVAWGCompilerException, while the model mapping returns AWG_DEVICE_NONE and the text getters
 * return an empty string. The tests share no state and can run in any order.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceProps.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {
namespace {

TEST(AwgDeviceConstants, hold_each_types_hardware_values) {
  // The raw number 2 is used instead of the enumerator, so this block also ties that number to the
  // PALLUN figures.
  const DeviceConstants pallun = getDeviceConstants(AwgDeviceType(2));
  EXPECT_EQ(pallun.waveMemorySize, 1048576u);
  EXPECT_EQ(pallun.maxProgramLength, 16384u);
  EXPECT_EQ(pallun.cyclePicoseconds, 3333u);
  EXPECT_EQ(pallun.fifoPlay, 1);
  EXPECT_EQ(pallun.cwvfSupported, 1);
  EXPECT_EQ(pallun.oscResetCycles, 5u);
  EXPECT_EQ(pallun.sampleClock, 2.4e9);
  // The flag changes the answer, here 2 for true and 4 for false, so both results are pinned.
  EXPECT_EQ(pallun.granuleCount(true), 2u);
  EXPECT_EQ(pallun.granuleCount(false), 4u);

  const DeviceConstants ostrel = getDeviceConstants(AWG_DEVICE_OSTREL);
  EXPECT_EQ(ostrel.cyclePicoseconds, 4444u);
  EXPECT_EQ(ostrel.waitOverheadCycles, 6u);
  EXPECT_EQ(ostrel.minWaveformLength, 16u);
  EXPECT_EQ(ostrel.waveformGranularity, 8u);
  EXPECT_EQ(ostrel.maxProgramLength, 1024u);
  EXPECT_EQ(ostrel.cachePageSize, 32u);

  const DeviceConstants qa = getDeviceConstants(AWG_DEVICE_MORSK_QA);
  EXPECT_EQ(qa.bitstreamRevision, 68491u);
  EXPECT_EQ(qa.oscillatorBits, 1u);
  EXPECT_EQ(qa.cwvfSupported, 0);
  EXPECT_EQ(qa.userRegReadDelayCycles, 1165u);

  const DeviceConstants sg = getDeviceConstants(AWG_DEVICE_MORSK_QC_SG);
  EXPECT_EQ(sg.deviceType, AWG_DEVICE_MORSK_QC_SG);
  EXPECT_EQ(sg.waveMemorySize, 393216u);
  EXPECT_EQ(sg.granuleCount(false), 104u);
  EXPECT_EQ(sg.minIndexedWaveformLength, 16u);
  EXPECT_EQ(sg.maxProgramLength, 32768u);
  EXPECT_EQ(sg.rlinkDataShift, 12u);
  EXPECT_EQ(sg.oscillatorBits, 8u);

  // The sweep holds what the six types have in common. The deviceType check catches a table entry
  // copied from another type whose own type was left unchanged.
  for (const AwgDeviceType type :
       {AWG_DEVICE_OSTREL, AWG_DEVICE_PALLUN, AWG_DEVICE_TARVIK, AWG_DEVICE_MORSK_QA,
        AWG_DEVICE_MORSK_SG, AWG_DEVICE_MORSK_QC_SG}) {
    const DeviceConstants c = getDeviceConstants(type);
    EXPECT_EQ(c.deviceType, type);
    EXPECT_EQ(c.registerCount, 16u);
    EXPECT_EQ(c.userRegisterCount, 1024u);
    EXPECT_EQ(c.fifoPlay, type == AWG_DEVICE_PALLUN ? 1 : 0);
  }
}

TEST(AwgDeviceConstants, an_unknown_type_is_refused) {
  // 3 has the bits of both 1 and 2 set, so a lookup that tested single bits instead of comparing
  // the whole value would wrongly accept it.
  for (const std::uint32_t value : {0u, 3u, 64u}) {
    try {
      getDeviceConstants(AwgDeviceType(value));
      // Reached only when nothing was thrown. ADD_FAILURE records the value and lets the loop go
      // on to the next one.
      ADD_FAILURE() << value;
    } catch (const QVAWGCompilerException& e) {
      EXPECT_STREQ(e.what(), "Instantiated compiler for unsupported device type");
    }
  }
}

TEST(AwgDeviceTypes, models_map_onto_compiler_types) {
  struct Case {
    DeviceTypeCode code;
    AwgSequencerType sequencer;
    AwgDeviceType expected;
  };
  // VRXQA and PBAWG8 get their type although a sequencer is named. WQTQC depends on it: SG gives
  // AWG_DEVICE_MORSK_QC_SG and QA gives AWG_DEVICE_MORSK_QA, while AUTO and the number 7 leave the
  // choice open and give AWG_DEVICE_NONE.
  const Case cases[] = {
      {DeviceTypeCode::VRX, AWG_SEQUENCER_AUTO, AWG_DEVICE_OSTREL},
      {DeviceTypeCode::VRXIA, AWG_SEQUENCER_AUTO, AWG_DEVICE_OSTREL},
      {DeviceTypeCode::VRXQA, AWG_SEQUENCER_SG, AWG_DEVICE_TARVIK},
      {DeviceTypeCode::PBAWG8, AWG_SEQUENCER_QA, AWG_DEVICE_PALLUN},
      {DeviceTypeCode::WQTQA4, AWG_SEQUENCER_AUTO, AWG_DEVICE_MORSK_QA},
      {DeviceTypeCode::WQTSG8, AWG_SEQUENCER_AUTO, AWG_DEVICE_MORSK_SG},
      {DeviceTypeCode::WQTQC, AWG_SEQUENCER_SG, AWG_DEVICE_MORSK_QC_SG},
      {DeviceTypeCode::WQTQC, AWG_SEQUENCER_QA, AWG_DEVICE_MORSK_QA},
      {DeviceTypeCode::WQTQC, AWG_SEQUENCER_AUTO, AWG_DEVICE_NONE},
      {DeviceTypeCode::WQTQC, AwgSequencerType(7), AWG_DEVICE_NONE},
      {DeviceTypeCode::KT5LI, AWG_SEQUENCER_AUTO, AWG_DEVICE_NONE},
      {DeviceTypeCode::PBAWG, AWG_SEQUENCER_AUTO, AWG_DEVICE_NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toAwgDeviceType(c.code, c.sequencer), c.expected) << toString(c.code);
  }
  EXPECT_EQ(makeUnsupportedAwgSequencerErrorMessage(DeviceTypeCode::WQTQC, AWG_SEQUENCER_AUTO),
            "Unsupported device or sequencer type (WQTQC, sequencer: auto).");
  EXPECT_EQ(toString(AWG_SEQUENCER_QA), "QA");
  EXPECT_EQ(toString(AwgSequencerType(9)), "unknown");
}

TEST(AwgDeviceTypes, target_names_fold_ascii_case_and_must_match_whole) {
  EXPECT_EQ(AWGCompilerConfig::getAwgDeviceTypeFromString("PALLUN"), AWG_DEVICE_PALLUN);
  EXPECT_EQ(AWGCompilerConfig::getAwgDeviceTypeFromString("Morsk_QC_SG"), AWG_DEVICE_MORSK_QC_SG);
  EXPECT_EQ(AWGCompilerConfig::getAwgDeviceTypeFromString("tarvik"), AWG_DEVICE_TARVIK);
  // Each text would pass a laxer match: the trailing blank and newline if the input were trimmed,
  // and "morsk" if a prefix were enough.
  for (const std::string text : {"morsk_qa ", "", "morsk", "ostrel\n"}) {
    try {
      AWGCompilerConfig::getAwgDeviceTypeFromString(text);
      ADD_FAILURE() << text;
    } catch (const QVAWGCompilerException& e) {
      // The message quotes the input unchanged, so the trailing newline or blank must show up
      // inside the quotes.
      EXPECT_EQ(std::string(e.what()), "unknown target device '" + text + "'");
    }
  }
  // The printed name is not the target name: "Morsk_QC_SG" is parsed to this type, but the type
  // prints as "WQTQC (SG)". The two functions are therefore not inverses of each other.
  EXPECT_EQ(AWGCompilerConfig::getAwgDeviceTypeString(AWG_DEVICE_MORSK_QC_SG), "WQTQC (SG)");
  EXPECT_EQ(AWGCompilerConfig::getAwgDeviceTypeString(AwgDeviceType(3)), "");
}

TEST(AwgCompilerConfig, defaults_are_the_front_doors_and_grouping_names_only_pallun) {
  AWGCompilerConfig config;
  // NaN compares unequal even to itself, so an equality check could not express this default.
  EXPECT_TRUE(std::isnan(config.sampleRate));
  EXPECT_EQ(config.optMode, 255u);
  EXPECT_EQ(config.maxUnrollIterations, 131072u);
  EXPECT_EQ(config.channelsPerCore[0], 2);
  EXPECT_EQ(config.channelsPerCore[1], 4);
  EXPECT_EQ(config.channelGrouping, 1u);
  EXPECT_EQ(config.deviceIndex, 0u);
  EXPECT_EQ(config.waveCacheSize, 0u);

  config.deviceType = AWG_DEVICE_PALLUN;
  // Only 1, 2 and 4 have a name. Doubling the grouping halves the first number and doubles the
  // second, so 1 gives 4x2, 2 gives 2x4 and 4 gives 1x8. The values 3 and 0 give empty text and no
  // exception.
  const std::pair<std::uint64_t, std::string> groupings[] = {
      {1, "4x2"}, {2, "2x4"}, {4, "1x8"}, {3, ""}, {0, ""}};
  for (const auto& [grouping, text] : groupings) {
    config.channelGrouping = grouping;
    EXPECT_EQ(config.getChannelGroupingModeString(), text);
  }
  // Grouping 2 gave "2x4" for PALLUN above, so the empty text here comes from the device type
  // alone.
  config.deviceType = AWG_DEVICE_MORSK_SG;
  config.channelGrouping = 2;
  EXPECT_EQ(config.getChannelGroupingModeString(), "");
}

TEST(AwgDeviceProps, give_each_types_upload_properties) {
  // The template argument picks the properties. The DeviceType passed along is default-constructed
  // throughout, so the expected values must not depend on a particular model.
  const DeviceType any;
  const AwgDeviceProps pallun = getAwgDeviceProps<AWG_DEVICE_PALLUN>(any);
  EXPECT_EQ(pallun.deviceType, AWG_DEVICE_PALLUN);
  EXPECT_EQ(pallun.maxElfSize, 0x80000000u);
  EXPECT_EQ(pallun.waveMemoryOffset, 0x80000000u);
  EXPECT_EQ(pallun.sampleFormat, SAMPLE_FORMAT_PALLUN16);
  EXPECT_EQ(pallun.directMemoryPlay, 1);
  EXPECT_EQ(pallun.revisionPath, "/$device$/system/slaverevision");
  // The properties hold patterns, not finished paths: $device$ and $index$ are still unfilled in
  // the expected text.
  EXPECT_EQ(pallun.pathPatterns.elfDataPath, "/$device$/awgs/$index$/elf/data");

  // OSTREL and TARVIK must agree on these fields, so both go through one set of checks despite the
  // loop variable's name.
  for (const AwgDeviceProps& ostrel :
       {getAwgDeviceProps<AWG_DEVICE_OSTREL>(any), getAwgDeviceProps<AWG_DEVICE_TARVIK>(any)}) {
    EXPECT_EQ(ostrel.maxElfSize, 0x10000000u);
    EXPECT_EQ(ostrel.waveMemoryOffset, 0xD0000000u);
    EXPECT_EQ(ostrel.sampleFormat, SAMPLE_FORMAT_OSTREL);
    EXPECT_EQ(ostrel.directMemoryPlay, 0);
    EXPECT_EQ(ostrel.revisionPath, "/$device$/system/fpgarevision");
    EXPECT_EQ(ostrel.pathPatterns.enablePath, "/$device$/awgs/$index$/enable");
  }

  const AwgDeviceProps qa = getAwgDeviceProps<AWG_DEVICE_MORSK_QA>(any);
  EXPECT_EQ(qa.sampleFormat, SAMPLE_FORMAT_MORSK_QA);
  EXPECT_EQ(qa.directMemoryPlay, 0);
  EXPECT_EQ(qa.waveMemoryOffset, 0u);
  EXPECT_EQ(qa.pathPatterns.elfProgressPath, "/$device$/qachannels/$index$/generator/elf/progress");

  // These two types share PALLUN's sample format and direct memory play, but their paths lie under
  // sgchannels, so a change to PALLUN's paths must not be carried over to them.
  for (const AwgDeviceProps& sg : {getAwgDeviceProps<AWG_DEVICE_MORSK_SG>(any),
                                   getAwgDeviceProps<AWG_DEVICE_MORSK_QC_SG>(any)}) {
    EXPECT_EQ(sg.maxElfSize, 0x80000000u);
    EXPECT_EQ(sg.sampleFormat, SAMPLE_FORMAT_PALLUN16);
    EXPECT_EQ(sg.directMemoryPlay, 1);
    EXPECT_EQ(sg.pathPatterns.elfDataPath, "/$device$/sgchannels/$index$/awg/elf/data");
  }
}

}  // namespace
}  // namespace vornak
