#include "device/discovery/discovered_device.hpp"

#include <ostream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/array.hpp>

#include "device/discovery/discovery_json.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

// Senders write 0 or 1 as a number; text is accepted in the forms "1", "01", "+1".
bool readAvailable(const boost::json::object& json) {
  const boost::json::value* value = json.if_contains("available");
  if (!value) {
    return false;
  }
  if (value->is_int64()) {
    return value->get_int64() != 0;
  }
  const auto* text = value->if_string();
  if (!text || text->empty() || text->back() != '1') {
    return false;
  }
  for (std::size_t i = 0; i + 1 < text->size(); ++i) {
    const char c = (*text)[i];
    if (c != '0' && !(i == 0 && c == '+')) {
      return false;
    }
  }
  return true;
}

std::string trimLineFeeds(const std::string& text) {
  const auto first = text.find_first_not_of('\n');
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

}  // namespace

DiscoveredDevice::DiscoveredDevice(const boost::json::object& json)
    : serial_(getStringFromJson(json, "serial")),
      type_(getStringFromJson(json, "type")),
      address_(getStringFromJson(json, "address")),
      connectedServerUid_(getStringFromJson(json, "connectedServerUid")),
      available_(readAvailable(json)),
      owner_(getStringFromJson(json, "owner")),
      status_(getStringFromJson(json, "status")),
      statusFlags_(getValueFromJson<std::uint32_t>(json, "statusFlags", 0)),
      options_(getStringFromJson(json, "options")),
      firmwareRev_(getValueFromJson<std::uint32_t>(json, "firmwareRev", 0)),
      minServRev_(getValueFromJson<std::uint32_t>(json, "minServRev", 0)),
      qvComVersion_(getValueFromJson<std::uint32_t>(json, "qvComVersion", 0)),
      lastRefresh_(getValueFromJson<std::uint64_t>(json, "lastRefresh", 0)) {
  for (const auto& name : getVectorFromJson(json, "interfaces", {})) {
    addInterface(toDeviceInterface(name));
  }
  connected_ = toDeviceInterface(getStringFromJson(json, "connected"));
  if (boost::algorithm::iequals(owner_, "none")) {
    owner_.clear();
  }
  if (status_ == "free") {
    status_ = "Available";
  }
  if (minServRev_ == 0) {
    minServRev_ = RawDeviceInfo::defaultMinServerVersion;
  }
}

DiscoveredDevice::DiscoveredDevice(DeviceSerial serial, DeviceType type, DeviceInterface interface,
                                   DeviceInterface connected, bool available, std::string owner,
                                   std::string status, unsigned statusFlags,
                                   const std::string& options, unsigned firmwareRev,
                                   unsigned minServRev, unsigned qvComVersion,
                                   std::uint64_t lastRefresh)
    : serial_(serial.toString()),
      type_(type.toString()),
      connected_(connected),
      available_(available),
      owner_(std::move(owner)),
      status_(std::move(status)),
      statusFlags_(statusFlags),
      options_(trimLineFeeds(options)),
      firmwareRev_(firmwareRev),
      minServRev_(minServRev),
      qvComVersion_(qvComVersion),
      lastRefresh_(lastRefresh) {
  addInterface(interface);
}

boost::json::object DiscoveredDevice::toJsonObject() const {
  boost::json::array interfaces;
  for (auto interface : interfaces_) {
    interfaces.emplace_back(toString(interface));
  }
  boost::json::object json;
  json["serial"] = serial_;
  json["type"] = type_;
  json["address"] = address_;
  json["interfaces"] = std::move(interfaces);
  json["connected"] = toString(connected_);
  json["connectedServerUid"] = connectedServerUid_;
  json["available"] = std::uint64_t{available_ ? 1U : 0U};
  json["owner"] = owner_;
  json["status"] = status_;
  json["statusFlags"] = std::uint64_t{statusFlags_};
  json["options"] = options_;
  json["firmwareRev"] = std::uint64_t{firmwareRev_};
  json["minServRev"] = std::uint64_t{minServRev_};
  json["qvComVersion"] = std::uint64_t{qvComVersion_};
  json["lastRefresh"] = std::uint64_t{lastRefresh_};
  return json;
}

void DiscoveredDevice::setConnectedServerUid(const std::string& uid) {
  if (!connectedServerUid_.empty() && uid.empty()) {
    logging::debug() << "Resetting connected server UID for " << serial_
                     << ", was previously " << connectedServerUid_;
  }
  connectedServerUid_ = uid;
}

void DiscoveredDevice::addInterface(DeviceInterface interface) {
  if (interface != DeviceInterface::none) {
    interfaces_.insert(interface);
  }
}

void DiscoveredDevice::print(std::ostream& os) const {
  os << type_ << " " << serial_ << " (" << address_ << "," << connected_ << " [";
  for (auto interface : interfaces_) {
    os << " " << interface;
  }
  os << "]," << (available_ ? 1 : 0) << "," << owner_ << "," << status_ << ")";
}

std::string toDiscoveryString(DeviceInterface interface) {
  return interface == DeviceInterface::none ? std::string() : toString(interface);
}

}  // namespace vornak
