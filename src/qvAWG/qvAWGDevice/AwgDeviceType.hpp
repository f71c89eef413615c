#pragma once

#include <cstdint>
#include <string>

#include "device/types/device_type.hpp"

namespace vornak {

// The compiler's target types. Single bits, so that a set of types reads as a mask. Ostrel
// and Tarvik run the Ostrel sequencer generation, all others the Pallun generation.
enum AwgDeviceType : std::uint32_t {
  AWG_DEVICE_NONE = 0,
  AWG_DEVICE_OSTREL = 1,
  AWG_DEVICE_PALLUN = 2,
  AWG_DEVICE_TARVIK = 4,
  AWG_DEVICE_MORSK_QA = 8,
  AWG_DEVICE_MORSK_SG = 16,
  AWG_DEVICE_MORSK_QC_SG = 32,
};

// Which sequencer to compile for where a model has both.
enum AwgSequencerType : std::uint32_t {
  AWG_SEQUENCER_AUTO = 0,
  AWG_SEQUENCER_QA = 1,
  AWG_SEQUENCER_SG = 2,
};

// Raw encoding of the waves in a compiled image.
enum SampleFormat : std::uint32_t {
  SAMPLE_FORMAT_OSTREL = 0,
  SAMPLE_FORMAT_PALLUN16 = 1,
  SAMPLE_FORMAT_MORSK_QA = 2,
};

// AWG_DEVICE_NONE when the model has no sequencer the compiler serves; the sequencer choice
// matters only for the WQTQC, which has both.
AwgDeviceType toAwgDeviceType(DeviceTypeCode code, AwgSequencerType sequencer);

std::string toString(AwgSequencerType sequencer);

std::string makeUnsupportedAwgSequencerErrorMessage(DeviceTypeCode code,
                                                    AwgSequencerType sequencer);

// True for the types that run the Pallun sequencer generation.
bool isPallunGeneration(AwgDeviceType type);

}  // namespace vornak
