#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace vornak::threading {

// One unit of work that a caller's thread queues for a worker thread.
class Task {
public:
  virtual ~Task() = default;

  void execute() {
    executed_ = true;
    doExecute();
  }
  bool executed() const { return executed_; }

private:
  virtual void doExecute() = 0;

  bool executed_ = false;
};

// Requests from the caller's thread to a worker thread: the worker runs them in arrival order
// at a point of its choosing; the caller can wait for them and collect their failures, each
// exactly once and in arrival order.
class TaskQueue {
public:
  // `task` must not be null. `queued`, when given, runs under the queue's lock once the task is
  // queued: what it marks is seen by the `taken` of the executeAll that takes the task, never
  // by one before.
  void addTask(std::unique_ptr<Task> task, const std::function<void()>& queued = {});
  // Runs every queued task; a failing task does not stop the batch. A task must not add tasks
  // to the queue that runs it. `taken`, when given, runs under the queue's lock as the batch is
  // taken: a mark that `queued` set and `taken` clears so stands exactly for tasks not taken yet.
  void executeAll(const std::function<void()>& taken = {});
  // Whether every queued task had run within `timeout`.
  bool waitFlush(std::chrono::milliseconds timeout);
  // Rethrows the failure of the oldest finished task that failed; stops at the first task that
  // has not run yet.
  void rethrowException();
  bool empty() const;

private:
  std::deque<std::packaged_task<void()>> tasks_;
  // Queued or running: a running batch has left `tasks_` already.
  std::size_t pending_ = 0;
  mutable std::mutex tasksMutex_;
  std::condition_variable tasksFlushed_;
  std::deque<std::shared_future<void>> results_;
  std::mutex resultsMutex_;
};

}  // namespace vornak::threading
