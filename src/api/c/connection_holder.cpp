#include "api/c/connection_holder.hpp"

#include <cstring>
#include <exception>
#include <type_traits>

#include "api/c/copy_rules.hpp"
#include "foundation/api_error.hpp"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {

static_assert(std::is_standard_layout_v<ConnectionHolder>,
              "the validity tag is read at the handle's address");

ConnectionHolder::~ConnectionHolder() {
  // Volatile, so that the store is not dropped as dead: the holder is about to end.
  *static_cast<volatile std::uint32_t*>(&magic_) = 0;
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

ConnectionHolder* toConnectionHolder(QVConnectionProxy* handle) noexcept {
  if (handle == nullptr) {
    return nullptr;
  }
  std::uint32_t tag;
  std::memcpy(&tag, handle, sizeof tag);
  return tag == ConnectionHolder::validityTag ? reinterpret_cast<ConnectionHolder*>(handle)
                                              : nullptr;
}

}  // namespace vornak
