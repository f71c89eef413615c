// Vector writes and transactions of a connected handle.

#include <complex>
#include <cstdint>
#include <vector>

#include "api/c/session_barrier.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "foundation/Exception.hpp"
#include "qvAPI.h"

using namespace vornak;

namespace {

// Only a code that names an element type becomes one.
QVVectorElementType_enum elementTypeOf(uint8_t code) {
  if (const auto type = elementTypeFromCode(code)) {
    return *type;
  }
  QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(code)));
}

}  // namespace

extern "C" {

QVResult_enum qvAPISetVector(QVConnectionProxy* handle, const char* path, const void* vector,
                             uint8_t elementType, uint64_t numElements) {
  if (!allGiven(path, vector)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setVector(path, vector, elementTypeOf(elementType), numElements);
  });
}

QVResult_enum qvAPIBeginTransaction(QVConnectionProxy* handle) {
  return sessionBarrier(handle, [](ApiSession& session) { session.beginTransaction(); });
}

QVResult_enum qvAPIEndTransaction(QVConnectionProxy* handle) {
  return sessionBarrier(handle, [](ApiSession& session) { session.endTransaction(); });
}

QVResult_enum qvAPITransactionalSetInt(QVConnectionProxy* handle, const char* path,
                                       int64_t value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setIntT(path, value); });
}

QVResult_enum qvAPITransactionalSetDouble(QVConnectionProxy* handle, const char* path,
                                          double value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setDoubleT(path, value); });
}

QVResult_enum qvAPITransactionalSetComplex(QVConnectionProxy* handle, const char* path,
                                           double real, double imag) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setComplexT(path, std::complex<double>(real, imag));
  });
}

QVResult_enum qvAPITransactionalSetBytes(QVConnectionProxy* handle, const char* path,
                                         const uint8_t* bytes, uint32_t length) {
  if (!allGiven(path, bytes)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setByteT(path, std::vector<std::uint8_t>(bytes, bytes + length));
  });
}

QVResult_enum qvAPITransactionalSetVector(QVConnectionProxy* handle, const char* path,
                                          const void* vector, uint8_t elementType,
                                          uint64_t numElements) {
  if (!allGiven(path, vector)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setVectorT(path, vector, elementTypeOf(elementType), numElements);
  });
}

}  // extern "C"
