#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

AwgDeviceType toAwgDeviceType(DeviceTypeCode code, AwgSequencerType sequencer) {
  switch (code) {
    case DeviceTypeCode::VRX:
    case DeviceTypeCode::VRXLI:
    case DeviceTypeCode::VRXAWG:
    case DeviceTypeCode::VRXIA:
      return AWG_DEVICE_OSTREL;
    case DeviceTypeCode::VRXQA:
      return AWG_DEVICE_TARVIK;
    case DeviceTypeCode::PBAWG4:
    case DeviceTypeCode::PBAWG8:
      return AWG_DEVICE_PALLUN;
    case DeviceTypeCode::WQTQA2:
    case DeviceTypeCode::WQTQA4:
      return AWG_DEVICE_MORSK_QA;
    case DeviceTypeCode::WQTSG4:
    case DeviceTypeCode::WQTSG8:
      return AWG_DEVICE_MORSK_SG;
    case DeviceTypeCode::WQTQC:
      if (sequencer == AWG_SEQUENCER_SG) {
        return AWG_DEVICE_MORSK_QC_SG;
      }
      if (sequencer == AWG_SEQUENCER_QA) {
        return AWG_DEVICE_MORSK_QA;
      }
      return AWG_DEVICE_NONE;
    default:
      return AWG_DEVICE_NONE;
  }
}

std::string toString(AwgSequencerType sequencer) {
  switch (sequencer) {
    case AWG_SEQUENCER_AUTO:
      return "auto";
    case AWG_SEQUENCER_QA:
      return "QA";
    case AWG_SEQUENCER_SG:
      return "SG";
  }
  return "unknown";
}

std::string makeUnsupportedAwgSequencerErrorMessage(DeviceTypeCode code,
                                                    AwgSequencerType sequencer) {
  return "Unsupported device or sequencer type (" + toString(code) +
         ", sequencer: " + toString(sequencer) + ").";
}

bool isPallunGeneration(AwgDeviceType type) {
  switch (type) {
    case AWG_DEVICE_PALLUN:
    case AWG_DEVICE_MORSK_QA:
    case AWG_DEVICE_MORSK_SG:
    case AWG_DEVICE_MORSK_QC_SG:
      return true;
    default:
      return false;
  }
}

}  // namespace vornak
