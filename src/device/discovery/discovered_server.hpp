#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "device/discovery/discovered_device.hpp"

namespace vornak {

// One server as it describes itself in a discovery answer.
class DiscoveredServer {
public:
  explicit DiscoveredServer(const boost::json::object& json);
  DiscoveredServer(std::string uid, std::string type, std::vector<std::string> addresses,
                   std::uint16_t port, std::uint32_t apiVersion, std::string serverVersion,
                   std::uint32_t minClientRev, std::vector<DiscoveredDevice> devices);

  boost::json::object toJsonObject() const;

  const std::string& uid() const { return uid_; }
  const std::string& type() const { return type_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  std::uint16_t port() const { return port_; }
  std::uint32_t apiVersion() const { return apiVersion_; }
  const std::string& serverVersion() const { return serverVersion_; }
  std::uint32_t minClientRev() const { return minClientRev_; }
  const std::vector<DiscoveredDevice>& devices() const { return devices_; }

  bool isDataServer() const;
  bool isWebServer() const;

  void setAddresses(std::vector<std::string> addresses) { addresses_ = std::move(addresses); }
  void clearAddresses() { addresses_.clear(); }
  void addAddress(std::string address) { addresses_.push_back(std::move(address)); }
  void setDevices(std::vector<DiscoveredDevice> devices) { devices_ = std::move(devices); }

  void print(std::ostream& os) const;

private:
  std::string uid_;
  std::string type_;
  std::vector<std::string> addresses_;
  std::uint16_t port_ = 0;
  std::uint32_t apiVersion_ = 0;
  std::string serverVersion_;
  std::uint32_t minClientRev_ = 0;
  std::vector<DiscoveredDevice> devices_;
};

namespace detail {
// The objects of a JSON array as records; elements that are not objects are skipped.
template <typename Record>
std::vector<Record> readObjectArray(const boost::json::object& json, const char* key) {
  std::vector<Record> records;
  if (const auto* value = json.if_contains(key)) {
    if (const auto* array = value->if_array()) {
      records.reserve(array->size());
      for (const auto& element : *array) {
        if (const auto* object = element.if_object()) {
          records.emplace_back(*object);
        }
      }
    }
  }
  return records;
}
}  // namespace detail

}  // namespace vornak
