#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "device/discovery/discovered_device.hpp"
#include "device/discovery/discovered_server.hpp"

namespace vornak {

// The discovery protocol version this library speaks.
inline constexpr std::uint32_t discoveryProtocolVersion = 3;

enum class DiscoveryMessageType : std::uint32_t {
  unrecognized = 0,
  request = 1,
  answer = 2,
  identify = 3,
};

// Which lists a request asks for and an answer carries.
enum class DiscoveryType : std::uint32_t {
  devices = 1,
  servers = 2,
  all = 3,
};

constexpr bool hasDevices(DiscoveryType t) { return (static_cast<std::uint32_t>(t) & 1U) != 0; }
constexpr bool hasServers(DiscoveryType t) { return (static_cast<std::uint32_t>(t) & 2U) != 0; }

// The first keys of every discovery message.
class DiscoveryHeader {
public:
  DiscoveryHeader(DiscoveryMessageType type, std::uint32_t version, std::string id)
      : messageType_(type), version_(version), id_(std::move(id)) {}
  explicit DiscoveryHeader(const boost::json::object& json);

  bool isValidForType(DiscoveryMessageType t) const { return messageType_ == t && !id_.empty(); }
  boost::json::object toJsonObject() const;

  const std::string& id() const { return id_; }
  DiscoveryMessageType messageType() const { return messageType_; }
  std::uint32_t version() const { return version_; }
  std::uint32_t minDiscoveryVersion() const { return minDiscoveryVersion_; }
  // When not empty, the answer's sender names this address as its own.
  const std::string& origin() const { return origin_; }

private:
  DiscoveryMessageType messageType_;
  std::uint32_t version_;
  std::string id_;
  std::uint32_t minDiscoveryVersion_ = 0;
  std::string origin_;
};

class DiscoveryRequest {
public:
  DiscoveryRequest(std::uint32_t version, std::string id, std::vector<std::string> devices,
                   std::vector<std::string> servers)
      : DiscoveryRequest(version, std::move(id), DiscoveryType::all, std::move(devices),
                         std::move(servers)) {}
  DiscoveryRequest(std::uint32_t version, std::string id, DiscoveryType type,
                   std::vector<std::string> devices, std::vector<std::string> servers);
  explicit DiscoveryRequest(const boost::json::object& json);

  bool isValid() const { return header_.isValidForType(DiscoveryMessageType::request); }
  std::string toJson() const;

  const DiscoveryHeader& header() const { return header_; }
  DiscoveryType type() const { return type_; }
  const std::vector<std::string>& devices() const { return devices_; }
  const std::vector<std::string>& servers() const { return servers_; }

private:
  DiscoveryHeader header_;
  DiscoveryType type_;
  std::vector<std::string> devices_;
  std::vector<std::string> servers_;
};

class DiscoveryAnswer {
public:
  DiscoveryAnswer();
  // Answers `request`: same id and type, this library's protocol version.
  DiscoveryAnswer(const DiscoveryRequest& request, std::vector<DiscoveredDevice> devices,
                  std::vector<DiscoveredServer> servers);
  explicit DiscoveryAnswer(const boost::json::object& json);
  // The rest of an answer whose header the caller has already read from `json`.
  DiscoveryAnswer(DiscoveryHeader header, const boost::json::object& json);

  bool isValid() const;
  std::string toJson() const;

  const DiscoveryHeader& header() const { return header_; }
  DiscoveryType type() const { return type_; }
  const std::vector<DiscoveredDevice>& devices() const { return devices_; }
  const std::vector<DiscoveredServer>& servers() const { return servers_; }

private:
  DiscoveryHeader header_;
  DiscoveryType type_;
  std::vector<DiscoveredDevice> devices_;
  std::vector<DiscoveredServer> servers_;
};

class DiscoveryIdentify {
public:
  DiscoveryIdentify(std::uint32_t version, std::string id, std::vector<std::string> devices)
      : header_(DiscoveryMessageType::identify, version, std::move(id)),
        devices_(std::move(devices)) {}
  explicit DiscoveryIdentify(const boost::json::object& json);

  bool isValid() const {
    return header_.isValidForType(DiscoveryMessageType::identify) && !devices_.empty();
  }
  std::string toJson() const;

  const DiscoveryHeader& header() const { return header_; }
  const std::vector<std::string>& devices() const { return devices_; }

private:
  DiscoveryHeader header_;
  std::vector<std::string> devices_;
};

}  // namespace vornak
