#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vornak {

// One bit per family, so that a set of families is the OR of its members.
enum class DeviceFamily : std::uint32_t {
  none = 0,
  KT5 = 1,
  VRX = 2,
  JN = 4,
  PBAWG = 8,
  WQT = 16,
  CRNV = 32,
  RIRAZA = 64,  // mock hardware
  WQTACC = 128,
  YTG = 256,
  QUENRA = 512,
  unknown = 1024,
};

constexpr DeviceFamily operator|(DeviceFamily a, DeviceFamily b) noexcept {
  return static_cast<DeviceFamily>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr DeviceFamily operator&(DeviceFamily a, DeviceFamily b) noexcept {
  return static_cast<DeviceFamily>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// Model names and family names map to their family by prefix; unrecognised text gives unknown.
DeviceFamily toDeviceFamily(const std::string& text);
// 0 and the single family bits stay; every other value is unknown.
DeviceFamily toDeviceFamily(unsigned value);

std::string toString(DeviceFamily family);
std::ostream& operator<<(std::ostream& os, DeviceFamily family);
std::vector<std::string> toStrings(const std::vector<DeviceFamily>& families);

// The single families of a mask in ascending order; all bits from unknown upwards are reported
// as one trailing unknown. A mask of one bit expands to itself.
std::vector<DeviceFamily> expand(DeviceFamily mask);

// Serial-number ranges of the families; no two overlap.
bool isKt5Serial(unsigned n);
bool isVrxSerial(unsigned n);
bool isJnSerial(unsigned n);
bool isPbawgSerial(unsigned n);
bool isCrnvSerial(unsigned n);
bool isWqtSerial(unsigned n);
bool isWqtaccSerial(unsigned n);
bool isYtgSerial(unsigned n);
bool isVolkSerial(unsigned n);

}  // namespace vornak
