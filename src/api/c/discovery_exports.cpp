// Discovery exports: finding devices on the local network and reading the properties they
// announce, with no server connection. Texts handed out by address live in the handle's text
// cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/algorithm/string/join.hpp>

#include "api/c/connection_holder.hpp"
#include "api/c/copy_rules.hpp"
#include "api/common/exception_barrier.hpp"
#include "qvAPI.h"
#include "qvInterface/qvCore/CoreDefaultDeviceConnectivity.hpp"

using namespace vornak;

namespace {

constexpr const char* foundIdKey = "reserved/deviceId";
constexpr const char* jsonKey = "reserved/json";

// Runs `operation(holder)` inside the exception barrier, one discovery call per handle at a
// time, and records its failure text (empty on success) as the handle's last error.
template <typename Operation>
QVResult_enum discoveryBarrier(ConnectionHolder& holder, Operation&& operation) {
  std::string failure;
  auto call = [&holder, &operation] {
    std::lock_guard lock(holder.discoveryTexts().mutex());
    operation(holder);
  };
  // By reference, so that wrapping the call cannot fail for want of memory.
  const int code = exceptionBarrier(std::ref(call), &failure);
  holder.setLastError(failure);
  return static_cast<QVResult_enum>(code);
}

CoreDefaultDeviceConnectivity& discovery(ConnectionHolder& holder) {
  return *getInstance<CoreDefaultDeviceConnectivity>(holder);
}

}  // namespace

extern "C" {

QVResult_enum qvAPIDiscoveryFindAll(QVConnectionProxy* handle, char* buffer,
                                    uint32_t bufferSize) {
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr) {
    return QV_ERROR_CONNECTION;
  }
  std::string ids;
  const QVResult_enum code = discoveryBarrier(*holder, [&ids](ConnectionHolder& h) {
    ids = boost::algorithm::join(discovery(h).findAll(), "\n");
  });
  return copyIfSpace(code, ids, buffer, bufferSize);
}

QVResult_enum qvAPIDiscoveryFind(QVConnectionProxy* handle, const char* deviceAddress,
                                 const char** deviceId) {
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr || deviceAddress == nullptr || deviceId == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(*holder, [&](ConnectionHolder& h) {
    // Every text handed out before goes, whether the search succeeds or not.
    DiscoveryTextCache& texts = h.discoveryTexts();
    texts.clear();
    *deviceId = texts.get("", foundIdKey, [&] { return discovery(h).find(deviceAddress); }).c_str();
  });
}

QVResult_enum qvAPIDiscoveryGet(QVConnectionProxy* handle, const char* deviceId,
                                const char** propertiesJson) {
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr || deviceId == nullptr || propertiesJson == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(*holder, [&](ConnectionHolder& h) {
    const std::string id = deviceId;
    *propertiesJson =
        h.discoveryTexts().get(id, jsonKey, [&] { return discovery(h).getJson(id); }).c_str();
  });
}

QVResult_enum qvAPIDiscoveryGetValueI(QVConnectionProxy* handle, const char* deviceId,
                                      const char* propertyName, int64_t* value) {
  if (deviceId == nullptr || propertyName == nullptr || value == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr) {
    return QV_ERROR_CONNECTION;
  }
  return discoveryBarrier(*holder, [&](ConnectionHolder& h) {
    *value = discovery(h).getPropInteger(deviceId, propertyName);
  });
}

QVResult_enum qvAPIDiscoveryGetValueS(QVConnectionProxy* handle, const char* deviceId,
                                      const char* propertyName, const char** value) {
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr || deviceId == nullptr || propertyName == nullptr ||
      value == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return discoveryBarrier(*holder, [&](ConnectionHolder& h) {
    const std::string id = deviceId;
    const std::string name = propertyName;
    *value = h.discoveryTexts()
                 .get(id, name, [&] { return discovery(h).getPropString(id, name); })
                 .c_str();
  });
}

}  // extern "C"
