// Node listings, device operations and single node values of a connected handle.

#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "api/c/copy_rules.hpp"
#include "api/c/session_barrier.hpp"
#include "api/c/wide_text.hpp"
#include "qvAPI.h"
#include "utils/text/text_utils.hpp"

using namespace vornak;

namespace {

// A narrow value text up to its NUL, at most maxValueTextLength bytes.
std::string boundedText(const char* text) { return std::string(text, asciizLenSafe(text)); }

std::vector<std::uint8_t> byteVector(const unsigned char* bytes, unsigned length) {
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

extern "C" {

QVResult_enum qvAPIListNodes(QVConnectionProxy* handle, const char* path, char* buffer,
                             unsigned int bufferSize, uint32_t flags) {
  if (!allGiven(path, buffer)) {
    return refuseArguments(handle);
  }
  std::string listing;
  const QVResult_enum code = sessionBarrier(handle, [&](ApiSession& session) {
    listing = boost::algorithm::join(session.listNodes(path, flags), "\n");
  });
  return copyToCaller(handle, code, listing, buffer, bufferSize);
}

QVResult_enum qvAPIListNodesJSON(QVConnectionProxy* handle, const char* path, char* buffer,
                                 unsigned int bufferSize, uint32_t flags) {
  if (!allGiven(path, buffer)) {
    return refuseArguments(handle);
  }
  std::string json;
  const QVResult_enum code = sessionBarrier(handle, [&](ApiSession& session) {
    json = session.listNodesJson(path, flags).str();
  });
  return copyToCaller(handle, code, json, buffer, bufferSize);
}

QVResult_enum qvAPIUpdateDevices(QVConnectionProxy* handle) {
  return sessionBarrier(handle, [](ApiSession& session) { session.update(); });
}

QVResult_enum qvAPIConnectDevice(QVConnectionProxy* handle, const char* serial,
                                 const char* deviceInterface, const char* parameters) {
  if (!allGiven(serial, deviceInterface)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.connectDevice(serial, deviceInterface, toCheckedString(parameters));
  });
}

QVResult_enum qvAPIDisconnectDevice(QVConnectionProxy* handle, const char* serial) {
  return sessionBarrier(
      handle, [serial](ApiSession& session) { session.disconnectDevice(toCheckedString(serial)); });
}

QVResult_enum qvAPISync(QVConnectionProxy* handle) {
  return sessionBarrier(handle, [](ApiSession& session) { session.sync(); });
}

QVResult_enum qvAPIEchoDevice(QVConnectionProxy* handle, const char* serial) {
  if (serial == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [serial](ApiSession& session) { session.echoDevice(serial); });
}

// ---- Reads: out-parameters are written only once the session has answered -----------------

QVResult_enum qvAPIGetValueD(QVConnectionProxy* handle, const char* path, double* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { *value = session.getDouble(path); });
}

QVResult_enum qvAPIGetValueI(QVConnectionProxy* handle, const char* path, int64_t* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { *value = session.getInt(path); });
}

QVResult_enum qvAPIGetComplexData(QVConnectionProxy* handle, const char* path, double* real,
                                  double* imag) {
  if (!allGiven(path, real, imag)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    const std::complex<double> value = session.getComplex(path);
    *real = value.real();
    *imag = value.imag();
  });
}

QVResult_enum qvAPIGetDemodSample(QVConnectionProxy* handle, const char* path,
                                  QVDemodSample* sample) {
  if (!allGiven(path, sample)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    const CoreDemodSample s = session.getSample(path);
    *sample = QVDemodSample{s.timestamp, s.x,   s.y,      s.frequency, s.phase,
                            s.dio,       s.trigger, s.auxin0, s.auxin1};
  });
}

QVResult_enum qvAPIGetDIOSample(QVConnectionProxy* handle, const char* path,
                                QVDIOSample* sample) {
  if (!allGiven(path, sample)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    const CoreDioSample s = session.getDioSample(path);
    *sample = QVDIOSample{s.timestamp, s.dio, 0};
  });
}

QVResult_enum qvAPIGetAuxInSample(QVConnectionProxy* handle, const char* path,
                                  QVAuxInSample* sample) {
  if (!allGiven(path, sample)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    const CoreAuxInSample s = session.getAuxInSample(path);
    *sample = QVAuxInSample{s.timestamp, s.ch0, s.ch1};
  });
}

