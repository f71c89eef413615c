#include "threading/task_queue.hpp"

#include <utility>

namespace vornak::threading {

void TaskQueue::addTask(std::unique_ptr<Task> task) {
  std::scoped_lock lock(tasksMutex_, resultsMutex_);
  std::packaged_task<void()> work(
      [task = std::shared_ptr<Task>(std::move(task))] { task->execute(); });
  results_.push_back(work.get_future().share());
  tasks_.push_back(std::move(work));
}

void TaskQueue::executeAll() {
  std::lock_guard lock(tasksMutex_);
  for (auto& task : tasks_) {
    task();
  }
  tasks_.clear();
  tasksFlushed_.notify_one();
}

bool TaskQueue::waitFlush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  return tasksFlushed_.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                  [this] { return tasks_.empty(); });
}

void TaskQueue::rethrowException() {
  std::lock_guard lock(resultsMutex_);
  while (!results_.empty()) {
    if (results_.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    const auto result = std::move(results_.front());
    results_.pop_front();
    result.get();
  }
}

bool TaskQueue::empty() const {
  std::lock_guard lock(tasksMutex_);
  return tasks_.empty();
}

}  // namespace vornak::threading
