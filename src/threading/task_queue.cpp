#include "threading/task_queue.hpp"

#include <utility>

#include "threading/stop_check.hpp"

namespace vornak::threading {

void TaskQueue::addTask(std::unique_ptr<Task> task, const std::function<void()>& queued) {
  std::scoped_lock lock(tasksMutex_, resultsMutex_);
  std::string what = task->describe();
  std::packaged_task<void()> work(
      [task = std::shared_ptr<Task>(std::move(task))] { task->execute(); });
  results_.push_back({work.get_future().share(), std::move(what)});
  tasks_.push_back(std::move(work));
  ++pending_;
  if (queued) {
    queued();
  }
}

void TaskQueue::executeAll(const std::function<void()>& taken) {
  // Run without the lock: a caller who queues another task, or waits for these with a
  // time-out, is not held for as long as the batch takes.
  std::deque<std::packaged_task<void()>> batch;
  {
    std::lock_guard lock(tasksMutex_);
    batch.swap(tasks_);
    if (taken) {
      taken();
    }
  }
  for (auto& task : batch) {
    task();
    std::lock_guard lock(tasksMutex_);
    --pending_;
  }
  tasksFlushed_.notify_all();
}

bool TaskQueue::waitFlush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  return waitUntilStoppable(tasksFlushed_, lock, std::chrono::steady_clock::now() + timeout,
                            [this] { return pending_ == 0; });
}

void TaskQueue::rethrowException() {
  std::lock_guard lock(resultsMutex_);
  while (!results_.empty()) {
    if (results_.front().done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    const auto result = std::move(results_.front().done);
    results_.pop_front();
    result.get();
  }
}

std::vector<std::string> TaskQueue::abandon() {
  std::vector<std::string> notDone;
  {
    std::scoped_lock lock(tasksMutex_, resultsMutex_);
    // A task dropped unrun leaves its result broken (std::future_error).
    pending_ -= tasks_.size();
    tasks_.clear();
    std::deque<Result> running;
    for (auto& result : results_) {
      if (result.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        running.push_back(std::move(result));
        continue;
      }
      try {
        result.done.get();
      } catch (const WaitStopped&) {
        notDone.push_back(std::move(result.what));
      } catch (const std::future_error&) {
        notDone.push_back(std::move(result.what));
      } catch (...) {
        // Reported to nobody: the worker that ends has no later caller to report it to.
      }
    }
    results_.swap(running);
  }
  tasksFlushed_.notify_all();
  return notDone;
}

bool TaskQueue::empty() const {
  std::lock_guard lock(tasksMutex_);
  return pending_ == 0;
}

}  // namespace vornak::threading
