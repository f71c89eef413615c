#include "utils/kj/executors_factory.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/Exception.hpp"
#include "kj_test_support.hpp"
#include "test_support.hpp"
#include "utils/kj/executors/thread_local_executor.hpp"

namespace vornak::kj_asio {
namespace {

using testing::LocalLoop;
using testing::RecordingHandler;

template <typename T>
Hopefully<T> ready(T value) {
  return Hopefully<T>(kj::Promise<utils::ts::ExceptionOr<T>>(utils::ts::ExceptionOr<T>(std::move(value))));
}

TEST(MakeExecutor, unknown_local_behaviour_is_refused) {
  try {
    makeExecutor(RunLocally{static_cast<AsyncBehavior>(2)});
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unrecognized async behavior option");
  }
}

TEST(MakeExecutor, executor_over_a_separate_thread_defers_and_uses_that_threads_timer) {
  RecordingHandler handler;
  auto thread = spawnKjThread("exec_io", handler);
  auto executor = makeExecutor(RunInSeparateThread{thread});
  EXPECT_EQ(executor.asyncBehavior(), AsyncBehavior::deferred);
  EXPECT_EQ(&getIoProviderOf(executor).timer(), &thread->timer());
}

TEST(DedicatedThreadExecutor, work_runs_on_the_loop_thread_and_failures_come_back_unchanged) {
  RecordingHandler handler;
  auto executor = makeExecutor(RunInSeparateThread{spawnKjThread("capnp_conn", handler)});

  std::thread::id ranOn;
  const auto value = executor.execute([&] {
    ranOn = std::this_thread::get_id();
    return ready(std::string("done"));
  });
  EXPECT_EQ(value.unwrap(), "done");
  EXPECT_NE(ranOn, std::this_thread::get_id());

  std::exception_ptr thrown;
  const auto failed = executor.execute([&]() -> Hopefully<int> {
    try {
      QV_THROW(QVIOException("failed on the loop"));
    } catch (...) {
      thrown = std::current_exception();
      throw;
    }
  });
  ASSERT_TRUE(failed.hasException());
  EXPECT_EQ(failed.exception(), thrown);
  try {
    std::rethrow_exception(failed.exception());
  } catch (const QVIOException& e) {
    EXPECT_STREQ(e.what(), "failed on the loop");
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }

  const auto timedOut = executor.execute([] { return testing::failed<int>(QVTimeoutException("late")); });
  EXPECT_EQ(testing::messageOf<QVTimeoutException>(timedOut.exception()), "late");
}

TEST(DedicatedThreadExecutor, copy_keeps_working_after_the_original_is_gone) {
  RecordingHandler handler;
  auto original = std::make_unique<AnyExecutor>(
      makeExecutor(RunInSeparateThread{spawnKjThread("copied", handler)}));
  AnyExecutor copy = *original;
  original.reset();
  EXPECT_EQ(copy.execute([] { return ready(5); }).unwrap(), 5);
}

TEST(DedicatedThreadExecutor, plain_functions_run_there_synchronously_or_asynchronously) {
  LocalLoop loop;
  RecordingHandler handler;
  auto executor = makeExecutor(RunInSeparateThread{spawnKjThread("plain", handler)});
  std::thread::id ranOn;
  executor.run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_THROW(executor.run([] { throw QVTimeoutException("sync failure"); }), QVTimeoutException);

  auto async = executor.executeAsync([] { throw QVIOException("async failure"); });
  EXPECT_EQ(testing::messageOf<QVIOException>(testing::await(std::move(async), loop.waitScope).exception()),
            "async failure");
}

TEST(ThreadLocalExecutor, immediate_behaviour_runs_at_once_deferred_on_a_later_turn) {
  ThreadLocalExecutor<AsyncBehavior::immediate> immediate;
  ThreadLocalExecutor<AsyncBehavior::deferred> deferred;
  bool ranNow = false;
  auto now = immediate.executeAsync([&] {
    ranNow = true;
    return 1;
  });
  EXPECT_TRUE(ranNow);

  bool ranLater = false;
  auto later = deferred.executeAsync([&] {
    ranLater = true;
    return 2;
  });
  EXPECT_FALSE(ranLater);
  EXPECT_EQ(testing::await(std::move(later), deferred.waitScope()).unwrap(), 2);
  EXPECT_TRUE(ranLater);
  EXPECT_EQ(testing::await(std::move(now), immediate.waitScope()).unwrap(), 1);

  auto failing = deferred.executeAsync([]() -> int { throw QVIOException("deferred failure"); });
  EXPECT_EQ(testing::messageOf<QVIOException>(
                testing::await(std::move(failing), deferred.waitScope()).exception()),
            "deferred failure");
}

TEST(ThreadLocalExecutor, executors_of_one_thread_share_its_loop_until_the_last_is_gone) {
  std::thread([] {
    testing::LogCapture log;
    auto first = std::make_unique<ThreadLocalExecutor<AsyncBehavior::deferred>>();
    ThreadLocalExecutor<AsyncBehavior::immediate> second;
    EXPECT_EQ(&first->waitScope(), &second.waitScope());
    first.reset();
    EXPECT_EQ(testing::await(second.executeAsync([] { return 3; }), second.waitScope()).unwrap(), 3);
    EXPECT_EQ(log.count("No KJ context in this thread. One will be created"), 1u);
    EXPECT_EQ(log.count("This thread already has a KJ context. Returning."), 1u);
  }).join();
}

TEST(ThreadLocalExecutor, threads_get_loops_of_their_own) {
  ThreadLocalExecutor<AsyncBehavior::deferred> here;
  IoProvider* there = nullptr;
  std::thread([&] {
    ThreadLocalExecutor<AsyncBehavior::deferred> own;
    there = &own.ioProvider();
  }).join();
  EXPECT_NE(&here.ioProvider(), there);
}

TEST(AnyExecutor, local_execute_returns_a_failed_result_without_throwing) {
  auto executor = makeExecutor(RunLocally{AsyncBehavior::immediate});
  EXPECT_EQ(executor.asyncBehavior(), AsyncBehavior::immediate);
  const auto outcome = executor.execute([] { return testing::failed<int>(QVTimeoutException("slow")); });
  EXPECT_EQ(testing::messageOf<QVTimeoutException>(outcome.exception()), "slow");
  const auto thrown = executor.execute([]() -> Hopefully<int> { throw QVIOException("thrown early"); });
  EXPECT_EQ(testing::messageOf<QVIOException>(thrown.exception()), "thrown early");
}

}  // namespace
}  // namespace vornak::kj_asio
