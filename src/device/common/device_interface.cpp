#include "device/common/device_interface.hpp"

#include <strings.h>

#include <map>

#include <boost/algorithm/string/trim.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

const std::map<std::string, DeviceInterface, CaseInsensitiveLess>& knownInterfacesMap() {
  static const auto& names = neverDestroyed<std::map<std::string, DeviceInterface, CaseInsensitiveLess>>({
      {"none", DeviceInterface::none},
      {"USB", DeviceInterface::USB},
      {"1GbE", DeviceInterface::GbE1},
      {"PCIe", DeviceInterface::PCIe},
  });
  return names;
}

}  // namespace

std::string toString(DeviceInterface i) {
  const auto v = static_cast<std::uint32_t>(i);
  if (v == 0) {
    return "none";
  }
  std::string text;
  auto add = [&text](const char* name) {
    if (!text.empty()) {
      text += ',';
    }
    text += name;
  };
  if (v & 1) add("USB");
  if (v & 2) add("1GbE");
  if (v & 8) add("PCIe");
  if (v >= 12) add("unknown");
  return text;
}

std::ostream& operator<<(std::ostream& os, DeviceInterface i) { return os << toString(i); }

DeviceInterface toDeviceInterface(const std::string& text) {
  if (text.empty()) {
    return DeviceInterface::none;
  }
  const auto& names = knownInterfacesMap();
  auto it = names.find(boost::algorithm::trim_copy(text));
  return it == names.end() ? DeviceInterface::unknown : it->second;
}

}  // namespace vornak
