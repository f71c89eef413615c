#include <gtest/gtest.h>

#include <new>
#include <string>

#include "api/common/exception_barrier.hpp"
#include "foundation/api_error.hpp"
#include "logging/logger.hpp"

namespace vornak {
namespace {

struct BarrierCase {
  const char* name;
  std::function<void()> work;
  int code;
  const char* message;
};

TEST(ExceptionBarrier, turns_every_kind_of_failure_into_a_code_and_message) {
  const BarrierCase cases[] = {
      {"internal", [] { QV_THROW(QVInternalException("x")); }, 0x800F, "x"},
      {"int", [] { throw 42; }, 0x8000, "Unknown error"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 0x8002, std::bad_alloc().what()},
      {"std", [] { throw std::runtime_error("std failure"); }, 0x8000, "std failure"},
      {"client", [] { throw ClientException("QVAPIX", QV_ERROR_DEVICE_NOT_VISIBLE); }, 0x8014,
       "QVAPIX with status code: 32788. Device is not visible to the server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = "untouched";
    EXPECT_EQ(exceptionBarrier(c.work, &message), c.code);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(exceptionBarrier(c.work, nullptr), c.code);
  }
}

TEST(ExceptionBarrier, success_leaves_the_message_unchanged) {
  std::string message = "untouched";
  EXPECT_EQ(exceptionBarrier([] {}, &message), 0);
  EXPECT_EQ(message, "untouched");
}

TEST(ExceptionBarrier, logs_our_exceptions_but_not_client_exceptions) {
  logging::initLogs("barrierTest", "", false);
  testing::internal::CaptureStderr();
  exceptionBarrier([] { throw ApiTimeoutException(); }, nullptr);
  std::string clientLog = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  exceptionBarrier([] { QV_THROW(QVInternalException("x")); }, nullptr);
  std::string internalLog = testing::internal::GetCapturedStderr();
  logging::closeLogs();

  EXPECT_EQ(clientLog.find("Caught"), std::string::npos);
  EXPECT_NE(internalLog.find("Caught QVException:\n"), std::string::npos);
}

}  // namespace
}  // namespace vornak
