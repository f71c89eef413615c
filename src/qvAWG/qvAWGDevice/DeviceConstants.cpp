#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

namespace {

DeviceConstants ostrelConstants(AwgDeviceType type) {
  DeviceConstants c;
  c.deviceType = type;
  c.fifoPlay = 0;
  c.bitstreamRevision = 38322;
  c.waveMemorySize = 131072;
  c.cachePageSize = 32;
  c.cacheLineSize = 4096;
  c.allocationLines = 4;
  c.fifoAllocationLines = 2;
  c.fixedWaveLines = 16;
  c.allocationAlignment = 64;
  c.registerCount = 16;
  c.userRegisterCount = 1024;
  c.cyclePicoseconds = 4444;
  c.waitOverheadCycles = 6;
  c.minWaveformLength = 16;
  c.waveformGranularity = 8;
  c.minDigTriggerWaveformLength = 0;
  c.minIndexedWaveformLength = 16;
  c.sampleBits = 16;
  c.counterCount = 0;
  c.maxProgramLength = 1024;
  c.maxWaveforms = 16000;
  c.userRegReadDelayCycles = 0;
  c.sampleClock = 1.8e9;
  c.rlinkDataShift = 0;
  c.oscResetCycles = 0;
  c.wavesMapped = 0;
  c.oscillatorBits = 0;
  c.cwvfSupported = 0;
  return c;
}

// The Pallun-generation types share most values; each differs in a few.
DeviceConstants pallunConstants(AwgDeviceType type) {
  DeviceConstants c;
  c.deviceType = type;
  c.fifoPlay = 0;
  c.bitstreamRevision = 0;
  c.waveMemorySize = 1048576;
  c.cachePageSize = 64;
  c.cacheLineSize = 4096;
  c.allocationLines = 4;
  c.fifoAllocationLines = 2;
  c.fixedWaveLines = 16;
  c.allocationAlignment = 64;
  c.registerCount = 16;
  c.userRegisterCount = 1024;
  c.cyclePicoseconds = 3333;
  c.waitOverheadCycles = 6;
  c.minWaveformLength = 32;
  c.waveformGranularity = 16;
  c.minDigTriggerWaveformLength = 128;
  c.minIndexedWaveformLength = 32;
  c.sampleBits = 16;
  c.counterCount = 2;
  c.maxProgramLength = 16384;
  c.maxWaveforms = 16000;
  c.userRegReadDelayCycles = 1165;
  c.sampleClock = 2.0e9;
  c.rlinkDataShift = 10;
  c.oscResetCycles = 0;
  c.wavesMapped = 1;
  c.oscillatorBits = 0;
  c.cwvfSupported = 0;
  return c;
}

}  // namespace

DeviceConstants getDeviceConstants(AwgDeviceType type) {
  switch (type) {
    case AWG_DEVICE_OSTREL:
    case AWG_DEVICE_TARVIK:
      return ostrelConstants(type);
    case AWG_DEVICE_PALLUN: {
      DeviceConstants c = pallunConstants(type);
      c.fifoPlay = 1;
      c.bitstreamRevision = 69315;
      c.sampleClock = 2.4e9;
      c.oscResetCycles = 5;
      c.cwvfSupported = 1;
      return c;
    }
    case AWG_DEVICE_MORSK_QA: {
      DeviceConstants c = pallunConstants(type);
      c.bitstreamRevision = 68491;
      c.oscillatorBits = 1;
      return c;
    }
    case AWG_DEVICE_MORSK_SG:
    case AWG_DEVICE_MORSK_QC_SG: {
      DeviceConstants c = pallunConstants(type);
      c.bitstreamRevision = 68893;
      c.waveMemorySize = 393216;
      c.allocationLines = 104;
      c.minIndexedWaveformLength = 16;
      c.maxProgramLength = 32768;
      c.rlinkDataShift = 12;
      c.oscResetCycles = 3;
      c.oscillatorBits = 8;
      c.cwvfSupported = 1;
      return c;
    }
    default:
      QV_THROW(QVAWGCompilerException("Instantiated compiler for unsupported device type"));
  }
}

}  // namespace vornak
