#include "device/common/device_family.hpp"

#include <map>

#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// No key is a prefix of another, so at most one key can be a prefix of a given text.
const std::map<std::string, DeviceFamily>& familyNames() {
  static const auto& names = neverDestroyed<std::map<std::string, DeviceFamily>>({
      {"KT5", DeviceFamily::KT5},     {"VRX", DeviceFamily::VRX},       {"JN", DeviceFamily::JN},
      {"PBAWG", DeviceFamily::PBAWG}, {"WQT", DeviceFamily::WQT},       {"CRNV", DeviceFamily::CRNV},
      {"RIRAZA", DeviceFamily::RIRAZA}, {"YTG", DeviceFamily::YTG}, {"QUENRA", DeviceFamily::QUENRA},
  });
  return names;
}

constexpr std::uint32_t firstUnknownBit = static_cast<std::uint32_t>(DeviceFamily::unknown);

}  // namespace

DeviceFamily toDeviceFamily(const std::string& text) {
  if (text.empty() || text == "none") {
    return DeviceFamily::none;
  }
  if (text == "DEFAULT") {
    return DeviceFamily::KT5;
  }
  // The accessory models share the WQT prefix but form a family of their own.
  if (text == "WQTACC" || text == "WQTPPC2" || text == "WQTPPC4") {
    return DeviceFamily::WQTACC;
  }
  const auto& names = familyNames();
  auto it = names.upper_bound(text);
  if (it != names.begin()) {
    --it;
    if (text.compare(0, it->first.size(), it->first) == 0) {
      return it->second;
    }
  }
  return DeviceFamily::unknown;
}

DeviceFamily toDeviceFamily(unsigned value) {
  if (value == 0 || (value < firstUnknownBit && (value & (value - 1)) == 0)) {
    return static_cast<DeviceFamily>(value);
  }
  return DeviceFamily::unknown;
}

std::string toString(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::none: return "";
    case DeviceFamily::KT5: return "KT5";
    case DeviceFamily::VRX: return "VRX";
    case DeviceFamily::JN: return "JN";
    case DeviceFamily::PBAWG: return "PBAWG";
    case DeviceFamily::WQT: return "WQT";
    case DeviceFamily::CRNV: return "CRNV";
    case DeviceFamily::RIRAZA: return "RIRAZA";
    case DeviceFamily::WQTACC: return "WQTACC";
    case DeviceFamily::YTG: return "YTG";
    case DeviceFamily::QUENRA: return "QUENRA";
    default: return "unknown";
  }
}

std::ostream& operator<<(std::ostream& os, DeviceFamily family) { return os << toString(family); }

std::vector<std::string> toStrings(const std::vector<DeviceFamily>& families) {
  std::vector<std::string> texts;
  texts.reserve(families.size());
  for (auto family : families) {
    texts.push_back(toString(family));
  }
  return texts;
}

std::vector<DeviceFamily> expand(DeviceFamily mask) {
  const auto bits = static_cast<std::uint32_t>(mask);
  std::vector<DeviceFamily> families;
  for (std::uint32_t bit = 1; bit < firstUnknownBit; bit <<= 1) {
    if (bits & bit) {
      families.push_back(static_cast<DeviceFamily>(bit));
    }
  }
  if (bits >= firstUnknownBit) {
    families.push_back(DeviceFamily::unknown);
  }
  return families;
}

bool isKt5Serial(unsigned n) { return n < 2000 || (n >= 18000 && n <= 19999); }
bool isVrxSerial(unsigned n) { return (n >= 2000 && n <= 2999) || (n >= 20000 && n <= 21999); }
bool isJnSerial(unsigned n) { return n >= 3000 && n <= 7999; }
bool isPbawgSerial(unsigned n) { return n >= 8000 && n <= 9999; }
bool isCrnvSerial(unsigned n) { return n >= 10000 && n <= 11999; }
bool isWqtSerial(unsigned n) { return n >= 12000 && n <= 13999; }
bool isWqtaccSerial(unsigned n) { return n >= 16000 && n <= 17999; }
bool isYtgSerial(unsigned n) { return n >= 22000 && n <= 23999; }
bool isVolkSerial(unsigned n) { return n >= 24000 && n <= 25999; }

}  // namespace vornak
