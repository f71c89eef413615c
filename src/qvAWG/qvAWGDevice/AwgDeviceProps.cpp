#include "qvAWG/qvAWGDevice/AwgDeviceProps.hpp"

#include "foundation/never_destroyed.hpp"

namespace vornak {

const AwgPathPatterns& awgPathPatternsDefault = neverDestroyed<AwgPathPatterns>({
    "/$device$/awgs/$index$/elf/data",
    "/$device$/awgs/$index$/elf/progress",
    "/$device$/awgs/$index$/enable",
});
const AwgPathPatterns& awgPathPatternsMorskQa = neverDestroyed<AwgPathPatterns>({
    "/$device$/qachannels/$index$/generator/elf/data",
    "/$device$/qachannels/$index$/generator/elf/progress",
    "/$device$/qachannels/$index$/generator/enable",
});
const AwgPathPatterns& awgPathPatternsMorskSg = neverDestroyed<AwgPathPatterns>({
    "/$device$/sgchannels/$index$/awg/elf/data",
    "/$device$/sgchannels/$index$/awg/elf/progress",
    "/$device$/sgchannels/$index$/awg/enable",
});

namespace {

constexpr std::uint32_t size256MiB = 0x10000000;
constexpr std::uint32_t size2GiB = 0x80000000;

AwgDeviceProps makeProps(AwgDeviceType type, const AwgPathPatterns& patterns,
                         std::uint32_t maxElfSize, std::uint32_t waveMemoryOffset,
                         SampleFormat format, bool directMemoryPlay,
                         const std::string& revisionPath) {
  AwgDeviceProps props;
  props.deviceType = type;
  props.pathPatterns = patterns;
  props.maxElfSize = maxElfSize;
  props.waveMemoryOffset = waveMemoryOffset;
  props.sampleFormat = format;
  props.directMemoryPlay = directMemoryPlay ? 1 : 0;
  props.revisionPath = revisionPath;
  return props;
}

constexpr const char* fpgaRevision = "/$device$/system/fpgarevision";

}  // namespace

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_OSTREL>(const DeviceType&) {
  return makeProps(AWG_DEVICE_OSTREL, awgPathPatternsDefault, size256MiB, 0xD0000000,
                   SAMPLE_FORMAT_OSTREL, false, fpgaRevision);
}

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_TARVIK>(const DeviceType&) {
  return makeProps(AWG_DEVICE_TARVIK, awgPathPatternsDefault, size256MiB, 0xD0000000,
                   SAMPLE_FORMAT_OSTREL, false, fpgaRevision);
}

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_PALLUN>(const DeviceType&) {
  return makeProps(AWG_DEVICE_PALLUN, awgPathPatternsDefault, size2GiB, 0x80000000,
                   SAMPLE_FORMAT_PALLUN16, true, "/$device$/system/slaverevision");
}

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_QA>(const DeviceType&) {
  return makeProps(AWG_DEVICE_MORSK_QA, awgPathPatternsMorskQa, size2GiB, 0, SAMPLE_FORMAT_MORSK_QA,
                   false, fpgaRevision);
}

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_SG>(const DeviceType&) {
  return makeProps(AWG_DEVICE_MORSK_SG, awgPathPatternsMorskSg, size2GiB, 0, SAMPLE_FORMAT_PALLUN16,
                   true, fpgaRevision);
}

template <>
AwgDeviceProps getAwgDeviceProps<AWG_DEVICE_MORSK_QC_SG>(const DeviceType&) {
  return makeProps(AWG_DEVICE_MORSK_QC_SG, awgPathPatternsMorskSg, size2GiB, 0,
                   SAMPLE_FORMAT_PALLUN16, true, fpgaRevision);
}

std::optional<AwgDeviceProps> findAwgDeviceProps(AwgDeviceType type, const DeviceType& deviceType) {
  switch (type) {
    case AWG_DEVICE_OSTREL: return getAwgDeviceProps<AWG_DEVICE_OSTREL>(deviceType);
    case AWG_DEVICE_PALLUN: return getAwgDeviceProps<AWG_DEVICE_PALLUN>(deviceType);
    case AWG_DEVICE_TARVIK: return getAwgDeviceProps<AWG_DEVICE_TARVIK>(deviceType);
    case AWG_DEVICE_MORSK_QA: return getAwgDeviceProps<AWG_DEVICE_MORSK_QA>(deviceType);
    case AWG_DEVICE_MORSK_SG: return getAwgDeviceProps<AWG_DEVICE_MORSK_SG>(deviceType);
    case AWG_DEVICE_MORSK_QC_SG: return getAwgDeviceProps<AWG_DEVICE_MORSK_QC_SG>(deviceType);
    default: return std::nullopt;
  }
}

}  // namespace vornak
