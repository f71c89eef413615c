#pragma once

#include <cstdint>
#include <string>

#include "foundation/Exception.hpp"

namespace vornak {

// The table text of a result code; "Unknown error code" for a code without a row. The
// strings live for the whole process.
const std::string& getApiErrorMessage(QVResult_enum code);
// The same for a number that may be no result code at all.
const std::string& getApiErrorMessageOfNumber(int64_t code);
// 0 for success, 0x4000 for warnings (0x4000 to 0x4005), 0x8000 for everything else.
QVResult_enum getApiErrorBase(QVResult_enum code);
// An instrument's negative acknowledgement (16 bits) as a result code.
QVResult_enum toQvResult(uint16_t nack);
// A result code a server sent; a number that is no result code becomes "Command failed on the
// server".
QVResult_enum serverResult(uint64_t code);

// Base of the exceptions an API call fails with. The message always names the class, the
// numeric code and the table text of the code.
class ClientException : public QVAPIException {
public:
  ClientException(const std::string& name, QVResult_enum code);
  ClientException(const std::string& name, QVResult_enum code, const std::string& extended);
};

class ApiNotFoundException : public ClientException {
public:
  ApiNotFoundException();
  explicit ApiNotFoundException(const std::string& path);
};

class ApiInvalidKeywordException : public ClientException {
public:
  explicit ApiInvalidKeywordException(const std::string& keyword);
};

class ApiTypeMismatchException : public ClientException {
public:
  explicit ApiTypeMismatchException(const std::string& path);
};

class ApiTimeoutException : public ClientException {
public:
  ApiTimeoutException();
};

class ApiInternalException : public ClientException {
public:
  ApiInternalException();
  explicit ApiInternalException(const std::string& message);
};

class ApiLengthException : public ClientException {
public:
  ApiLengthException();
  explicit ApiLengthException(const std::string& message);
};

class ApiServerException : public ClientException {
public:
  explicit ApiServerException(QVResult_enum code);
  ApiServerException(QVResult_enum code, const std::string& message);
};

class ApiNullPointerException : public ClientException {
public:
  ApiNullPointerException();
};

class ApiConnectionException : public ClientException {
public:
  ApiConnectionException();
  explicit ApiConnectionException(const std::string& message);
};

class ApiLevelException : public ClientException {
public:
  ApiLevelException();
};

class ApiCommandException : public ClientException {
public:
  ApiCommandException();
};

class ApiSampleLossException : public ClientException {
public:
  explicit ApiSampleLossException(const std::string& message);
};

}  // namespace vornak
