// Making, freeing and querying connection handles; none of these needs a session.

#include <functional>
#include <memory>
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
  try {
    *handle = registerHandle(std::make_unique<ConnectionHolder>());
  } catch (const std::bad_alloc&) {
    return QV_ERROR_MALLOC;
  }
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIDestroy(QVConnectionProxy* handle) {
  return destroyHandle(handle) ? QV_INFO_SUCCESS : QV_ERROR_INVALID_ARGUMENT;
}

QVResult_enum qvAPIGetLastError(QVConnectionProxy* handle, char* buffer,
                                unsigned int bufferSize) {
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  const HandleLease holder(handle);
  if (!holder) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  auto copy = [&] { holder->getLastError(buffer, bufferSize); };
  // By reference, so that wrapping the call cannot fail for want of memory.
  return static_cast<QVResult_enum>(exceptionBarrier(std::ref(copy), nullptr));
}

}  // extern "C"
