#include "utils/kj/cross_thread_value.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <kj/debug.h>

#include "foundation/Exception.hpp"
#include "kj_test_support.hpp"
#include "test_support.hpp"
#include "utils/kj/kj_signal.hpp"
#include "utils/kj/std_promise.hpp"

namespace vornak::kj_asio {
namespace {

using testing::LocalLoop;

TEST(CrossThreadValue, pending_get_resolves_when_another_thread_sets) {
  LocalLoop loop;
  CrossThreadValue<std::string> value;
  auto waiting = value.get();
  EXPECT_FALSE(waiting.poll(loop.waitScope));
  std::thread([&] { value.set("ready"); }).join();
  EXPECT_EQ(waiting.wait(loop.waitScope), "ready");
  EXPECT_EQ(value.get().wait(loop.waitScope), "ready");
}

TEST(CrossThreadValue, waiters_resolve_in_the_order_of_their_gets) {
  LocalLoop loop;
  CrossThreadValue<int> value;
  std::vector<std::string> order;
  auto all = kj::joinPromises(kj::arr(
      value.get().then([&](int) { order.push_back("first"); }),
      value.get().then([&](int) { order.push_back("second"); }),
      value.get().then([&](int) { order.push_back("third"); })));
  std::thread([&] { value.set(1); }).join();
  all.wait(loop.waitScope);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(CrossThreadValue, waiters_on_other_threads_loops_all_receive_the_value) {
  CrossThreadValue<int> value;
  std::vector<std::future<int>> results;
  std::vector<std::thread> threads;
  testing::Latch ready[3];
  for (int i = 0; i < 3; ++i) {
    std::promise<int> result;
    results.push_back(result.get_future());
    threads.emplace_back([&, i, result = std::move(result)]() mutable {
      LocalLoop loop;
      auto waiting = value.get();
      ready[i].open();
      result.set_value(waiting.wait(loop.waitScope));
    });
  }
  for (auto& latch : ready) ASSERT_TRUE(latch.waitOpen());
  value.set(9);
  for (auto& result : results) EXPECT_EQ(result.get(), 9);
  for (auto& thread : threads) thread.join();
}

TEST(CrossThreadValue, rejection_is_final_and_replaces_a_value) {
  LocalLoop loop;
  CrossThreadValue<int> value;
  value.set(1);
  value.reject(KJ_EXCEPTION(FAILED, "rejected"));
  value.set(2);
  EXPECT_EQ(testing::breakOf(value.get(), loop.waitScope), "rejected");

  CrossThreadValue<int> replaced;
  replaced.set(1);
  replaced.set(2);
  EXPECT_EQ(replaced.get().wait(loop.waitScope), 2);
}

TEST(CrossThreadValue, destroying_it_breaks_pending_waiters) {
  LocalLoop loop;
  auto value = std::make_unique<CrossThreadValue<int>>();
  auto waiting = value->get();
  value.reset();
  EXPECT_EQ(testing::breakOf(std::move(waiting), loop.waitScope),
            "Awaited value will not be produced.");
}

TEST(CrossThreadSignal, wakes_waiters_once_fulfilled) {
  LocalLoop loop;
  CrossThreadSignal signal;
  auto waiting = signal.wait();
  EXPECT_FALSE(waiting.poll(loop.waitScope));
  std::thread([&] { signal.fulfill(); }).join();
  waiting.wait(loop.waitScope);
  signal.wait().wait(loop.waitScope);
}

TEST(StdPromise, every_get_after_a_rejection_rethrows_the_same_object) {
  auto [promise, fulfiller] = utils::makePromiseAndFulfiller<int>();
  std::thread([&f = fulfiller] { f.reject(QVIOException("refused")); }).join();
  std::exception_ptr first;
  std::exception_ptr second;
  try {
    promise.get();
  } catch (const QVIOException&) {
    first = std::current_exception();
  }
  try {
    promise.get();
  } catch (const QVIOException&) {
    second = std::current_exception();
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
}

TEST(StdPromise, only_the_first_fulfil_counts_and_a_lost_fulfiller_breaks_the_promise) {
  auto [promise, fulfiller] = utils::makePromiseAndFulfiller<int>();
  fulfiller.fulfill(1);
  fulfiller.fulfill(2);
  fulfiller.reject(Exception("late"));
  EXPECT_EQ(promise.get(), 1);

  auto lost = utils::makePromiseAndFulfiller<void>();
  lost.fulfiller = utils::GenericFulfiller<void>();
  EXPECT_THROW(lost.promise.get(), std::future_error);
}

TEST(StdPromise, concurrent_first_gets_all_see_the_value) {
  auto [promise, fulfiller] = utils::makePromiseAndFulfiller<std::string>();
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::async(std::launch::async, [&p = promise] { return p.get(); }));
  }
  fulfiller.fulfill("shared");
  for (auto& reader : readers) EXPECT_EQ(reader.get(), "shared");
}

TEST(KjSignal, fulfil_wakes_present_waiters_in_order_but_not_later_ones) {
  LocalLoop loop;
  KjSignal signal;
  signal.fulfill();
  std::vector<int> order;
  auto first = signal.wait().then([&] { order.push_back(1); });
  auto second = signal.wait().then([&] { order.push_back(2); });
  signal.fulfill();
  auto third = signal.wait().then([&] { order.push_back(3); });
  kj::joinPromises(kj::arr(std::move(first), std::move(second))).wait(loop.waitScope);
  EXPECT_FALSE(third.poll(loop.waitScope));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(KjSignal, fulfil_one_wakes_only_the_longest_waiting) {
  LocalLoop loop;
  KjSignal signal;
  auto first = signal.wait();
  auto second = signal.wait();
  signal.fulfillOne();
  EXPECT_TRUE(first.poll(loop.waitScope));
  EXPECT_FALSE(second.poll(loop.waitScope));
  EXPECT_FALSE(signal.empty());

  signal.rejectOne(KJ_EXCEPTION(FAILED, "one rejected"));
  EXPECT_EQ(testing::breakOf(std::move(second), loop.waitScope), "one rejected");
  EXPECT_TRUE(signal.empty());
}

TEST(KjSignal, dropped_waiter_leaves_the_queue) {
  LocalLoop loop;
  KjSignal signal;
  {
    auto dropped = signal.wait();
    EXPECT_FALSE(signal.empty());
  }
  EXPECT_TRUE(signal.empty());
  signal.fulfill();
}

TEST(KjSignal, reject_and_destruction_break_the_waiters) {
  LocalLoop loop;
  KjSignal signal;
  auto rejected = signal.wait();
  signal.reject(KJ_EXCEPTION(FAILED, "all rejected"));
  EXPECT_EQ(testing::breakOf(std::move(rejected), loop.waitScope), "all rejected");

  auto doomed = std::make_unique<KjSignal>();
  auto orphan = doomed->wait();
  doomed.reset();
  EXPECT_EQ(testing::breakOf(std::move(orphan), loop.waitScope),
            "Awaited value will not be produced.");
}

TEST(KjSignal, moving_a_signal_keeps_its_waiters) {
  LocalLoop loop;
  KjSignal original;
  auto waiting = original.wait();
  KjSignal moved(std::move(original));
  moved.fulfill();
  EXPECT_TRUE(waiting.poll(loop.waitScope));
}

}  // namespace
}  // namespace vornak::kj_asio
