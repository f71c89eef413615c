/*
 * Checks how stop checks add up: each counts as long as its ScopedStopCheck lives, and checkStop
 * throws WaitStopped when one in force says so.
 */
#include "threading/stop_check.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vornak::threading {
namespace {

TEST(StopCheck, a_check_installed_besides_the_current_one_stops_the_waits_when_either_says_so) {
  std::atomic<bool> outer{false};
  std::atomic<bool> inner{false};
  const ScopedStopCheck first([&] { return outer.load(); });
  {
    const ScopedStopCheck second(ScopedStopCheck::BesidesCurrent{}, [&] { return inner.load(); });
    EXPECT_NO_THROW(checkStop());
    outer = true;
    EXPECT_THROW(checkStop(), WaitStopped);
    // With outer lowered again, inner alone has to cause the next throw, so each check is tried by
    // itself.
    outer = false;
    inner = true;
    EXPECT_THROW(checkStop(), WaitStopped);
  }
  // The check of the scope that ended no longer counts.
  EXPECT_NO_THROW(checkStop());
}

TEST(StopCheck, a_check_besides_none_is_the_only_one) {
  std::atomic<bool> stop{false};
  const ScopedStopCheck alone(ScopedStopCheck::BesidesCurrent{}, [&] { return stop.load(); });
  // BesidesCurrent also works with nothing installed before it.
  EXPECT_TRUE(hasStopCheck());
  EXPECT_NO_THROW(checkStop());
  stop = true;
  EXPECT_THROW(checkStop(), WaitStopped);
}

}  // namespace
}  // namespace vornak::threading
