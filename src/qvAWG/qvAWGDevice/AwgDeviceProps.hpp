#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/types/device_type.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

// Node paths an upload uses. "$device$" and "$index$" stand for the device and the core.
struct AwgPathPatterns {
  std::string elfDataPath;
  std::string elfProgressPath;
  std::string enablePath;
};

// Never destroyed: an upload may still read them while the program ends.
extern const AwgPathPatterns& awgPathPatternsDefault;
extern const AwgPathPatterns& awgPathPatternsMorskQa;
extern const AwgPathPatterns& awgPathPatternsMorskSg;

// What the upload of a compiled program needs to know about a device type.
struct AwgDeviceProps {
  AwgDeviceType deviceType = AWG_DEVICE_NONE;
  AwgPathPatterns pathPatterns;
  // Largest image the device accepts, in bytes.
  std::uint32_t maxElfSize = 0;
  std::uint32_t waveMemoryOffset = 0;
  SampleFormat sampleFormat = SAMPLE_FORMAT_OSTREL;
  std::uint8_t directMemoryPlay = 0;
  // Node holding the device's bitstream revision, compared with the image's before upload.
  std::string revisionPath;
};

// One instance per supported type; callers dispatch on toAwgDeviceType.
template <AwgDeviceType T>
AwgDeviceProps getAwgDeviceProps(const DeviceType& deviceType);

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_OSTREL>(const DeviceType& deviceType);
template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_PALLUN>(const DeviceType& deviceType);
template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_TARVIK>(const DeviceType& deviceType);
template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_QA>(const DeviceType& deviceType);
template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_SG>(const DeviceType& deviceType);
template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_QC_SG>(const DeviceType& deviceType);

// The properties for an AWG type known only at run time; none for a type without AWG cores.
std::optional<AwgDeviceProps> findAwgDeviceProps(AwgDeviceType type, const DeviceType& deviceType);

}  // namespace vornak
