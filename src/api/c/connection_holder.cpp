#include "api/c/connection_holder.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "api/c/copy_rules.hpp"
#include "foundation/api_error.hpp"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {

namespace {

struct RegisteredHandle {
  std::unique_ptr<ConnectionHolder> holder;
  unsigned leases = 0;
};

struct HandleRegistry {
  std::mutex mutex;
  std::condition_variable leaseEnded;
  std::unordered_map<QVConnectionProxy*, RegisteredHandle> live;
  std::uintptr_t lastNumber = 0;
};

// Never destroyed: C hosts may still call while the process exits.
HandleRegistry& registry() {
  static auto* handles = new HandleRegistry;
  return *handles;
}

}  // namespace

HandleLease::HandleLease(QVConnectionProxy* handle) noexcept : handle_(handle) {
  HandleRegistry& handles = registry();
  std::lock_guard lock(handles.mutex);
  const auto found = handles.live.find(handle);
  if (found != handles.live.end() && found->second.holder) {
    ++found->second.leases;
    holder_ = found->second.holder.get();
  }
}

HandleLease::~HandleLease() {
  if (holder_ == nullptr) {
    return;
  }
  HandleRegistry& handles = registry();
  std::lock_guard lock(handles.mutex);
  const auto found = handles.live.find(handle_);
  // A handle being destroyed stays in the registry, without new leases, until its last lease ends.
  if (--found->second.leases == 0) {
    handles.leaseEnded.notify_all();
  }
}

QVConnectionProxy* registerHandle(std::unique_ptr<ConnectionHolder> holder) {
  HandleRegistry& handles = registry();
  std::lock_guard lock(handles.mutex);
  // Numbers, not addresses: never the same twice, and spaced like pointers to aligned memory
  // so that a host that stores them as pointers sees nothing unusual.
  auto* handle = reinterpret_cast<QVConnectionProxy*>(++handles.lastNumber << 4);
  handles.live.emplace(handle, RegisteredHandle{std::move(holder)});
  return handle;
}

bool destroyHandle(QVConnectionProxy* handle) noexcept {
  HandleRegistry& handles = registry();
  std::unique_ptr<ConnectionHolder> holder;
  {
    std::unique_lock lock(handles.mutex);
    const auto found = handles.live.find(handle);
    if (found == handles.live.end() || !found->second.holder) {
      return false;
    }
    // An empty holder slot marks the handle as ending: no lease is given on it any more.
    holder = std::move(found->second.holder);
    holder->requestEnd();
    handles.leaseEnded.wait(lock, [&] { return handles.live.at(handle).leases == 0; });
    handles.live.erase(handle);
  }
  // Outside the lock: ending the session stops module threads and closes connections.
  holder.reset();
  return true;
}

QVResult_enum recordFailure(QVConnectionProxy* handle, QVResult_enum code) noexcept {
  const HandleLease holder(handle);
  if (!holder) {
    return code;
  }
  try {
    if (code == QV_ERROR_LENGTH) {
      holder->setLastError(ApiLengthException().what());
    } else {
      holder->setLastError(
          ClientException("QVAPIInvalidArgumentException", code, "A required pointer argument is NULL.").what());
    }
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "recordFailure()");
  }
  return code;
}

void ConnectionHolder::setLastError(const std::string& text) noexcept {
  try {
    std::lock_guard lock(lastErrorMutex_);
    lastError_ = text;
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(),
                 "ConnectionHolder::setLastError()");
  }
}

void ConnectionHolder::getLastError(char* buffer, unsigned bufferSize) const {
  std::lock_guard lock(lastErrorMutex_);
  if (copyIfSpace(QV_INFO_SUCCESS, lastError_, buffer, bufferSize) == QV_ERROR_LENGTH) {
    QV_THROW(ApiLengthException());
  }
}

WqtDemodulatorVectorData& ConnectionHolder::wqtDemodVectorData(const std::string& path) {
  std::lock_guard lock(cacheMutex_);
  return wqtDemodVectorData_[path];
}

template <>
std::shared_ptr<CoreDefaultDeviceConnectivity> getInstance(ConnectionHolder& holder) {
  return holder.discoverySlot().getOrCreate();
}


}  // namespace vornak
