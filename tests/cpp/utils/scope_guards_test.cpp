/*
 * Checks three small helpers for ownership and locking: a guard that runs an action when its scope
 * ends, a maker that calls init on an object already held by a shared pointer, and a mutex that
 * excludes nobody. Counters kept outside the objects show how often actions ran and how many
 * objects live.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/log_capture.hpp"
#include "utils/null_mutex.hpp"
#include "utils/scope_exit.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::utils {
namespace {

TEST(ScopeExit, runs_its_action_once_when_it_ends_and_moved_from_guards_run_nothing) {
  int runs = 0;
  {
    ScopeExit guard([&] { ++runs; });
    // Both guards end with this scope, the moved one first; a count of 1 afterwards shows that the
    // emptied guard did not run the action too.
    ScopeExit moved(std::move(guard));
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);
  { ScopeExit empty(nullptr); }
}

TEST(ScopeExit, exception_of_the_action_is_logged_at_debug_and_dropped) {
  test::LoggerReset reset;
  test::ClogCapture console;
  ASSERT_TRUE(logging::initLogs("x", "", false));
  test::RecordCapture records;
  bool after = false;
  {
    ScopeExit guard([] { throw std::runtime_error("cleanup failed"); });
  }
  // Reached only if the exception stayed inside the guard's destructor.
  after = true;
  EXPECT_TRUE(after);
  const auto captured = records.records();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].severity, logging::Severity::debug);
  EXPECT_THAT(captured[0].message, ::testing::StartsWith("ScopeExit dtor"));
  EXPECT_THAT(captured[0].message, ::testing::HasSubstr("cleanup failed"));
}

class Tracked : public std::enable_shared_from_this<Tracked>, public SharedMaker<Tracked> {
public:
  Tracked(int value, bool failInInit, int& alive) : value_(value), failInInit_(failInInit), alive_(alive) {
    ++alive_;
  }
  ~Tracked() override { --alive_; }
  void init() override {
    // weak_from_this gives an empty pointer until a shared pointer owns the object, so self_ would
    // stay expired if init ran from the constructor.
    self_ = weak_from_this();
    if (failInInit_) {
      throw std::runtime_error("init failed");
    }
  }
  int value() const { return value_; }
  bool ownedDuringInit() const { return !self_.expired(); }

private:
  int value_;
  bool failInInit_;
  int& alive_;
  std::weak_ptr<Tracked> self_;
};

TEST(SharedMaker, init_runs_once_the_object_is_owned_and_a_failing_init_frees_it) {
  int alive = 0;
  auto made = Tracked::makeShared(7, false, alive);
  EXPECT_EQ(made->value(), 7);
  EXPECT_TRUE(made->ownedDuringInit());
  EXPECT_EQ(alive, 1);
  EXPECT_THROW(Tracked::makeShared(8, true, alive), std::runtime_error);
  // The second object raised the count to 2 before its init threw; back at 1, its destructor has
  // run and the first object is untouched.
  EXPECT_EQ(alive, 1);
}

TEST(NullMutex, satisfies_the_lockable_requirements) {
  detail::NullMutex mutex;
  std::lock_guard lock(mutex);
  // Succeeds while the same thread already holds the lock, which a std::mutex would not allow.
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace vornak::utils
