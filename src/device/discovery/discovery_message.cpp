#include "device/discovery/discovery_message.hpp"

#include <cstdlib>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "device/discovery/discovery_json.hpp"
#include "utils/jn_device.hpp"

namespace vornak {
namespace {

constexpr const char* requestText = "qv-discovery-request";
constexpr const char* answerText = "qv-discovery-answer";
constexpr const char* identifyText = "qv-discovery-identify";

DiscoveryMessageType readMessageType(const boost::json::object& json) {
  const std::string text = getStringFromJson(json, "request");
  if (text == requestText) return DiscoveryMessageType::request;
  if (text == answerText) return DiscoveryMessageType::answer;
  if (text == identifyText) return DiscoveryMessageType::identify;
  return DiscoveryMessageType::unrecognized;
}

const char* messageTypeText(DiscoveryMessageType type) {
  switch (type) {
    case DiscoveryMessageType::request: return requestText;
    case DiscoveryMessageType::answer: return answerText;
    case DiscoveryMessageType::identify: return identifyText;
    default: return "";
  }
}

// Version numbers travel as decimal text; read them the way strtoul does.
std::uint32_t readVersion(const boost::json::object& json, const char* key) {
  const std::string text = getStringFromJson(json, key);
  return static_cast<std::uint32_t>(std::strtoul(text.empty() ? "0" : text.c_str(), nullptr, 10));
}

// Bit 2 follows the "servers" key; bit 1 follows "devices" only on an instrument of the JN
// family itself.
DiscoveryType readType(const boost::json::object& json) {
  unsigned type = json.contains("servers") ? 2U : 0U;
  if (json.contains("devices") && utils::runningOnJnDevice()) {
    type |= 1U;
  }
  return static_cast<DiscoveryType>(type);
}

boost::json::array nonEmptyStrings(const std::vector<std::string>& texts) {
  boost::json::array array;
  for (const auto& text : texts) {
    if (!text.empty()) {
      array.emplace_back(text);
    }
  }
  return array;
}

}  // namespace

DiscoveryHeader::DiscoveryHeader(const boost::json::object& json)
    : messageType_(readMessageType(json)),
      version_(readVersion(json, "version")),
      id_(getStringFromJson(json, "id")),
      minDiscoveryVersion_(readVersion(json, "minDiscoveryVersion")),
      origin_(getStringFromJson(json, "origin")) {}

boost::json::object DiscoveryHeader::toJsonObject() const {
  boost::json::object json;
  json["request"] = messageTypeText(messageType_);
  json["version"] = std::to_string(version_);
  json["id"] = id_;
  if (minDiscoveryVersion_ != 0) {
    json["minDiscoveryVersion"] = std::to_string(minDiscoveryVersion_);
  }
  return json;
}

DiscoveryRequest::DiscoveryRequest(std::uint32_t version, std::string id, DiscoveryType type,
                                   std::vector<std::string> devices,
                                   std::vector<std::string> servers)
    : header_(DiscoveryMessageType::request, version, std::move(id)),
      type_(type),
      devices_(std::move(devices)),
      servers_(std::move(servers)) {}

DiscoveryRequest::DiscoveryRequest(const boost::json::object& json)
    : header_(json),
      type_(readType(json)),
      devices_(getVectorFromJson(json, "devices", {})),
      servers_(getVectorFromJson(json, "servers", {})) {}

std::string DiscoveryRequest::toJson() const {
  boost::json::object json = header_.toJsonObject();
  if (hasDevices(type_)) {
    json["devices"] = nonEmptyStrings(devices_);
  }
  if (hasServers(type_)) {
    json["servers"] = nonEmptyStrings(servers_);
  }
  return boost::json::serialize(json);
}

DiscoveryAnswer::DiscoveryAnswer()
    : header_(DiscoveryMessageType::answer, 0, ""), type_(static_cast<DiscoveryType>(0)) {}

DiscoveryAnswer::DiscoveryAnswer(const DiscoveryRequest& request,
                                 std::vector<DiscoveredDevice> devices,
                                 std::vector<DiscoveredServer> servers)
    : header_(DiscoveryMessageType::answer, discoveryProtocolVersion, request.header().id()),
      type_(request.type()),
      devices_(std::move(devices)),
      servers_(std::move(servers)) {}

DiscoveryAnswer::DiscoveryAnswer(const boost::json::object& json) : DiscoveryAnswer(DiscoveryHeader(json), json) {}

DiscoveryAnswer::DiscoveryAnswer(DiscoveryHeader header, const boost::json::object& json)
    : header_(std::move(header)),
      type_(readType(json)),
      devices_(detail::readObjectArray<DiscoveredDevice>(json, "devices")),
      servers_(detail::readObjectArray<DiscoveredServer>(json, "servers")) {}

bool DiscoveryAnswer::isValid() const {
  return header_.isValidForType(DiscoveryMessageType::answer) &&
         (!devices_.empty() || !servers_.empty());
}

std::string DiscoveryAnswer::toJson() const {
  boost::json::object json = header_.toJsonObject();
  if (hasDevices(type_)) {
    boost::json::array devices;
    for (const auto& device : devices_) {
      devices.emplace_back(device.toJsonObject());
    }
    json["devices"] = std::move(devices);
  }
  if (hasServers(type_)) {
    boost::json::array servers;
    for (const auto& server : servers_) {
      servers.emplace_back(server.toJsonObject());
    }
    json["servers"] = std::move(servers);
  }
  return boost::json::serialize(json);
}

DiscoveryIdentify::DiscoveryIdentify(const boost::json::object& json)
    : header_(json), devices_(getVectorFromJson(json, "devices", {})) {}

std::string DiscoveryIdentify::toJson() const {
  boost::json::object json = header_.toJsonObject();
  json["devices"] = nonEmptyStrings(devices_);
  return boost::json::serialize(json);
}

}  // namespace vornak
