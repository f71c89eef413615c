#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // What the task does, for a caller told that it was not done; empty when it cannot say.
  virtual std::string describe() const { return {}; }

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
  // For a worker that ends: drops the tasks not taken yet and returns, in arrival order, what
  // each task that was not done would have done (`Task::describe`): the tasks dropped now and
  // those whose run a stop of their waits cut short (WaitStopped). Tasks running meanwhile are
  // left to end; the failures of the others are dropped unreported.
  std::vector<std::string> abandon();

private:
  struct Result {
    std::shared_future<void> done;
    std::string what;
  };

  std::deque<std::packaged_task<void()>> tasks_;
  // Queued or running: a running batch has left `tasks_` already.
  std::size_t pending_ = 0;
  mutable std::mutex tasksMutex_;
  std::condition_variable tasksFlushed_;
  std::deque<Result> results_;
  std::mutex resultsMutex_;
};

}  // namespace vornak::threading
