// Exports that need no handle: event records, version, result-code texts, process log, time
// stamps and MEM files.

#include <functional>
#include <new>
#include <string>

#include "api/c/copy_rules.hpp"
#include "api/c/implementation_name.hpp"
#include "api/common/exception_barrier.hpp"
#include "build_info.hpp"
#include "foundation/api_error.hpp"
#include "foundation/enum_range.hpp"
#include "logging/logger.hpp"
#include "qvAPI.h"
#include "utils/mem_file/read_mem_file.hpp"
#include "utils/version/version_triple.hpp"

using namespace vornak;

namespace {

// Made when the library is loaded, so that the export never allocates.
const std::string& releaseVersion = getKestroReleaseVersion();

// The 210 MHz clock of the instruments.
constexpr double secondsPerTick = 1.0 / 210e6;

}  // namespace

extern "C" {

QVEvent* qvAPIAllocateEventEx(void) { return new (std::nothrow) QVEvent; }

void qvAPIDeallocateEventEx(QVEvent* event) { delete event; }

QVResult_enum qvAPIGetVersion(const char** version) {
  if (version == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  *version = releaseVersion.c_str();
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIGetCommitHash(const char** commitHash) {
  if (commitHash == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  *commitHash = build::commitHash;
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIGetRevision(unsigned int* revision) {
  if (revision == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  *revision = asDecimal(getKestroVersionTriple());
  return QV_INFO_SUCCESS;
}

QVResult_enum qvAPIListImplementations(char* buffer, unsigned int bufferSize) {
  if (buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  // Stricter by one than the bounded copy: callers size this buffer with a spare byte.
  if (qvAPIName.size() + 1 >= bufferSize) {
    return QV_ERROR_LENGTH;
  }
  return copyIfSpace(QV_INFO_SUCCESS, std::string(qvAPIName), buffer, bufferSize);
}

QVResult_enum qvAPIGetError(QVResult_enum resultCode, const char** text, int* base) {
  if (text == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  // Read as the integer the caller passed: a number beyond every code is an unknown error.
  const int64_t given = enumBits(resultCode);
  *text = getApiErrorMessageOfNumber(given).c_str();
  if (base != nullptr) {
    *base = fitsEnum<QVResult_enum>(given) ? getApiErrorBase(static_cast<QVResult_enum>(given)) : QV_ERROR_GENERAL;
  }
  return QV_INFO_SUCCESS;
}

void qvAPISetDebugLevel(int severity) {
  exceptionBarrier(
      [severity] {
        logging::initLogs("qvAPI");
        logging::setLogLevel(static_cast<logging::Severity>(severity));
      },
      nullptr);
}

void qvAPIWriteDebugLog(int severity, const char* message) {
  if (message == nullptr) {
    return;
  }
  // Opening a record allocates; no failure may reach a C caller.
  exceptionBarrier(
      [severity, message] { logging::record(static_cast<logging::Severity>(severity)) << message; },
      nullptr);
}

double qvAPISecondsTimeStamp(uint64_t timestamp) {
  return static_cast<double>(timestamp) * secondsPerTick;
}

int ReadMEMFile(const char* filename, char* buffer, uint32_t bufferSize, int* bytesUsed) {
  if (filename == nullptr || buffer == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  QVResult_enum result = QV_INFO_SUCCESS;
  auto read = [&] { result = readMEMFile(filename, buffer, bufferSize, bytesUsed); };
  // By reference, so that wrapping the call cannot fail for want of memory.
  const int code = exceptionBarrier(std::ref(read), nullptr);
  return code != QV_INFO_SUCCESS ? code : result;
}

}  // extern "C"
