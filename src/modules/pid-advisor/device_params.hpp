#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vornak::detail {

// What a PID input selection carries.
enum PidInputSignalType_enum : std::int32_t {
  PID_INPUT_DEMOD = 0,
  PID_INPUT_AUXIN = 1,
  PID_INPUT_AUXOUT = 2,
  PID_INPUT_MODULATION_INDEX = 3,
  PID_INPUT_DUAL_FREQUENCY_TRACKING = 4,
  PID_INPUT_DEMOD_X_DIFFERENCE = 5,
  PID_INPUT_DEMOD_Z_DIFFERENCE = 6,
  PID_INPUT_OSCILLATOR_FREQUENCY = 7,
  PID_INPUT_ARITHMETIC_CARTESIAN = 8,
  PID_INPUT_ARITHMETIC_POLAR = 9,
};

// What a PID output selection drives.
enum PidOutputSignalType_enum : std::int32_t {
  PID_OUTPUT_SIGOUT_AMPLITUDE = 0,
  PID_OUTPUT_OSCILLATOR_FREQUENCY = 1,
  PID_OUTPUT_DEMOD_PHASE = 2,
  PID_OUTPUT_AUXOUT_OFFSET = 3,
  PID_OUTPUT_SIGOUT_OFFSET = 4,
  PID_OUTPUT_DIO = 5,
};

// Delays, bandwidths and rates of one instrument family's PID loop, with the kinds of its
// input and output selections. Times in s, frequencies in Hz.
struct DeviceParams {
  double auxInDelay = 1e-6;
  double auxInBandwidth = 1e5;
  double auxOutDelay = 1.1e-6;
  double auxOutBandwidth = 7e6;
  double inputPathDelay = 2e-7;
  double demodDelay = 1.2e-6;
  double outputPathDelay = 4.6e-7;
  double oscillatorDelay = 1e-7;
  double dLimitBandwidth = 1.4e7;
  double pidRate = 14062500.0;
  double maxFrequency = 6e8;
  bool phaseInverted = true;
  std::string deviceType;
  std::map<long long, PidInputSignalType_enum> inputSignalTypes;
  std::map<long long, PidOutputSignalType_enum> outputSignalTypes;

  // Fills the record for the family `type` names; an unknown type is logged and throws
  // QVAPIException "Unknown device type." with the maps left empty.
  void setDeviceType(const std::string& type);
};

}  // namespace vornak::detail
