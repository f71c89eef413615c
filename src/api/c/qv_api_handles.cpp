// Making, freeing and querying connection handles; none of these needs a session.

#include <functional>
#include <new>

#include "api/c/connection_holder.hpp"
#include "api/common/exception_barrier.hpp"
#include "qvAPI.h"

using namespace vornak;

extern "C" {

QVResult_enum qvAPIInit(QVConnectionProxy** handle) {
  if (handle == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  auto* holder = new (std::nothrow) ConnectionHolder;
  if (holder == nullptr) {
    return QV_ERROR_MALLOC;
  }
  *handle = reinterpret_cast<QVConnectionProxy*>(holder);
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIDestroy(QVConnectionProxy* handle) {
  ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  delete holder;
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIGetLastError(QVConnectionProxy* handle, char* buffer,
                                unsigned int bufferSize) {
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  const ConnectionHolder* holder = toConnectionHolder(handle);
  if (holder == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  auto copy = [&] { holder->getLastError(buffer, bufferSize); };
  // By reference, so that wrapping the call cannot fail for want of memory.
  return static_cast<QVResult_enum>(exceptionBarrier(std::ref(copy), nullptr));
}

}  // extern "C"
