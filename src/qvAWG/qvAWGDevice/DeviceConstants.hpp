#pragma once

#include <cstdint>

#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

// Fixed hardware constants of one AWG device type. A plain record: copied or passed by const
// reference, never changed during a compilation.
struct DeviceConstants {
  AwgDeviceType deviceType = AWG_DEVICE_NONE;
  // The device plays waveforms only in FIFO play mode; a compilation must ask for exactly
  // what the device needs.
  std::uint8_t fifoPlay = 0;
  std::uint32_t bitstreamRevision = 0;
  // Wave memory in bytes.
  std::uint32_t waveMemorySize = 0;
  std::uint32_t cachePageSize = 0;
  std::uint32_t cacheLineSize = 0;
  // Cache lines per allocation granule in normal and in FIFO allocation.
  std::uint32_t allocationLines = 0;
  std::uint32_t fifoAllocationLines = 0;
  std::uint32_t fixedWaveLines = 0;
  std::uint32_t allocationAlignment = 0;
  // Sequencer registers; the register allocator hands out R1 to R(registerCount - 1).
  std::uint64_t registerCount = 0;
  // Bounds only the user-register address that programs name.
  std::uint64_t userRegisterCount = 0;
  // Length of one sequencer cycle.
  std::uint32_t cyclePicoseconds = 0;
  // Cycles a wait costs beyond its argument. Timing code subtracts it from cycle counts in
  // signed 64-bit arithmetic, so short waits do not wrap.
  std::uint32_t waitOverheadCycles = 0;
  // Samples.
  std::uint32_t minWaveformLength = 0;
  std::uint32_t waveformGranularity = 0;
  std::uint32_t minDigTriggerWaveformLength = 0;
  std::uint32_t minIndexedWaveformLength = 0;
  std::uint32_t sampleBits = 0;
  std::uint32_t counterCount = 0;
  // Program words.
  std::uint64_t maxProgramLength = 0;
  std::uint64_t maxWaveforms = 0;
  std::uint32_t userRegReadDelayCycles = 0;
  // Hz.
  double sampleClock = 0.0;
  std::uint32_t rlinkDataShift = 0;
  std::uint32_t oscResetCycles = 0;
  // Waves are written into the image mapped into the wave cache, else at absolute addresses.
  std::uint8_t wavesMapped = 0;
  std::uint32_t oscillatorBits = 0;
  std::uint8_t cwvfSupported = 0;

  // Cache lines per allocation granule for the given play mode.
  std::uint32_t granuleCount(bool fifo) const {
    return fifo ? fifoAllocationLines : allocationLines;
  }
};

// Throws QVAWGCompilerException for a value that is not one of the six types.
DeviceConstants getDeviceConstants(AwgDeviceType type);

}  // namespace vornak
