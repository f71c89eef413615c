#include "utils/kj/job_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kj/kj_test_support.hpp"

namespace vornak::kj_asio {
namespace {

using namespace std::chrono_literals;

// A job that holds its thread until the gate opens, noting when it begins and ends.
struct GatedJob {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> began{false};
  std::atomic<bool> ended{false};

  kj::Function<void()> work() {
    return [this] {
      began = true;
      opened.wait();
      ended = true;
    };
  }
  void waitUntilBegun() const {
    while (!began) {
      std::this_thread::yield();
    }
  }
  // Opens the gate from another thread once the job has begun and `after` has passed, so that
  // whoever waits for the job meanwhile is seen to wait.
  std::thread openLater(std::chrono::milliseconds after) {
    return std::thread([this, after] {
      waitUntilBegun();
      std::this_thread::sleep_for(after);
      gate.set_value();
    });
  }
};

TEST(JobThread, jobs_run_in_order_on_a_thread_of_their_own_and_settle_on_the_loop_with_what_they_threw) {
  testing::LocalLoop loop;
  JobThread jobs;
  // The loop goes on while a job runs: the first job waits for the loop to have gone past
  // `run`, which it could not if it ran on the loop.
  GatedJob first;
  std::vector<kj::Promise<void>> settled;
  settled.push_back(jobs.run(first.work()));
  first.gate.set_value();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 100; ++i) {
    settled.push_back(jobs.run([i, &order, &threads] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 50) {
        throw std::runtime_error("job 50 failed");
      }
    }));
  }
  for (std::size_t i = 0; i < settled.size(); ++i) {
    EXPECT_EQ(testing::breakOf(kj::mv(settled[i]), loop.waitScope), i == 51 ? "std::exception: job 50 failed" : "")
        << "job " << i;
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads[i], threads[0]);
  }
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_TRUE(first.ended);
}

TEST(JobThread, a_dropped_promise_takes_back_its_job_before_it_begins_and_waits_for_it_once_begun) {
  testing::LocalLoop loop;
  JobThread jobs;
  GatedJob running;
  std::optional<kj::Promise<void>> runningSettled = jobs.run(running.work());
  std::atomic<bool> laterRan{false};
  std::optional<kj::Promise<void>> laterSettled = jobs.run([&laterRan] { laterRan = true; });
  running.waitUntilBegun();
  laterSettled.reset();
  auto opener = running.openLater(50ms);
  // What the job reads may go as soon as the promise has gone.
  runningSettled.reset();
  EXPECT_TRUE(running.ended);
  opener.join();
  // The thread goes on with the jobs after them.
  bool after = false;
  jobs.run([&after] { after = true; }).wait(loop.waitScope);
  EXPECT_TRUE(after);
  EXPECT_FALSE(laterRan);
}

TEST(JobThread, ending_the_thread_breaks_the_promises_of_jobs_not_begun_and_waits_for_the_running_one) {
  testing::LocalLoop loop;
  GatedJob running;
  std::atomic<bool> laterRan{false};
  std::optional<kj::Promise<void>> runningSettled;
  std::optional<kj::Promise<void>> laterSettled;
  std::thread opener;
  {
    JobThread jobs;
    runningSettled = jobs.run(running.work());
    laterSettled = jobs.run([&laterRan] { laterRan = true; });
    running.waitUntilBegun();
    opener = running.openLater(50ms);
  }
  EXPECT_TRUE(running.ended);
  opener.join();
  EXPECT_EQ(testing::breakOf(kj::mv(*runningSettled), loop.waitScope), "");
  EXPECT_NE(testing::breakOf(kj::mv(*laterSettled), loop.waitScope), "");
  EXPECT_FALSE(laterRan);
}

// A child forked from a process whose jobs ran has a copy of the thread's state but not the
// thread: ending the copy must not wait for it.
TEST(JobThread, a_forked_child_ends_its_copy_without_the_parents_thread) {
  testing::LocalLoop loop;
  auto jobs = std::make_unique<JobThread>();
  jobs->run([] {}).wait(loop.waitScope);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a hang ends the child by its signal
    jobs.reset();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // The parent's thread still serves it.
  bool ran = false;
  jobs->run([&ran] { ran = true; }).wait(loop.waitScope);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vornak::kj_asio
