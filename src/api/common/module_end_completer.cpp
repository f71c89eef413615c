/*
 * Collects handles under one mutex and lets a worker thread take them in batches, starting a new
 * thread only once the previous one has found the list empty. `running_` changes under that same
 * mutex, so a handle is either seen by the live worker or makes `handOver` start another.
 */
#include "api/common/module_end_completer.hpp"

#include <utility>

#include "threading/thread_name.hpp"

namespace vornak::detail {

ModuleEndCompleter::ModuleEndCompleter(std::function<void(const std::vector<Handle>&)> complete)
    : complete_(std::move(complete)) {}

ModuleEndCompleter::~ModuleEndCompleter() { finish(); }

void ModuleEndCompleter::handOver(Handle handle) {
  std::lock_guard lock(mutex_);
  pending_.push_back(handle);
  if (running_) {
    return;
  }
  try {
    if (thread_.joinable()) {
      // It has ended, or is about to: it cleared `running_` as its last act.
      thread_.join();
    }
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    pending_.pop_back();
    throw;
  }
  running_ = true;
}

void ModuleEndCompleter::finish() noexcept {
  std::thread running;
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the join runs without the mutex, which `run` needs to take its next batch
    // or to end.
    running = std::move(thread_);
  }
  if (running.joinable()) {
    running.join();
  }
}

void ModuleEndCompleter::run() noexcept {
  threading::nameCurrentThread("moduleEnd");
  while (true) {
    std::vector<Handle> handles;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        running_ = false;
        return;
      }
      handles.swap(pending_);
    }
    complete_(handles);
  }
}

}  // namespace vornak::detail
