// Subscriptions and polling of a connected handle.

#include <chrono>
#include <cstdint>

#include "api/c/session_barrier.hpp"
#include "qvAPI.h"

using namespace vornak;

extern "C" {

QVResult_enum qvAPISubscribe(QVConnectionProxy* handle, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [path](ApiSession& session) { session.subscribe(path); });
}

QVResult_enum qvAPIUnSubscribe(QVConnectionProxy* handle, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [path](ApiSession& session) { session.unsubscribe(path); });
}

QVResult_enum qvAPIGetValueAsPollData(QVConnectionProxy* handle, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [path](ApiSession& session) { session.getAsEvent(path); });
}

QVResult_enum qvAPIPollDataEx(QVConnectionProxy* handle, QVEvent* event,
                              uint32_t timeoutMilliseconds) {
  if (event == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [event, timeoutMilliseconds](ApiSession& session) {
    session.pollData(*event, std::chrono::milliseconds(timeoutMilliseconds));
  });
}

QVResult_enum qvAPIAsyncSubscribe(QVConnectionProxy* handle, const char* path, uint32_t tag) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [path, tag](ApiSession& session) { session.asyncSubscribe(path, tag); });
}

QVResult_enum qvAPIAsyncUnSubscribe(QVConnectionProxy* handle, const char* path, uint32_t tag) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [path, tag](ApiSession& session) { session.asyncUnsubscribe(path, tag); });
}

QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnectionProxy* handle, const char* path,
                                           uint32_t tag) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [path, tag](ApiSession& session) { session.asyncGetAsEvent(path, tag); });
}

}  // extern "C"
