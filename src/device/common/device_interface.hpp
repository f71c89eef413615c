#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vornak {

// Physical links between a data server and an instrument; combinations are ORed bits.
enum class DeviceInterface : std::uint32_t {
  none = 0,
  USB = 1,
  GbE1 = 2,
  PCIe = 8,
  unknown = 16,  // the result of parsing a name that is not recognised
};

constexpr bool isDefined(DeviceInterface i) noexcept { return i != DeviceInterface::none; }
// A single known interface, or none.
constexpr bool isValid(DeviceInterface i) noexcept {
  const auto v = static_cast<std::uint32_t>(i);
  return v == 0 || v == 1 || v == 2 || v == 8;
}
constexpr bool isValidCombination(DeviceInterface i) noexcept {
  const auto v = static_cast<std::uint32_t>(i);
  return v < 12 && (v & 4) == 0;
}
constexpr bool contains(DeviceInterface a, DeviceInterface b) noexcept {
  return (static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)) != 0;
}

// "none", or the names of the set bits joined with "," ("USB,PCIe").
std::string toString(DeviceInterface i);
std::ostream& operator<<(std::ostream& os, DeviceInterface i);
// One name, any letter case, blanks around it ignored; the empty text is none and anything
// unrecognised is unknown.
DeviceInterface toDeviceInterface(const std::string& text);

}  // namespace vornak