QVResult_enum qvAPIGetValueB(QVConnectionProxy* handle, const char* path, unsigned char* buffer,
                             unsigned int* length, unsigned int bufferSize) {
  if (!allGiven(path, buffer, length)) {
    return refuseArguments(handle);
  }
  std::vector<std::uint8_t> bytes;
  const QVResult_enum code =
      sessionBarrier(handle, [&](ApiSession& session) { bytes = session.getByte(path); });
  if (code != QV_INFO_SUCCESS) {
    return code;
  }
  *length = static_cast<unsigned>(bytes.size());
  if (bufferSize < bytes.size()) {
    return recordFailure(handle, QV_ERROR_LENGTH);
  }
  if (!bytes.empty()) {
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIGetValueString(QVConnectionProxy* handle, const char* path, char* buffer,
                                  unsigned int* length, unsigned int bufferSize) {
  if (!allGiven(path, buffer, length)) {
    return refuseArguments(handle);
  }
  std::string text;
  const QVResult_enum code =
      sessionBarrier(handle, [&](ApiSession& session) { text = session.getString(path); });
  return copyToCaller(handle, code, text, buffer, bufferSize, *length);
}

QVResult_enum qvAPIGetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                         wchar_t* buffer, unsigned int* length,
                                         unsigned int bufferSize) {
  if (!allGiven(path, buffer, length)) {
    return refuseArguments(handle);
  }
  std::wstring text;
  const QVResult_enum code =
      sessionBarrier(handle, [&](ApiSession& session) { text = toWide(session.getString(path)); });
  return copyToCaller(handle, code, text, buffer, bufferSize, *length);
}

// ---- Sets that return when the server has acknowledged -------------------------------------

QVResult_enum qvAPISetValueD(QVConnectionProxy* handle, const char* path, double value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setDouble(path, value); });
}

QVResult_enum qvAPISetValueI(QVConnectionProxy* handle, const char* path, int64_t value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setInt(path, value); });
}

QVResult_enum qvAPISetComplexData(QVConnectionProxy* handle, const char* path, double real,
                                  double imag) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setComplex(path, std::complex<double>(real, imag));
  });
}

QVResult_enum qvAPISetValueB(QVConnectionProxy* handle, const char* path,
                             const unsigned char* bytes, unsigned int length) {
  if (!allGiven(path, bytes)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.setByte(path, byteVector(bytes, length)); });
}

QVResult_enum qvAPISetValueString(QVConnectionProxy* handle, const char* path, const char* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { session.setString(path, boundedText(text)); });
}

QVResult_enum qvAPISetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                         const wchar_t* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.setString(path, toBoundedUtf8(text)); });
}

// ---- Synchronous sets: they wait for the device ---------------------------------------------

QVResult_enum qvAPISyncSetValueD(QVConnectionProxy* handle, const char* path, double* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { *value = session.syncSetDouble(path, *value); });
}

QVResult_enum qvAPISyncSetValueI(QVConnectionProxy* handle, const char* path, int64_t* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { *value = session.syncSetInt(path, *value); });
}

QVResult_enum qvAPISyncSetValueB(QVConnectionProxy* handle, const char* path,
                                 unsigned char* bytes, unsigned int* length,
                                 unsigned int bufferSize) {
  if (!allGiven(path, bytes, length)) {
    return refuseArguments(handle);
  }
  const QVResult_enum code = sessionBarrier(
      handle, [&](ApiSession& session) { session.syncSetByte(path, byteVector(bytes, *length)); });
  // The server reports no applied bytes, so the caller's buffer and length already hold the
  // echo; only a buffer too small for it is reported, although the value has been set.
  if (code == QV_INFO_SUCCESS && bufferSize < *length) {
    return recordFailure(handle, QV_ERROR_LENGTH);
  }
  return code;
}

QVResult_enum qvAPISyncSetValueString(QVConnectionProxy* handle, const char* path,
                                      const char* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.syncSetString(path, boundedText(text)); });
}

QVResult_enum qvAPISyncSetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                             const wchar_t* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.syncSetString(path, toBoundedUtf8(text)); });
}

// ---- Asynchronous sets: no reply is awaited ---------------------------------------------------

QVResult_enum qvAPIAsyncSetDoubleData(QVConnectionProxy* handle, const char* path, double value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { session.asyncSetDouble(path, value); });
}

QVResult_enum qvAPIAsyncSetIntegerData(QVConnectionProxy* handle, const char* path,
                                       int64_t value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.asyncSetInt(path, value); });
}

QVResult_enum qvAPIAsyncSetByteArray(QVConnectionProxy* handle, const char* path,
                                     const unsigned char* bytes, unsigned int length) {
  if (!allGiven(path, bytes)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.asyncSetByte(path, byteVector(bytes, length));
  });
}

QVResult_enum qvAPIAsyncSetString(QVConnectionProxy* handle, const char* path, const char* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.asyncSetString(path, boundedText(text)); });
}

QVResult_enum qvAPIAsyncSetStringUnicode(QVConnectionProxy* handle, const char* path,
                                         const wchar_t* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(
      handle, [&](ApiSession& session) { session.asyncSetString(path, toBoundedUtf8(text)); });
}

}  // extern "C"
