// Discovery exports: finding devices on the local network and reading the properties they
// announce, with no server connection. Texts handed out by address live in the handle's text
// cache.

#include <cstdint>
#include <string>

#include <boost/algorithm/string/join.hpp>

#include "api/c/connection_holder.hpp"
#include "api/c/copy_rules.hpp"
#include "qvAPI.h"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

using namespace vornak;

namespace {

constexpr const char* foundIdKey = "reserved/deviceId";
constexpr const char* jsonKey = "reserved/json";

// Runs `operation(discovery, texts)` inside the handle's exception barrier, one discovery
// call per handle at a time. The caller has checked the handle; should it have been destroyed
// since, the barrier refuses it.
template <typename Operation>
QVResult_enum discoveryBarrier(QVConnectionProxy* handle, Operation&& operation) {
  const HandleLease holder(handle);
  if (!holder) {
    return QV_ERROR_CONNECTION;
  }
  DiscoveryTextCache& texts = holder->discoveryTexts();
  return apiExceptionBarrier<CoreDefaultDeviceConnectivity>(
      handle, [&](CoreDefaultDeviceConnectivity& discovery) {
        std::lock_guard lock(texts.mutex());
        operation(discovery, texts);
      });
}

}  // namespace

extern "C" {

QVResult_enum qvAPIDiscoveryFindAll(QVConnectionProxy* handle, char* buffer,
                                    uint32_t bufferSize) {
  if (buffer == nullptr) {
    return refuseArguments(handle);
  }
  std::string ids;
  const QVResult_enum code = discoveryBarrier(handle, [&ids](auto& discovery, auto&) {
    ids = boost::algorithm::join(discovery.findAll(), "\n");
  });
  return copyToCaller(handle, code, ids, buffer, bufferSize);
}

QVResult_enum qvAPIDiscoveryFind(QVConnectionProxy* handle, const char* deviceAddress,
                                 const char** deviceId) {
  if (deviceAddress == nullptr || deviceId == nullptr) {
    return refuseArguments(handle);
  }
  if (!HandleLease(handle)) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(handle, [&](auto& discovery, DiscoveryTextCache& texts) {
    // Every text handed out before goes, whether the search succeeds or not.
    texts.clear();
    *deviceId = texts.get("", foundIdKey, [&] { return discovery.find(deviceAddress); }).c_str();
  });
}

QVResult_enum qvAPIDiscoveryGet(QVConnectionProxy* handle, const char* deviceId,
                                const char** propertiesJson) {
  if (deviceId == nullptr || propertiesJson == nullptr) {
    return refuseArguments(handle);
  }
  if (!HandleLease(handle)) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(handle, [&](auto& discovery, DiscoveryTextCache& texts) {
    const std::string id = deviceId;
    *propertiesJson = texts.get(id, jsonKey, [&] { return discovery.getJson(id); }).c_str();
  });
}

QVResult_enum qvAPIDiscoveryGetValueI(QVConnectionProxy* handle, const char* deviceId,
                                      const char* propertyName, int64_t* value) {
  if (deviceId == nullptr || propertyName == nullptr || value == nullptr) {
    return refuseArguments(handle);
  }
  return discoveryBarrier(handle, [&](auto& discovery, auto&) {
    *value = discovery.getPropInteger(deviceId, propertyName);
  });
}

QVResult_enum qvAPIDiscoveryGetValueS(QVConnectionProxy* handle, const char* deviceId,
                                      const char* propertyName, const char** value) {
  if (deviceId == nullptr || propertyName == nullptr || value == nullptr) {
    return refuseArguments(handle);
  }
  if (!HandleLease(handle)) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(handle, [&](auto& discovery, DiscoveryTextCache& texts) {
    const std::string id = deviceId;
    const std::string name = propertyName;
    *value = texts.get(id, name, [&] { return discovery.getPropString(id, name); }).c_str();
  });
}

}  // extern "C"
