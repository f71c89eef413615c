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

// Polls the loop until `done` holds; the bound only ends a hang, far above any interval.
template <typename Done>
bool pollUntil(kj::WaitScope& waitScope, Done done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    waitScope.poll();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The first drop is written at once; a burst after it waits for the interval and is then
// written without another drop to bring it out, and what is left when the report goes is
// written then: the lines add up to every drop.
TEST(DropReport, writes_every_count_at_most_once_an_interval) {
  test::LogRecords logs;
  testing::LocalLoop loop;
  std::optional<DropReport> report(std::in_place, loop.context->timer(),
                                   logging::Severity::error, "Dropped things");
  const auto firstLine = std::chrono::steady_clock::now();
  report->add("/dev1/x", 1, " (why).");
  EXPECT_EQ(logs.countContaining("Dropped things: 1 of /dev1/x (why)."), 1u);
  // A burst found together is counted whole.
  for (int i = 0; i < 4; ++i) {
    report->count("/dev1/x");
  }
  report->add("/dev1/y", 2);
  ASSERT_TRUE(pollUntil(loop.waitScope, [&] { return logs.countContaining("Dropped things") > 1; }));
  // Load can only delay the line, never bring it before its interval: at most one a second.
  EXPECT_GE(std::chrono::steady_clock::now() - firstLine, logging::DropCounts::interval);
  EXPECT_EQ(logs.countContaining("Dropped things: 4 of /dev1/x, 2 of /dev1/y."), 1u);

  // Written at once or when the report goes, whichever load makes it: once either way.
  report->add("/dev1/z", 5);
  report.reset();
  EXPECT_EQ(logs.countContaining("Dropped things: 5 of /dev1/z."), 1u);
  EXPECT_EQ(logs.countContaining("Dropped things"), 3u);
}

}  // namespace
}  // namespace vornak::kj_asio
