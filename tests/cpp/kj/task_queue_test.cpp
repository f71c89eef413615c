#include "threading/task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Exception.hpp"
#include "threading/stop_check.hpp"

namespace vornak::threading {
namespace {

using namespace std::chrono_literals;

class FunctionTask : public Task {
public:
  explicit FunctionTask(std::function<void()> work) : work_(std::move(work)) {}

private:
  void doExecute() override { work_(); }
  std::function<void()> work_;
};

TEST(TaskQueue, failing_task_does_not_stop_the_batch_and_is_rethrown_once) {
  TaskQueue queue;
  std::vector<std::string> ran;
  queue.addTask(std::make_unique<FunctionTask>([&] { ran.push_back("first"); }));
  queue.addTask(std::make_unique<FunctionTask>([&] {
    ran.push_back("second");
    throw QVTimeoutException("second failed");
  }));
  queue.addTask(std::make_unique<FunctionTask>([&] { ran.push_back("third"); }));

  queue.executeAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(queue.empty());
  try {
    queue.rethrowException();
    FAIL() << "nothing rethrown";
  } catch (const QVTimeoutException& e) {
    EXPECT_STREQ(e.what(), "second failed");
  }
  EXPECT_NO_THROW(queue.rethrowException());
}

TEST(TaskQueue, rethrow_stops_at_the_oldest_task_that_has_not_run) {
  TaskQueue queue;
  queue.addTask(std::make_unique<FunctionTask>([] { throw Exception("early"); }));
  queue.executeAll();
  queue.addTask(std::make_unique<FunctionTask>([] {}));
  EXPECT_THROW(queue.rethrowException(), Exception);
  EXPECT_NO_THROW(queue.rethrowException());
  EXPECT_FALSE(queue.empty());
}

TEST(TaskQueue, wait_flush_reports_whether_the_worker_emptied_the_queue) {
  TaskQueue queue;
  EXPECT_TRUE(queue.waitFlush(0ms));
  queue.addTask(std::make_unique<FunctionTask>([] {}));
  EXPECT_FALSE(queue.waitFlush(10ms));

  std::thread worker([&] { queue.executeAll(); });
  EXPECT_TRUE(queue.waitFlush(20s));
  worker.join();
}

// A worker busy with a long batch holds nobody: a task queued meanwhile is queued at once and
// runs with the next batch, and a wait for the batch keeps its time-out.
TEST(TaskQueue, a_long_batch_holds_neither_a_new_task_nor_a_wait_beyond_its_time_out) {
  TaskQueue queue;
  std::promise<void> started;
  std::promise<void> release;
  queue.addTask(std::make_unique<FunctionTask>([&] {
    started.set_value();
    release.get_future().wait();
  }));
  std::thread worker([&] { queue.executeAll(); });
  started.get_future().wait();
  const auto before = std::chrono::steady_clock::now();
  bool ranLater = false;
  queue.addTask(std::make_unique<FunctionTask>([&] { ranLater = true; }));
  EXPECT_FALSE(queue.waitFlush(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(queue.empty());
  release.set_value();
  worker.join();
  EXPECT_FALSE(ranLater);
  EXPECT_FALSE(queue.waitFlush(0ms));
  queue.executeAll();
  EXPECT_TRUE(ranLater);
  EXPECT_TRUE(queue.waitFlush(0ms));
}

// A module raises its interrupt with each set it queues and lowers it as its thread takes the
// queue: the mark must stand for tasks not taken yet, or the work a set starts is cancelled by
// that same set. A worker takes the queue while a caller queues one task after another (the
// worker lingers as it lowers the mark, which gives the caller every chance to come between);
// whenever the worker sees the mark raised, a task is still waiting.
TEST(TaskQueue, a_mark_raised_as_tasks_are_queued_and_lowered_as_they_are_taken_stands_for_tasks_waiting) {
  TaskQueue queue;
  std::atomic<bool> marked{false};
  std::atomic<bool> done{false};
  std::atomic<int> ran{0};
  int stale = 0;
  std::thread worker([&] {
    while (!done || !queue.empty()) {
      queue.executeAll([&] {
        marked = false;
        std::this_thread::sleep_for(20us);
      });
      if (marked && queue.empty()) {
        ++stale;
      }
    }
  });
  constexpr int tasks = 2000;
  for (int i = 0; i < tasks; ++i) {
    // One at a time, each once the one before has run: it arrives while the worker lingers.
    while (ran < i) {
      std::this_thread::yield();
    }
    queue.addTask(std::make_unique<FunctionTask>([&] { ++ran; }), [&] { marked = true; });
  }
  done = true;
  worker.join();
  EXPECT_EQ(ran, tasks);
  EXPECT_EQ(stale, 0);
  EXPECT_FALSE(marked);
}

class NamedTask final : public Task {
public:
  NamedTask(std::string name, std::function<void()> work) : name_(std::move(name)), work_(std::move(work)) {}
  std::string describe() const override { return name_; }

private:
  void doExecute() override { work_(); }
  std::string name_;
  std::function<void()> work_;
};

TEST(TaskQueue, abandon_names_the_tasks_dropped_unrun_and_those_a_stop_cut_short_in_arrival_order) {
  TaskQueue queue;
  std::vector<std::string> ran;
  queue.addTask(std::make_unique<NamedTask>("done", [&] { ran.push_back("done"); }));
  queue.addTask(std::make_unique<NamedTask>("cut", [] { QV_THROW(WaitStopped()); }));
  queue.addTask(std::make_unique<NamedTask>("refused", [] { QV_THROW(QVTimeoutException("refused")); }));
  queue.executeAll();
  queue.addTask(std::make_unique<NamedTask>("queued", [&] { ran.push_back("queued"); }));
  queue.addTask(std::make_unique<NamedTask>("last", [&] { ran.push_back("last"); }));

  EXPECT_EQ(queue.abandon(), (std::vector<std::string>{"cut", "queued", "last"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.waitFlush(0ms));
  queue.executeAll();
  EXPECT_EQ(ran, std::vector<std::string>{"done"});
  // The failure of "refused" had nobody to reach: it went with the rest.
  EXPECT_NO_THROW(queue.rethrowException());
  EXPECT_TRUE(queue.abandon().empty());
}

TEST(TaskQueue, task_records_that_it_was_executed) {
  FunctionTask task([] {});
  EXPECT_FALSE(task.executed());
  task.execute();
  EXPECT_TRUE(task.executed());
}

}  // namespace
}  // namespace vornak::threading
