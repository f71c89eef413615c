#include "device/discovery/discovered_server.hpp"

#include <ostream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/array.hpp>

#include "device/discovery/discovery_json.hpp"

namespace vornak {

DiscoveredServer::DiscoveredServer(const boost::json::object& json)
    : uid_(getStringFromJson(json, "uid")),
      type_(getStringFromJson(json, "type")),
      addresses_(getVectorFromJson(json, "addresses", {})),
      port_(getValueFromJson<std::uint16_t>(json, "port", 0)),
      apiVersion_(getValueFromJson<std::uint32_t>(json, "apiVersion", 0)),
      serverVersion_(getStringFromJson(json, "serverVersion")),
      minClientRev_(getValueFromJson<std::uint32_t>(json, "minClientRev", 0)),
      devices_(detail::readObjectArray<DiscoveredDevice>(json, "devices")) {}

DiscoveredServer::DiscoveredServer(std::string uid, std::string type,
                                   std::vector<std::string> addresses, std::uint16_t port,
                                   std::uint32_t apiVersion, std::string serverVersion,
                                   std::uint32_t minClientRev, std::vector<DiscoveredDevice> devices)
    : uid_(std::move(uid)),
      type_(std::move(type)),
      addresses_(std::move(addresses)),
      port_(port),
      apiVersion_(apiVersion),
      serverVersion_(std::move(serverVersion)),
      minClientRev_(minClientRev),
      devices_(std::move(devices)) {}

boost::json::object DiscoveredServer::toJsonObject() const {
  boost::json::array addresses;
  for (const auto& address : addresses_) {
    if (!address.empty()) {
      addresses.emplace_back(address);
    }
  }
  boost::json::array devices;
  for (const auto& device : devices_) {
    devices.emplace_back(device.toJsonObject());
  }
  boost::json::object json;
  json["uid"] = uid_;
  json["type"] = type_;
  json["addresses"] = std::move(addresses);
  json["port"] = std::uint64_t{port_};
  if (apiVersion_ != 0) {
    json["apiVersion"] = std::uint64_t{apiVersion_};
  }
  json["serverVersion"] = serverVersion_;
  json["minClientRev"] = std::uint64_t{minClientRev_};
  json["devices"] = std::move(devices);
  return json;
}

bool DiscoveredServer::isDataServer() const { return boost::algorithm::iequals(type_, "dataserver"); }
bool DiscoveredServer::isWebServer() const { return boost::algorithm::iequals(type_, "webserver"); }

void DiscoveredServer::print(std::ostream& os) const {
  os << "UID " << uid_ << ", type " << type_ << ", port " << port_ << ", API version "
     << apiVersion_ << ", server version " << serverVersion_ << ", min client revision "
     << minClientRev_ << ", " << addresses_.size() << " addresses, " << devices_.size()
     << " visible devices [";
  const char* separator = "";
  for (const auto& device : devices_) {
    os << separator << " " << device.type() << " " << device.serial();
    separator = ";";
  }
  os << " ]";
}

}  // namespace vornak
