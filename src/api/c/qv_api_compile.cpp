// Exports that compile sequencer programs without a server.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <boost/json.hpp>

#include "api/common/exception_barrier.hpp"
#include "api/mivo_compiler/compile_mivo.hpp"
#include "qvAPI.h"

using namespace vornak;

namespace {

// A malloc'ed copy of the bytes, so that the record's buffers are released one way only.
template <typename T>
T* copyToBuffer(const char* data, std::size_t size, std::size_t extra) {
  void* buffer = std::malloc(size + extra == 0 ? 1 : size + extra);
  if (buffer == nullptr) {
    throw std::bad_alloc();
  }
  if (size > 0) {
    std::memcpy(buffer, data, size);
  }
  if (extra > 0) {
    std::memset(static_cast<char*>(buffer) + size, 0, extra);
  }
  return static_cast<T*>(buffer);
}

void storeFailure(QVCompileResult* result, const std::string& failure) {
  std::free(result->elf);
  result->elf = nullptr;
  result->elfSize = 0;
  std::free(result->extra);
  result->extra = nullptr;
  try {
    boost::json::object error;
    error["messages"] = "Error: " + failure;
    const std::string text = boost::json::serialize(error);
    result->extra = copyToBuffer<char>(text.data(), text.size(), 1);
  } catch (...) {
    // Out of memory while reporting: the code still says what happened.
  }
}

}  // namespace

extern "C" {

QVCompileResult* qvAPIAllocateCompileResult(void) {
  return new (std::nothrow) QVCompileResult{nullptr, 0, nullptr};
}

void qvAPIDeallocateCompileResult(QVCompileResult* result) {
  if (result == nullptr) {
    return;
  }
  std::free(result->elf);
  std::free(result->extra);
  delete result;
}

QVResult_enum qvAPICompileMivo(const char* sourceCode, const char* deviceType, const char* options,
                               uint32_t awgIndex, const char* parameters,
                               QVCompileResult* result) {
  return qvAPICompileMivoCancellable(sourceCode, deviceType, options, awgIndex, parameters,
                                     result, nullptr, nullptr);
}

QVResult_enum qvAPICompileMivoCancellable(const char* sourceCode, const char* deviceType,
                                          const char* options, uint32_t awgIndex,
                                          const char* parameters, QVCompileResult* result,
                                          QVCompileCancelCallback cancel, void* context) {
  if (sourceCode == nullptr || deviceType == nullptr || result == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  std::function<bool()> asked;
  if (cancel != nullptr) {
    asked = [cancel, context] { return cancel(context) != 0; };
  }
  std::string failure;
  const int code = exceptionBarrier(
      [&] {
        const auto [image, output] =
            compileMivo(sourceCode, deviceType, options != nullptr ? options : "", awgIndex,
                        parameters != nullptr ? parameters : "{}", asked);
        auto* elf = copyToBuffer<uint8_t>(image.data(), image.size(), 0);
        char* extra = nullptr;
        try {
          extra = copyToBuffer<char>(output.data(), output.size(), 1);
        } catch (...) {
          std::free(elf);
          throw;
        }
        std::free(result->elf);
        result->elf = elf;
        result->elfSize = static_cast<uint32_t>(image.size());
        std::free(result->extra);
        result->extra = extra;
      },
      &failure);
  if (code != QV_INFO_SUCCESS) {
    storeFailure(result, failure.empty() ? std::string("Unknown error") : failure);
  }
  return static_cast<QVResult_enum>(code);
}

}  // extern "C"
