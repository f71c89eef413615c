/*
 * Runs worker threads through their whole life: start, a pre hook, a run function called over and
 * over until a stop or a failure, a post hook, the join and destruction. Failures go to a
 * RecordingHandler, while the end of a stoppable wait does not count as one. Parents start and
 * stop their children with themselves, and a thread that does not end within its join time-out is
 * reported by exception. Latches order the test thread against the worker, and hooks capture
 * locals by reference, so a test must see its thread finish with them before it returns. The last
 * tests cover thread priorities and notifiers.
 */
#include "threading/runnable.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/Exception.hpp"
#include "support/eventually.hpp"
#include "test_support.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/notifier.hpp"
#include "threading/stop_check.hpp"

namespace vornak::threading {
namespace {

using testing::FunctionRunnable;
using testing::Latch;
using testing::RecordingHandler;
using namespace std::chrono_literals;

TEST(Runnable, failing_run_stops_and_hands_an_io_failure_over_as_a_device_failure) {
  RecordingHandler handler;
  auto runnable = std::make_shared<FunctionRunnable>(
      "failing", handler, [](FunctionRunnable&) { QV_THROW(QVIOException("boom")); });
  runnable->start();

  // Asserted, since front() below needs at least one recorded error.
  ASSERT_TRUE(handler.waitForCount(1));
  const auto error = handler.errors().front();
  EXPECT_EQ(testing::messageOf<QVDeviceException>(error), "boom");
  try {
    std::rethrow_exception(error);
  } catch (const QVDeviceException& e) {
    EXPECT_NE(e.info().find("boom"), std::string::npos);
  }
  // Both flags are read without waiting once the handler has been called, so the loop has to set
  // them before it calls the handler.
  EXPECT_TRUE(runnable->hasThrown());
  EXPECT_TRUE(runnable->isStopRequested());
  // A failed thread has ended its loop but still has to be joined, which stop() does.
  runnable->stop();
  EXPECT_FALSE(runnable->isRunning());
}

TEST(Runnable, a_lost_connection_is_handed_over_as_it_is) {
  RecordingHandler handler;
  auto runnable = std::make_shared<FunctionRunnable>("losing", handler, [](FunctionRunnable&) {
    QV_THROW(QVIOConnectionResetException("During a Read, the connection to the device was closed."));
  });
  runnable->start();

  ASSERT_TRUE(handler.waitForCount(1));
  try {
    // Had the loss been turned into a device failure, as a plain I/O failure is, it would land in
    // the catch-all below.
    std::rethrow_exception(handler.errors().front());
  } catch (const QVIOConnectionResetException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
  } catch (...) {
    ADD_FAILURE() << "the loss changed its class";
  }
  runnable->stop();
}

TEST(Runnable, failures_other_than_io_reach_the_handler_unchanged) {
  RecordingHandler handler;
  auto runnable = std::make_shared<FunctionRunnable>(
      "failing", handler, [](FunctionRunnable&) { throw QVTimeoutException("late"); });
  runnable->start();
  ASSERT_TRUE(handler.waitForCount(1));
  EXPECT_EQ(testing::messageOf<QVTimeoutException>(handler.errors().front()), "late");
  runnable->stop();
}

// A child whose `run` does not return until `release` opens; it opens `running` first.
std::shared_ptr<FunctionRunnable> makeStuckChild(RecordingHandler& handler, std::shared_ptr<Latch> release,
                                                 std::shared_ptr<Latch> running) {
  // The latches are captured by value as shared pointers, because the thread may be abandoned and
  // go on using them after the test has dropped its own. The 100ms at the end is the join
  // time-out, kept short because the stop is meant to run into it.
  return std::make_shared<FunctionRunnable>(
      "stuck_child", handler,
      [release, running](FunctionRunnable&) {
        running->open();
        release->waitOpen();
      },
      100ms);
}

TEST(Runnable, stop_with_a_stuck_child_stops_the_others_and_reports_one_join_timeout) {
  RecordingHandler handler;
  auto release = std::make_shared<Latch>();
  auto stuckRunning = std::make_shared<Latch>();
  auto stuckGone = std::make_shared<Latch>();
  auto parent = std::make_shared<FunctionRunnable>("parent", handler, testing::idle, 100ms);
  auto healthy = std::make_shared<FunctionRunnable>("healthy", handler, testing::idle, 100ms);
  auto stuck = makeStuckChild(handler, release, stuckRunning);
  stuck->onDestroy = [stuckGone] { stuckGone->open(); };
  parent->addChild(healthy);
  parent->addChild(stuck);
  parent->start();
  ASSERT_TRUE(healthy->isRunning());
  // The child has to be inside its run function before the stop; otherwise the stop could end it
  // before it ever got stuck.
  ASSERT_TRUE(stuckRunning->waitOpen());

  int thrown = 0;
  try {
    parent->stop();
  } catch (const JoinTimeoutException& e) {
    ++thrown;
    const std::string text = e.what();
    // The thread id differs from run to run, so the text is matched only up to its 0x.
    EXPECT_NE(text.find("Joining loop thread timed out for runner stuck_child with thread id 0x"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("healthy"), std::string::npos) << text;
  }
  EXPECT_EQ(thrown, 1);
  // The time-out is thrown only after the rest is done: the parent and the healthy child have
  // ended, and even the stuck child has left the list.
  EXPECT_FALSE(parent->isRunning());
  EXPECT_FALSE(healthy->isRunning());
  EXPECT_EQ(parent->numChildren(), 0u);

  // The abandoned thread ends later, after every owner is gone; the sanitizers watch it.
  parent.reset();
  healthy.reset();
  stuck.reset();
  // Opened only after the test has dropped its references, so that what the abandoned thread still
  // uses must be kept alive by the thread itself.
  release->open();
  ASSERT_TRUE(stuckGone->waitOpen());
  std::this_thread::sleep_for(50ms);  // lets the detached thread finish its last steps
}

TEST(Runnable, loop_that_holds_the_last_reference_ends_and_destroys_it_on_its_own_thread) {
  RecordingHandler handler;
  Latch running;
  Latch posted;
  Latch destroyed;
  std::thread::id destroyedOn;
  auto runnable = std::make_shared<FunctionRunnable>("orphan", handler, [&](FunctionRunnable&) {
    running.open();
    std::this_thread::sleep_for(1ms);
  });
  runnable->postHook = [&](FunctionRunnable&) { posted.open(); };
  runnable->onDestroy = [&] {
    // A plain variable is enough: it is written before the latch opens and read after the wait for
    // that latch.
    destroyedOn = std::this_thread::get_id();
    destroyed.open();
  };
  runnable->start();
  ASSERT_TRUE(running.waitOpen());
  runnable.reset();  // must not block

  // Nobody calls stop() here. The loop ends because the last outside reference is gone, and it
  // still runs the post hook before the object is destroyed.
  ASSERT_TRUE(posted.waitOpen());
  ASSERT_TRUE(destroyed.waitOpen());
  EXPECT_NE(destroyedOn, std::this_thread::get_id());
  std::this_thread::sleep_for(20ms);  // the loop thread returns after the destructor
}

// Far longer than any join time-out below: only a wait that the stop ends lets the join succeed.
constexpr auto endlessWait = std::chrono::hours(1);

TEST(Runnable, a_stop_ends_the_waits_of_pre_and_run_and_of_the_children_without_a_failure) {
  enum class WaitsIn { pre, run, child };
  for (const WaitsIn where : {WaitsIn::pre, WaitsIn::run, WaitsIn::child}) {
    SCOPED_TRACE(static_cast<int>(where));
    RecordingHandler handler;
    Latch waiting;
    Latch posted;
    // One function serves all three cases. It announces itself and then waits for an hour, so a
    // join within 2000ms shows that the stop cut the wait short.
    const std::function<void(FunctionRunnable&)> wait = [&](FunctionRunnable&) {
      waiting.open();
      sleepStoppable(endlessWait);
    };
    auto owner = std::make_shared<FunctionRunnable>("owner", handler, where == WaitsIn::run ? wait : std::function<void(FunctionRunnable&)>(testing::idle),
                                                    2000ms);
    // Names the runnable that does the waiting: the owner itself for pre and run, replaced by the
    // child in the third case.
    auto waiter = owner;
    if (where == WaitsIn::pre) {
      owner->preHook = wait;
    } else if (where == WaitsIn::child) {
      waiter = std::make_shared<FunctionRunnable>("child", handler, wait, 2000ms);
      owner->addChild(waiter);
    }
    waiter->postHook = [&](FunctionRunnable&) { posted.open(); };
    // Has to return while the pre hook is still waiting, or the stop below would never be reached.
    owner->start();
    ASSERT_TRUE(waiting.waitOpen());

    EXPECT_NO_THROW(owner->stop());
    // Only looked at, not waited for: the stop has joined the thread, so the post hook must
    // already have run, even after a pre hook that was cut short.
    EXPECT_TRUE(posted.isOpen());
    EXPECT_FALSE(waiter->isRunning());
    EXPECT_FALSE(waiter->hasThrown());
    EXPECT_TRUE(handler.errors().empty());
  }
}

// Ends its own waits while `ending` is set, as an owner that ends it asks.
class EndingRunnable final : public testing::FunctionRunnable {
public:
  using FunctionRunnable::FunctionRunnable;
  bool endsOwnWaits() const override { return ending; }
  // Atomic because the test thread sets it while the worker is running.
  std::atomic<bool> ending{false};
};

TEST(Runnable, a_runnable_that_ends_its_own_waits_cuts_its_pass_short_and_goes_on_to_the_next) {
  RecordingHandler handler;
  std::atomic<int> passes{0};
  std::atomic<int> cut{0};
  Latch waiting;
  auto runnable = std::make_shared<EndingRunnable>("ending", handler, [&](FunctionRunnable&) {
    ++passes;
    waiting.open();
    try {
      sleepStoppable(endlessWait);
    } catch (const WaitStopped&) {
      ++cut;
      // Rethrown so that it reaches the loop, which takes it as the end of this pass and not as a
      // failure.
      throw;
    }
  });
  runnable->start();
  ASSERT_TRUE(waiting.waitOpen());
  runnable->ending = true;
  // Passes are counted before their wait and cuts after it. At the third cut passes may be just 3;
  // a fourth pass shows that the loop went on after being cut.
  ASSERT_TRUE(test::eventually([&] { return cut >= 3 && passes > 3; }));
  EXPECT_TRUE(runnable->isRunning());
  EXPECT_FALSE(runnable->isStopRequested());

  EXPECT_NO_THROW(runnable->stop());
  EXPECT_FALSE(runnable->isRunning());
  EXPECT_FALSE(runnable->hasThrown());
  EXPECT_TRUE(handler.errors().empty());
}

TEST(Runnable, the_waits_of_post_and_of_a_pass_after_a_loop_stop_go_on_to_their_end) {
  RecordingHandler handler;
  std::atomic<int> passes{0};
  std::atomic<bool> passWaited{false};
  std::atomic<bool> postWaited{false};
  auto runnable = std::make_shared<FunctionRunnable>("finishing", handler, [&](FunctionRunnable& self) {
    ++passes;
    // Asks for no further pass but leaves the current one alone. If it ended waits too, the sleep
    // below would throw and passWaited would stay false.
    self.requestLoopStop();
    sleepStoppable(50ms);
    passWaited = true;
  });
  Latch posted;
  runnable->postHook = [&](FunctionRunnable&) {
    sleepStoppable(50ms);
    postWaited = true;
    posted.open();
  };
  runnable->start();
  // The loop has to come to its end by itself first; a stop() made earlier could cut the wait of
  // the pass.
  ASSERT_TRUE(posted.waitOpen());
  runnable->stop();

  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(passWaited);
  EXPECT_TRUE(postWaited);
  EXPECT_TRUE(handler.errors().empty());
}

TEST(Runnable, a_stop_during_post_leaves_its_waits_alone) {
  RecordingHandler handler;
  Latch inPost;
  std::atomic<bool> postWaited{false};
  auto runnable = std::make_shared<FunctionRunnable>("closing", handler, testing::idle);
  runnable->postHook = [&](FunctionRunnable&) {
    inPost.open();
    sleepStoppable(100ms);
    postWaited = true;
  };
  runnable->start();
  runnable->requestLoopStop();
  // Makes the stop fall into the 100ms wait of the post hook. That wait must run out, since an
  // early end would throw before postWaited is set.
  ASSERT_TRUE(inPost.waitOpen());
  runnable->stop();

  EXPECT_TRUE(postWaited);
  EXPECT_TRUE(handler.errors().empty());
}

TEST(Runnable, stop_is_harmless_before_start_and_when_repeated) {
  RecordingHandler handler;
  auto runnable = std::make_shared<FunctionRunnable>("idle", handler, testing::idle);
  EXPECT_NO_THROW(runnable->stop());
  runnable->start();
  EXPECT_NO_THROW(runnable->stop());
  EXPECT_NO_THROW(runnable->stop());
  EXPECT_FALSE(runnable->isRunning());
}

TEST(Runnable, runnable_without_a_name_is_logged_as_runnable_when_it_goes) {
  RecordingHandler handler;
  testing::LogCapture log;
  {
    auto runnable = std::make_shared<FunctionRunnable>("", handler, testing::idle);
    runnable->start();
  }
  // The worker may hold the last reference for a moment, and then the Runnable ends on that
  // thread, after this scope.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Gives up after ten seconds, so a missing log line fails the check below instead of hanging the
  // test.
  while (log.count("Runnable exiting.") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(log.count("Runnable exiting."), 1u);
}

TEST(Runnable, start_after_request_stop_does_nothing_but_start_after_stop_runs_again) {
  RecordingHandler handler;
  std::atomic<int> runs{0};
  std::atomic<bool> fail{true};
  auto runnable = std::make_shared<FunctionRunnable>("restart", handler, [&](FunctionRunnable&) {
    ++runs;
    // exchange returns the old value, so only the first pass throws; later passes, also those
    // after a restart, find false.
    if (fail.exchange(false)) {
      throw Exception("first run fails");
    }
    std::this_thread::sleep_for(1ms);
  });
  // A stop asked for before the start stays in force, so start() makes no thread. The full stop()
  // further down clears the request and lets the next start run.
  runnable->requestStop();
  runnable->start();
  EXPECT_FALSE(runnable->isRunning());
  EXPECT_EQ(runs, 0);

  runnable->stop();
  runnable->start();
  ASSERT_TRUE(handler.waitForCount(1));
  runnable->stop();
  EXPECT_TRUE(runnable->hasThrown());

  // The thread has been joined, so the counter stands still; any higher value later comes from the
  // new thread.
  const int before = runs;
  runnable->start();
  EXPECT_TRUE(runnable->isRunning());
  const auto deadline = std::chrono::steady_clock::now() + testing::patience;
  while (runs == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GT(runs, before);
  runnable->stop();
  // The failure of the earlier thread is remembered: neither a stop nor a clean second run resets
  // it.
  EXPECT_TRUE(runnable->hasThrown());
}

TEST(Runnable, operating_system_name_is_cut_to_fifteen_characters) {
  RecordingHandler handler;
  Latch named;
  std::string osName;
  auto runnable = std::make_shared<FunctionRunnable>(
      "a_rather_long_worker_name", handler, [&](FunctionRunnable& self) {
        char buffer[32] = {};
        // Linux keeps 15 characters and a terminating zero for a thread name and rejects longer
        // ones, so the name is cut before it is set. The runnable's own name stays whole.
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        osName = buffer;
        self.requestLoopStop();
        named.open();
      });
  runnable->start();
  ASSERT_TRUE(named.waitOpen());
  runnable->stop();
  EXPECT_EQ(osName, "a_rather_long_w");
  EXPECT_EQ(runnable->name(), "a_rather_long_worker_name");
}

TEST(Runnable, status_queries_from_the_loop_do_not_block_a_stop_in_progress) {
  RecordingHandler handler;
  Latch looping;
  auto runnable = std::make_shared<FunctionRunnable>(
      "polite", handler,
      [&](FunctionRunnable& self) {
        looping.open();
        // Stays in one pass until the stop is asked for, querying its status all the while. If a
        // query needed a lock that stop() holds during the join, the two would block each other
        // until the 5s ran out and stop() threw.
        while (!self.isStopRequested()) {
          (void)self.isRunning();
          (void)self.hasThrown();
          std::this_thread::sleep_for(1ms);
        }
      },
      5s);
  runnable->preHook = [](FunctionRunnable& self) { self.setPriority(Runnable::Priority::elevated); };
  runnable->start();
  ASSERT_TRUE(looping.waitOpen());
  EXPECT_NO_THROW(runnable->stop());
  EXPECT_TRUE(handler.errors().empty());
}

TEST(Runnable, adding_a_child_from_the_parents_constructor_is_refused) {
  struct Parent : FunctionRunnable {
    explicit Parent(RecordingHandler& handler) : FunctionRunnable("parent", handler, nullptr) {
      // No shared_ptr owns the object while its constructor runs, so the child could not be given
      // a link to its parent.
      addChild(std::make_shared<FunctionRunnable>("child", handler, nullptr));
    }
  };
  RecordingHandler handler;
  try {
    Parent parent(handler);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Attempt to add a child Runnable from parent's ctor");
  }
}

TEST(Runnable, starting_a_runnable_without_a_shared_owner_fails) {
  RecordingHandler handler;
  FunctionRunnable runnable("unowned", handler, nullptr);
  // The object lives on the stack. Starting needs a shared owner, so that the thread can hold a
  // reference to the object it runs.
  EXPECT_THROW(runnable.start(), std::bad_weak_ptr);
}

TEST(Runnable, children_start_with_their_parent_and_leave_it_when_stopped) {
  RecordingHandler handler;
  auto parent = std::make_shared<FunctionRunnable>("parent", handler, testing::idle);
  auto first = std::make_shared<FunctionRunnable>("first", handler, testing::idle);
  auto late = std::make_shared<FunctionRunnable>("late", handler, testing::idle);
  parent->addChild(first);
  EXPECT_FALSE(first->isRunning());
  parent->start();
  EXPECT_TRUE(first->isRunning());
  // Adds and starts in one step, for a parent that is already running; addChild above left its
  // child idle until the parent started.
  parent->addStartChild(std::move(late));
  EXPECT_EQ(parent->numChildren(), 2u);

  // A child that is stopped on its own takes itself off the parent's list, so the count goes from
  // 2 to 1.
  first->stop();
  EXPECT_EQ(parent->numChildren(), 1u);
  parent->stop();
  EXPECT_EQ(parent->numChildren(), 0u);
  EXPECT_FALSE(parent->isRunning());
}

// The shape of a module facade over its implementation: the implementation's thread fails and
// is started again, and the facade's stop must still end it.
TEST(Runnable, a_child_whose_thread_failed_keeps_its_place_and_its_new_thread_ends_with_the_parent) {
  RecordingHandler handler;
  std::atomic<bool> fail{true};
  auto parent = std::make_shared<FunctionRunnable>("facade", handler, testing::idle, 2s);
  auto child = std::make_shared<FunctionRunnable>(
      "implementation", handler,
      [&](FunctionRunnable&) {
        if (fail.exchange(false)) {
          throw Exception("first run fails");
        }
        std::this_thread::sleep_for(1ms);
      },
      2s);
  auto grandchild = std::make_shared<FunctionRunnable>("save", handler, testing::idle, 2s);
  parent->addChild(child);
  child->addChild(grandchild);
  parent->start();
  ASSERT_TRUE(handler.waitForCount(1));
  const auto deadline = std::chrono::steady_clock::now() + testing::patience;
  // The handler can be called before the threads have wound down, so the test waits for both of
  // them to end.
  while ((child->isRunning() || grandchild->isRunning()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(grandchild->isRunning()) << "a failure stops the subtree below it";
  // Unlike a stop, a failure leaves the child on the list. The parent's later stop depends on that
  // to reach the child's new thread.
  EXPECT_EQ(parent->numChildren(), 1u);
  EXPECT_EQ(child->numChildren(), 1u);

  child->startAgain();
  EXPECT_TRUE(child->isRunning());
  EXPECT_TRUE(grandchild->isRunning());
  EXPECT_NO_THROW(parent->stop());
  EXPECT_FALSE(child->isRunning());
  EXPECT_FALSE(grandchild->isRunning());
  // The one error is that of the first pass; the restart and the stop added none.
  EXPECT_EQ(handler.errors().size(), 1u);
}

TEST(Runnable, start_again_refuses_to_start_while_a_thread_of_the_subtree_does_not_end) {
  RecordingHandler handler;
  auto release = std::make_shared<Latch>();
  auto stuckRunning = std::make_shared<Latch>();
  auto parent = std::make_shared<FunctionRunnable>("parent", handler, testing::idle, 100ms);
  auto stuck = makeStuckChild(handler, release, stuckRunning);
  parent->addChild(stuck);
  parent->start();
  ASSERT_TRUE(stuckRunning->waitOpen());
  // Ends the parent's loop while the latch still holds the child in its run function, so the
  // subtree has a thread that cannot be joined.
  parent->requestLoopStop();
  const auto deadline = std::chrono::steady_clock::now() + testing::patience;
  while (parent->isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  try {
    parent->startAgain();
    FAIL() << "started again";
  } catch (const JoinTimeoutException& e) {
    EXPECT_NE(std::string(e.what()).find("runner stuck_child"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(parent->isRunning());
  // Lets the child return from run, so that the final stop can join it instead of abandoning it.
  release->open();
  EXPECT_NO_THROW(parent->stop());
}

TEST(Runnable, print_writes_the_status_block) {
  RecordingHandler handler;
  auto runnable = std::make_shared<FunctionRunnable>("printer", handler, nullptr);
  std::ostringstream text;
  runnable->print(text);
  EXPECT_EQ(text.str(),
            "-- Runnable Log Data Start --------------------------\n"
            "Runnable:       printer\n"
            "Children:       0\n"
            "Status:  Threw: false\n"
            "       Stopped: false\n"
            "       Running: false\n"
            "-- Runnable Log Data End   --------------------------");
  // The block prints its flags as words; the caller's stream must not keep that setting
  // afterwards.
  EXPECT_FALSE(text.flags() & std::ios::boolalpha);
}

TEST(Runnable, high_priority_never_switches_to_a_real_time_policy) {
  for (auto priority : {Runnable::Priority::normal, Runnable::Priority::elevated,
                        Runnable::Priority::high, static_cast<Runnable::Priority>(3)}) {
    int policy = -1;
    // A priority sticks to its thread, so each value gets a fresh one. The policy starts at -1, so
    // a failed query cannot pass for SCHED_OTHER.
    std::thread([&] {
      Runnable::setPriorityOfCurrentThread(priority);
      sched_param parameters{};
      pthread_getschedparam(pthread_self(), &policy, &parameters);
    }).join();
    EXPECT_EQ(policy, SCHED_OTHER) << static_cast<int>(priority);
  }
}

class NumberingTarget : public detail::Notifiable {
public:
  // Detaches in this class's own destructor: by the time the base destructor runs, the counter and
  // the overrides are gone, and a late notification would have nothing to call.
  ~NumberingTarget() override { detachNotifications(); }
  std::atomic<int> notifications{0};

private:
  void doGetNotifiedFrom(const Notifier&) override { ++notifications; }
  int doRegisterNotifier() override { return nextId_++; }
  int nextId_ = 7;
};

TEST(Notifier, default_notifier_notifies_nobody_and_a_gone_target_is_not_reached) {
  Notifier nobody;
  EXPECT_EQ(nobody.id(), -1);
  nobody.notify();

  auto target = std::make_unique<NumberingTarget>();
  Notifier notifier(*target);
  EXPECT_EQ(notifier.id(), 7);
  notifier.notify();
  EXPECT_EQ(target->notifications, 1);
  target.reset();
  // The notifier outlives its target, so this call must find out that the target is gone and do
  // nothing.
  notifier.notify();
}

}  // namespace
}  // namespace vornak::threading
