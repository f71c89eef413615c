#include "threading/exception_carrier.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"

namespace vornak::threading {
namespace {

std::exception_ptr failure(const std::string& text) {
  return utils::ts::wrapException(QVIOException(text)).exception();
}

std::string rethrownMessage(ExceptionCarrier& carrier) {
  try {
    carrier.rethrowException();
  } catch (const QVIOException& e) {
    return e.what();
  }
  return "<nothing>";
}

TEST(ExceptionCarrier, full_carrier_keeps_the_oldest_and_reports_the_dropped_count) {
  ExceptionCarrier carrier(1024);
  for (int i = 0; i < 1025; ++i) {
    carrier.handleException(failure("failure " + std::to_string(i)));
  }
  EXPECT_EQ(rethrownMessage(carrier), "failure 0 (1 further failure was dropped)");
  for (int i = 1; i < 1024; ++i) {
    ASSERT_EQ(rethrownMessage(carrier), "failure " + std::to_string(i));
  }
  EXPECT_EQ(rethrownMessage(carrier), "<nothing>");
}

TEST(ExceptionCarrier, rethrows_one_failure_per_call_oldest_first) {
  ExceptionCarrier carrier(4);
  EXPECT_NO_THROW(carrier.rethrowException());
  carrier.handleException(failure("first"));
  carrier.handleException(failure("second"));
  EXPECT_EQ(rethrownMessage(carrier), "first");
  EXPECT_EQ(rethrownMessage(carrier), "second");
  EXPECT_NO_THROW(carrier.rethrowException());
}

TEST(ExceptionCarrier, stopped_carrier_stores_nothing_until_restarted_empty) {
  ExceptionCarrier carrier(4);
  carrier.handleException(failure("kept until restart"));
  carrier.stop();
  carrier.handleException(failure("dropped"));
  carrier.restart();
  EXPECT_EQ(carrier.popException(), nullptr);
  carrier.handleException(failure("after restart"));
  EXPECT_EQ(rethrownMessage(carrier), "after restart");
}

TEST(ExceptionCarrier, carrier_without_capacity_stores_nothing) {
  ExceptionCarrier carrier(0);
  carrier.handleException(failure("lost"));
  EXPECT_EQ(carrier.popException(), nullptr);
}

TEST(ExceptionCarrier, dropped_count_also_reaches_failures_of_foreign_types) {
  ExceptionCarrier carrier(1);
  carrier.handleException(std::make_exception_ptr(std::runtime_error("plain")));
  carrier.handleException(failure("lost"));
  carrier.handleException(failure("lost too"));
  try {
    carrier.rethrowException();
    FAIL() << "nothing rethrown";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "plain (2 further failures were dropped)");
  }
}

class CountingFailureTarget : public detail::Notifiable {
public:
  ~CountingFailureTarget() override { detachNotifications(); }
  int notifications = 0;

private:
  void doGetNotifiedFrom(const Notifier&) override { ++notifications; }
  int doRegisterNotifier() override { return 1; }
};

TEST(ExceptionCarrier, notifies_once_per_stored_failure) {
  CountingFailureTarget target;
  ExceptionCarrier carrier(Notifier(target), 1);
  carrier.handleException(failure("stored"));
  carrier.handleException(failure("dropped"));
  EXPECT_EQ(target.notifications, 1);
}

}  // namespace
}  // namespace vornak::threading
