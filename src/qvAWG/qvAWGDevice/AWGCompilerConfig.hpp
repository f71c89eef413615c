#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

// Flag word choosing the optimiser's passes.
using OptMode = std::uint64_t;

// Names of predefined constants of the sequencer language.
inline constexpr char CONST_DEVICE_SAMPLE_RATE[] = "DEVICE_SAMPLE_RATE";
inline constexpr char CONST_AWG_MONITOR_TRIGGER[] = "AWG_MONITOR_TRIGGER";
inline constexpr char CONST_AWG_INTEGRATION_TRIGGER[] = "AWG_INTEGRATION_TRIGGER";
inline constexpr char CONST_AWG_INTEGRATION_ARM[] = "AWG_INTEGRATION_ARM";

// The configuration of one compilation, read by every compiler stage. The defaults are the
// compile front door's.
struct AWGCompilerConfig {
  // Bits of `debugPrint`: which dumps go to standard output.
  enum DebugPrint : std::uint64_t {
    PRINT_ASSEMBLY = 1,
    PRINT_SYNTAX_TREE = 2,
    PRINT_PREFETCH_TREE = 4,
    PRINT_SCOPES = 8,
    PRINT_TIMING = 16,
    PRINT_MACHINE_CODE = 32,
  };

  AwgDeviceType deviceType = AWG_DEVICE_NONE;
  SampleFormat sampleFormat = SAMPLE_FORMAT_OSTREL;
  // Samples per second; NaN when the caller did not give one.
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t waveMemoryOffset = 0;
  // Channels of one AWG core in normal and in four-channel play.
  std::array<std::uint16_t, 2> channelsPerCore{2, 4};
  std::uint8_t directMemoryPlay = 0;
  // FIFO play requested; the device's constants say whether it needs it.
  std::uint8_t fifoPlay = 0;
  // AWG cores playing together as one channel group (the whole group's core count for a
  // multi-device group).
  std::uint64_t channelGrouping = 1;
  std::uint64_t awgIndex = 0;
  // The compiled core's place in the run's core list.
  std::uint64_t deviceIndex = 0;
  OptMode optMode = 255;
  std::uint64_t debugPrint = 0;
  std::uint64_t maxUnrollIterations = 131072;
  std::uint8_t annotateSource = 0;
  std::uint8_t timingOutput = 0;
  std::uint8_t compressSource = 0;
  // The on-disk waveform-file cache only: its size limit (0 disables it) and directory.
  std::uint64_t waveCacheSize = 0;
  std::filesystem::path waveCachePath;

  // The display name of a type; empty for a value that is not one of the six.
  static std::string getAwgDeviceTypeString(AwgDeviceType type);
  // Accepts the target names in any letter case; throws QVAWGCompilerException otherwise.
  static AwgDeviceType getAwgDeviceTypeFromString(const std::string& name);
  // "4x2", "2x4" or "1x8" for the Pallun type grouped by 1, 2 or 4 cores; empty otherwise.
  std::string getChannelGroupingModeString() const;
};

}  // namespace vornak
