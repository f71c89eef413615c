#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include "qvResult.h"

namespace vornak {

// Base of every failure of the library. The result code travels with the exception so that
// the C interface can return it and the Python binding can choose the error class.
class Exception : public std::exception, public boost::exception {
public:
  Exception() : Exception("QVException") {}
  explicit Exception(std::string message) : Exception(std::move(message), QV_ERROR_GENERAL) {}
  Exception(std::string message, QVResult_enum code) : message_(std::move(message)), code_(code) {}
  explicit Exception(QVResult_enum code)
      : Exception("QVException with status code: " + std::to_string(static_cast<int>(code)),
                  code) {}

  const char* what() const noexcept override { return message_.c_str(); }
  QVResult_enum code() const noexcept { return code_; }
  void append(const std::string& text) { message_ += text; }

  // "Exception: <message>", plus "\nSource: <file inside the source tree>:<line>" when the
  // exception was thrown with a location. Follows nested-exception records to the root cause.
  std::string info() const;

private:
  std::string message_;
  QVResult_enum code_;
};

// Throws `exception` with the caller's source location attached; handlers catch it as its
// own class.
#define QV_THROW(...) ::boost::throw_exception(__VA_ARGS__, BOOST_CURRENT_LOCATION)

class QVAPIException : public Exception {
public:
  QVAPIException() : Exception("QVAPIException") {}
  explicit QVAPIException(std::string text) : Exception(std::move(text)) {}
  QVAPIException(std::string text, QVResult_enum code) : Exception(std::move(text), code) {}
};

class QVIOException : public Exception {
public:
  QVIOException() : Exception("QVIOException") {}
  explicit QVIOException(std::string text) : Exception(std::move(text)) {}
  explicit QVIOException(unsigned long status) : Exception(statusMessage(status)) {}
  QVIOException(std::string text, QVResult_enum code) : Exception(std::move(text), code) {}

protected:
  static std::string statusMessage(unsigned long status) {
    return "QVIOException with status code: " + std::to_string(status);
  }
};

// Classes that differ from their base only in the default message and the code.
#define VORNAK_SIMPLE_EXCEPTION(Name, Code)                                      \
  class Name : public Exception {                                               \
  public:                                                                       \
    Name() : Exception(#Name, Code) {}                                          \
    explicit Name(std::string text) : Exception(std::move(text), Code) {}       \
  }

VORNAK_SIMPLE_EXCEPTION(QVDeviceException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVSocketException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVOverflowException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVUnderrunException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVTimeoutException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVNotFoundException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVTypeMismatchException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVOutOfRangeException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVInterruptException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVInternalException, QV_ERROR_SERVER_INTERNAL);
VORNAK_SIMPLE_EXCEPTION(QVDeviceNotVisibleException, QV_ERROR_DEVICE_NOT_VISIBLE);
VORNAK_SIMPLE_EXCEPTION(QVDeviceNotFoundException, QV_ERROR_DEVICE_NOT_FOUND);
VORNAK_SIMPLE_EXCEPTION(QVDeviceInUseException, QV_ERROR_DEVICE_IN_USE);
VORNAK_SIMPLE_EXCEPTION(QVDeviceInterfaceException, QV_ERROR_DEVICE_INTERFACE);
VORNAK_SIMPLE_EXCEPTION(QVDeviceConnectionTimeoutException, QV_ERROR_DEVICE_CONNECTION_TIMEOUT);
VORNAK_SIMPLE_EXCEPTION(QVDeviceDifferentInterfaceException, QV_ERROR_DEVICE_DIFFERENT_INTERFACE);
VORNAK_SIMPLE_EXCEPTION(QVDeviceFWException, QV_ERROR_DEVICE_NEEDS_FW_UPGRADE);
VORNAK_SIMPLE_EXCEPTION(QVAWGCompilerException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVAWGOptimizerException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVVersionException, QV_ERROR_GENERAL);
VORNAK_SIMPLE_EXCEPTION(QVIllegalPathException, QV_ERROR_GENERAL);

#undef VORNAK_SIMPLE_EXCEPTION

// These carry a code but have no default message.
class QVReadOnlyException : public Exception {
public:
  explicit QVReadOnlyException(std::string text) : Exception(std::move(text), QV_ERROR_READONLY) {}
};

class QVWriteOnlyException : public Exception {
public:
  explicit QVWriteOnlyException(std::string text)
      : Exception(std::move(text), QV_ERROR_WRITEONLY) {}
};

class QVInvalidKeywordException : public Exception {
public:
  explicit QVInvalidKeywordException(std::string text)
      : Exception(std::move(text), QV_WARNING_INVALID_KEYWORD) {}
};

// Input/output failures. A status code given alone always yields the general error code.
#define VORNAK_IO_EXCEPTION(Name, Code)                                             \
  class Name : public QVIOException {                                              \
  public:                                                                          \
    Name() : QVIOException(#Name, Code) {}                                         \
    explicit Name(const std::string& text) : QVIOException(text, Code) {}          \
    explicit Name(unsigned long status) : QVIOException(status) {}                 \
    Name(const std::string& text, QVResult_enum code) : QVIOException(text, code) {} \
  }

VORNAK_IO_EXCEPTION(QVIOInternalException, QV_ERROR_GENERAL);
VORNAK_IO_EXCEPTION(QVIOTimeoutException, QV_ERROR_TIMEOUT);
VORNAK_IO_EXCEPTION(QVIOSizeException, QV_ERROR_GENERAL);
VORNAK_IO_EXCEPTION(QVIOProgramFailedException, QV_ERROR_GENERAL);
VORNAK_IO_EXCEPTION(QVIOFileException, QV_ERROR_GENERAL);
// A connection that ended is a lost connection from whichever front door it is seen.
VORNAK_IO_EXCEPTION(QVIOConnectionResetException, QV_ERROR_CONNECTION);

#undef VORNAK_IO_EXCEPTION

class QVBitstreamException : public QVIOException {
public:
  QVBitstreamException() : QVIOException("QVBitstreamException", QV_ERROR_GENERAL) {}
  explicit QVBitstreamException(const std::string& text)
      : QVIOException("Illegal bitstream. " + text, QV_ERROR_GENERAL) {}
  explicit QVBitstreamException(unsigned long status) : QVIOException(status) {}
};

class QVDeviceConnectionRefusedException : public QVDeviceException {
public:
  QVDeviceConnectionRefusedException() : QVDeviceException("QVDeviceConnectionRefusedException") {}
  explicit QVDeviceConnectionRefusedException(const std::string& text) : QVDeviceException(text) {}
};

}  // namespace vornak
