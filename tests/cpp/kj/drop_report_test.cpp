#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "kj/kj_test_support.hpp"
#include "support/log_records.hpp"
#include "utils/kj/drop_report.hpp"

namespace vornak::kj_asio {
namespace {

using namespace std::chrono_literals;

void spin(kj::WaitScope& waitScope, std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    waitScope.poll();
    std::this_thread::sleep_for(1ms);
  }
}

// The first drop is written at once; a burst after it waits for the interval and is then
// written without another drop to bring it out, and what is left when the report goes is
// written then: the lines add up to every drop.
TEST(DropReport, writes_every_count_at_most_once_an_interval) {
  test::LogRecords logs;
  testing::LocalLoop loop;
  std::optional<DropReport> report(std::in_place, loop.context->timer(),
                                   logging::Severity::error, "Dropped things");
  report->add("/dev1/x", 1, " (why).");
  EXPECT_EQ(logs.countContaining("Dropped things: 1 of /dev1/x (why)."), 1u);
  // A burst found together is counted whole.
  for (int i = 0; i < 4; ++i) {
    report->count("/dev1/x");
  }
  report->add("/dev1/y", 2);
  spin(loop.waitScope, 500ms);
  EXPECT_EQ(logs.countContaining("Dropped things"), 1u);
  spin(loop.waitScope, 700ms);
  EXPECT_EQ(logs.countContaining("Dropped things: 4 of /dev1/x, 2 of /dev1/y."), 1u);

  report->add("/dev1/z", 5);
  EXPECT_EQ(logs.countContaining("Dropped things"), 2u);
  report.reset();
  EXPECT_EQ(logs.countContaining("Dropped things: 5 of /dev1/z."), 1u);
  EXPECT_EQ(logs.countContaining("Dropped things"), 3u);
}

}  // namespace
}  // namespace vornak::kj_asio
