#pragma once

// What lies behind a C connection handle, and the barrier through which every export that
// works on a handle reaches the handle's session.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/c/copy_rules.hpp"
#include "api/c/discovery_text_cache.hpp"
#include "api/c/lazy_slot.hpp"
#include "api/common/exception_barrier.hpp"
#include "foundation/api_error.hpp"
#include "qvAPI.h"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

class ApiSession;
class CoreDefaultDeviceConnectivity;

// What a handle owns on its caller's behalf. Handles reach it only through a HandleLease.
class ConnectionHolder {
public:
  ConnectionHolder() noexcept = default;
  ConnectionHolder(const ConnectionHolder&) = delete;
  ConnectionHolder& operator=(const ConnectionHolder&) = delete;

  LazySlot<ApiSession>& sessionSlot() noexcept { return session_; }
  LazySlot<CoreDefaultDeviceConnectivity>& discoverySlot() noexcept { return discovery_; }
  // The texts that the discovery exports have handed out by address.
  DiscoveryTextCache& discoveryTexts() noexcept { return discoveryTexts_; }
  // After a failed connect: the next call starts from a fresh, unconnected session.
  void closeSession() noexcept { session_.reset(); }

  // Set by the destroy of the handle: the calls still running on it stop waiting.
  void requestEnd() noexcept { ending_ = true; }
  bool isEnding() const noexcept { return ending_; }

  // Never throws: a text that cannot be stored is logged instead.
  void setLastError(const std::string& text) noexcept;
  // Bounded copy of the last error; throws ApiLengthException when it does not fit.
  void getLastError(char* buffer, unsigned bufferSize) const;

  // The vector data kept for a path, made empty on first use.
  WqtDemodulatorVectorData& wqtDemodVectorData(const std::string& path);

private:
  std::atomic<bool> ending_{false};
  LazySlot<ApiSession> session_;
  LazySlot<CoreDefaultDeviceConnectivity> discovery_;
  DiscoveryTextCache discoveryTexts_;
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
  std::mutex cacheMutex_;
  std::unordered_map<std::string, WqtDemodulatorVectorData> wqtDemodVectorData_;
};

// Handles are numbers drawn from a process-wide counter, entered in a registry of live
// handles; a call finds its holder there and never reads through the handle. So null, foreign
// and destroyed handles are all refused, and a handle used after its destroy can never reach a
// holder made later at the same address.
//
// The holder of a live handle for the duration of one call. While any lease on it lasts, the
// holder lives: qvAPIDestroy refuses new leases at once, asks the calls under the leases taken
// before it to stop waiting (apiExceptionBarrier), then waits for those leases to end.
class HandleLease {
public:
  // Empty when the handle is not live (null, foreign, destroyed or being destroyed).
  explicit HandleLease(QVConnectionProxy* handle) noexcept;
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  explicit operator bool() const noexcept { return holder_ != nullptr; }
  ConnectionHolder* operator->() const noexcept { return holder_; }
  ConnectionHolder& operator*() const noexcept { return *holder_; }

private:
  QVConnectionProxy* handle_;
  ConnectionHolder* holder_ = nullptr;
};

// Enters the holder as a new live handle. Throws std::bad_alloc.
QVConnectionProxy* registerHandle(std::unique_ptr<ConnectionHolder> holder);
// Takes the handle out of the registry (later calls find it not live), stops the waits of the
// calls that were running on it and waits until they have returned, and destroys its holder.
// False when the handle was not live.
bool destroyHandle(QVConnectionProxy* handle) noexcept;

// For a failure found outside a barrier (a null argument, a buffer too small): records the
// text of a ClientException with `code` as the live handle's last error, so that the last
// error always tells the last call's failure, and returns `code`.
QVResult_enum recordFailure(QVConnectionProxy* handle, QVResult_enum code) noexcept;
inline QVResult_enum refuseArguments(QVConnectionProxy* handle) noexcept {
  return recordFailure(handle, QV_ERROR_INVALID_ARGUMENT);
}

// The copy rules of copy_rules.hpp after a barrier on `handle`: a copy that fails becomes the
// call's last error, as a failure inside the barrier would.
template <typename... CopyArguments>
QVResult_enum copyToCaller(QVConnectionProxy* handle, QVResult_enum code, CopyArguments&&... arguments) {
  const QVResult_enum copied = copyIfSpace(code, std::forward<CopyArguments>(arguments)...);
  return code == QV_INFO_SUCCESS && copied != QV_INFO_SUCCESS ? recordFailure(handle, copied) : copied;
}

// The object of type T that the holder owns, made on first use.
template <typename T>
std::shared_ptr<T> getInstance(ConnectionHolder& holder);
template <>
std::shared_ptr<ApiSession> getInstance(ConnectionHolder& holder);
template <>
std::shared_ptr<CoreDefaultDeviceConnectivity> getInstance(ConnectionHolder& holder);

// Runs `operation` on the handle's T inside the exception barrier: a handle that is not live
// gives QV_ERROR_CONNECTION with nothing recorded; a failure gives its code, and its text
// becomes the last error; success clears the last error. Creating T on first use happens
// inside the barrier, so running out of memory there is QV_ERROR_MALLOC like anywhere else.
// A destroy of the handle while the operation runs ends its waits within a stop-check slice;
// the call then gives QV_ERROR_CONNECTION, as a call that begins after the destroy does.
template <typename T, typename Operation>
QVResult_enum apiExceptionBarrier(QVConnectionProxy* handle, Operation&& operation,
                                  bool setLastError = true) {
  const HandleLease holder(handle);
  if (!holder) {
    return QV_ERROR_CONNECTION;
  }
  std::string failure;
  auto call = [&holder, &operation] {
    const threading::ScopedStopCheck destroyed([&holder] { return holder->isEnding(); });
    try {
      const std::shared_ptr<T> instance = getInstance<T>(*holder);
      if constexpr (requires { instance->callMutex(); }) {
        // The session locks each of its calls; held here as well, an operation of several
        // calls (a module's current node, then its event repository) sees no call of another
        // thread between them.
        std::lock_guard lock(instance->callMutex());
        // A call that waited for the lock while the handle was destroyed does not begin.
        threading::checkStop();
        std::forward<Operation>(operation)(*instance);
      } else {
        std::forward<Operation>(operation)(*instance);
      }
    } catch (const threading::WaitStopped&) {
      QV_THROW(ApiConnectionException("The handle was destroyed while the call ran."));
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
