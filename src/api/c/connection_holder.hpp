#pragma once

// What lies behind a C connection handle, and the barrier through which every export that
// works on a handle reaches the handle's session.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/c/discovery_text_cache.hpp"
#include "api/c/lazy_slot.hpp"
#include "api/common/exception_barrier.hpp"
#include "qvAPI.h"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace vornak {

class ApiSession;
class CoreDefaultDeviceConnectivity;

class ConnectionHolder {
public:
  // The first 32-bit word of every live holder; lets us refuse null and foreign pointers. It
  // cannot catch a handle used after it was destroyed.
  static constexpr std::uint32_t validityTag = 0x6D41C7C3;

  ConnectionHolder() noexcept = default;
  ~ConnectionHolder();
  ConnectionHolder(const ConnectionHolder&) = delete;
  ConnectionHolder& operator=(const ConnectionHolder&) = delete;

  bool checkMagic() const noexcept { return magic_ == validityTag; }

  LazySlot<ApiSession>& sessionSlot() noexcept { return session_; }
  LazySlot<CoreDefaultDeviceConnectivity>& discoverySlot() noexcept { return discovery_; }
  // The texts that the discovery exports have handed out by address.
  DiscoveryTextCache& discoveryTexts() noexcept { return discoveryTexts_; }
  // After a failed connect: the next call starts from a fresh, unconnected session.
  void closeSession() noexcept { session_.reset(); }

  // Never throws: a text that cannot be stored is logged instead.
  void setLastError(const std::string& text) noexcept;
  // Bounded copy of the last error; throws ApiLengthException when it does not fit.
  void getLastError(char* buffer, unsigned bufferSize) const;

  // The vector data kept for a path, made empty on first use.
  WqtDemodulatorVectorData& wqtDemodVectorData(const std::string& path);

private:
  // Must stay the first member: toConnectionHolder reads it through the bare handle.
  std::uint32_t magic_ = validityTag;
  LazySlot<ApiSession> session_;
  LazySlot<CoreDefaultDeviceConnectivity> discovery_;
  DiscoveryTextCache discoveryTexts_;
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
  std::mutex cacheMutex_;
  std::unordered_map<std::string, WqtDemodulatorVectorData> wqtDemodVectorData_;
};

// The holder behind a handle, or null when the handle is null or does not start with the
// validity tag.
ConnectionHolder* toConnectionHolder(QVConnectionProxy* handle) noexcept;

// The object of type T that the holder owns, made on first use.
template <typename T>
std::shared_ptr<T> getInstance(ConnectionHolder& holder);
template <>
std::shared_ptr<ApiSession> getInstance(ConnectionHolder& holder);
template <>
std::shared_ptr<CoreDefaultDeviceConnectivity> getInstance(ConnectionHolder& holder);

// Runs `operation` on the handle's T inside the exception barrier: a bad handle gives
// QV_ERROR_CONNECTION with nothing recorded; a failure gives its code, and its text becomes
// the last error; success clears the last error. Creating T on first use happens inside the
// barrier, so running out of memory there is QV_ERROR_MALLOC like anywhere else.
template <typename T, typename Operation>
QVResult_enum apiExceptionBarrier(QVConnectionProxy* handle, Operation&& operation,
                                  bool setLastError = true) {
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr) {
    return QV_ERROR_CONNECTION;
  }
  std::string failure;
  auto call = [holder, &operation] {
    const std::shared_ptr<T> instance = getInstance<T>(*holder);
    if constexpr (requires { instance->callMutex(); }) {
      // Calls from several threads on one handle follow one another on its connection.
      std::lock_guard lock(instance->callMutex());
      std::forward<Operation>(operation)(*instance);
    } else {
      std::forward<Operation>(operation)(*instance);
    }
  };
  // By reference, so that wrapping the call cannot fail for want of memory.
  const int code = exceptionBarrier(std::ref(call), &failure);
  if (setLastError) {
    holder->setLastError(failure);
  }
  return static_cast<QVResult_enum>(code);
}

}  // namespace vornak
