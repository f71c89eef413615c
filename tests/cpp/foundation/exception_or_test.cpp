/*
 * Checks ExceptionOr, which carries either a value or a captured exception, and logException,
 * which prints a captured exception to stderr when logging is off. The cases follow a failure from
 * capture through unwrap, ignoreResult and collapse.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/api_error.hpp"
#include "logging/exception_logging.hpp"
#include "utils/exception_or.hpp"

namespace vornak::utils::ts {
namespace {

TEST(ExceptionOr, unwrap_rethrows_the_very_stored_exception) {
  // The return type is spelled out because a lambda that only throws would otherwise deduce void.
  auto failed = runCatchingExceptions([]() -> int { throw ApiTimeoutException(); });
  ASSERT_TRUE(failed.hasException());
  try {
    failed.unwrap();
    FAIL();
  } catch (const ApiTimeoutException& e) {
    EXPECT_EQ(e.code(), 0x800D);
  }
  auto good = runCatchingExceptions([] { return 5; });
  EXPECT_EQ(good.unwrap(), 5);
  // ignoreResult drops the value but keeps a failure, as the next line shows.
  EXPECT_TRUE(good.ignoreResult().hasValue());
  EXPECT_TRUE(failed.ignoreResult().hasException());
}

TEST(ExceptionOr, wrap_current_exception_outside_a_handler_holds_an_exception) {
  auto wrapped = wrapCurrentException();
  try {
    wrapped.unwrap();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Attempting to capture an exception, but no exception is active.");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST(ExceptionOr, collapse_returns_the_first_failure) {
  std::vector<ExceptionOr<void>> results{ok(), wrapException(Exception("second")),
                                         wrapException(Exception("third"))};
  auto collapsed = collapse(results);
  ASSERT_TRUE(collapsed.hasException());
  // Equal exception_ptrs refer to the same exception object, so the failure is passed on and not
  // rebuilt.
  EXPECT_EQ(collapsed.exception(), results[1].exception());
  EXPECT_TRUE(collapse(std::vector<ExceptionOr<void>>{ok(), ok()}).hasValue());
  // With no results there is no failure, so an empty list counts as success.
  EXPECT_TRUE(collapse(std::vector<ExceptionOr<int>>{}).hasValue());
}

TEST(LogException, writes_context_and_info_to_stderr_when_logging_is_off) {
  testing::internal::CaptureStderr();
  logException(logging::Severity::debug, std::make_exception_ptr(Exception("gone")), "FftwPlan dtor");
  // A null exception_ptr prints nothing, not even its context, so the expected text has a single
  // line.
  logException(logging::Severity::debug, nullptr, "nothing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FftwPlan dtor: Caught exception: Exception: gone\n");
}

TEST(LogException, unknown_kinds_are_named_as_such) {
  testing::internal::CaptureStderr();
  // An int is not derived from a known exception class, so there is no message to print; the null
  // context leaves out the prefix.
  logException(logging::Severity::error, std::make_exception_ptr(17), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caught unknown exception.\n");
}

}  // namespace
}  // namespace vornak::utils::ts
