// Connecting, disconnecting and querying the connection of a handle.

#include <cstdint>
#include <string>

#include "api/c/connection_holder.hpp"
#include "api/c/implementation_name.hpp"
#include "api/c/session_barrier.hpp"
#include "foundation/enum_range.hpp"
#include "qvAPI.h"
#include "utils/filesystem/files.hpp"
#include "utils/text/text_utils.hpp"

using namespace vornak;

namespace {

void apiConnect(ApiSession& session, const char* host, uint16_t port, QVAPIVersion_enum level) {
  utils::filesystem::initBoostFilesystemForUnicode();
  // The first front end to connect in a process chooses the module names for all sessions.
  ApiSession::setApiType(ApiType{0});
  // Builds a fresh session state, so connecting a connected handle replaces its connection.
  session.init(toCheckedString(host), port, level, "");
  session.connect();
}

QVResult_enum connectHandle(QVConnectionProxy* handle, const char* host, uint16_t port, int64_t level) {
  bool failedToConnect = false;
  const QVResult_enum code = apiExceptionBarrier<ApiSession>(handle, [&](ApiSession& session) {
    const auto checked = toEnum<QVAPIVersion_enum>(level, "API level");
    try {
      apiConnect(session, host, port, checked);
    } catch (...) {
      failedToConnect = session.lastConnectFailed();
      throw;
    }
  });
  // The failure text stays as the last error. A session whose connect failed stays, so that each
  // later call says so in the words of every front door; one refused before it tried (an API
  // level that is none) is dropped, and the next call starts from a fresh session.
  if (code != QV_INFO_SUCCESS && !failedToConnect) {
    if (const HandleLease holder{handle}) {
      holder->closeSession();
    }
  }
  return code;
}

}  // namespace

extern "C" {

QVResult_enum qvAPIConnect(QVConnectionProxy* handle, const char* host, uint16_t port) {
  if (host == nullptr) {
    return refuseArguments(handle);
  }
  return connectHandle(handle, host, port, QV_API_LEVEL1);
}

QVResult_enum qvAPIConnectEx(QVConnectionProxy* handle, const char* host, uint16_t port,
                             QVAPIVersion_enum level, const char* implementation) {
  if (host == nullptr) {
    return refuseArguments(handle);
  }
  if (implementation != nullptr && implementation != qvAPIName) {
    return QV_ERROR_CONNECTION;
  }
  // Read as the integer the caller passed: it may be no API level at all.
  return connectHandle(handle, host, port, enumBits(level));
}

QVResult_enum qvAPIDisconnect(QVConnectionProxy* handle) {
  return sessionBarrier(handle, [](ApiSession& session) { session.disconnect(); });
}

QVResult_enum qvAPIGetConnectionAPILevel(QVConnectionProxy* handle, QVAPIVersion_enum* level) {
  if (level == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [level](ApiSession& session) { *level = session.connectionApiLevel(); });
}

}  // extern "C"
