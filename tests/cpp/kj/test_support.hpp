#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/log_records.hpp"
#include "logging/logger.hpp"
#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"

namespace vornak::testing {

// Bound for waits that normally end at once; only a broken implementation reaches it.
inline constexpr std::chrono::seconds patience{20};

// A flag that one thread raises and others wait for.
class Latch {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitOpen(std::chrono::milliseconds limit = patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }
  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class RecordingHandler final : public threading::ExceptionHandler {
public:
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return errors_.size() >= count; });
  }
  std::vector<std::exception_ptr> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

private:
  void doHandleException(const std::exception_ptr& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::exception_ptr> errors_;
};

// A Runnable whose hooks are given as functions.
class FunctionRunnable : public threading::Runnable {
public:
  FunctionRunnable(std::string name, threading::ExceptionHandler& handler,
                   std::function<void(FunctionRunnable&)> runHook,
                   std::chrono::milliseconds joinTimeout = defaultJoinTimeout)
      : Runnable(std::move(name), handler, joinTimeout), runHook_(std::move(runHook)) {}
  ~FunctionRunnable() override {
    if (onDestroy) {
      onDestroy();
    }
  }

  std::function<void(FunctionRunnable&)> preHook;
  std::function<void(FunctionRunnable&)> postHook;
  std::function<void()> onDestroy;

  void pre() override {
    if (preHook) preHook(*this);
  }
  void run() override {
    if (runHook_) runHook_(*this);
  }
  void post() override {
    if (postHook) postHook(*this);
  }

private:
  std::function<void(FunctionRunnable&)> runHook_;
};

// A `run` that idles briefly, so that a loop waits for its stop without spinning hard.
inline void idle(FunctionRunnable&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

template <typename E>
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    return "<other exception type>";
  }
}

// The messages of the log records written while it exists, at every severity, from every
// thread, joined one per line; the console output they cause is swallowed.
class LogCapture {
public:
  std::string text() const {
    std::string all;
    for (const auto& record : records_.all()) {
      all += record.message + "\n";
    }
    return all;
  }
  // How often `part` occurs in the messages.
  std::size_t count(const std::string& part) const {
    const std::string all = text();
    std::size_t found = 0;
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) {
      ++found;
    }
    return found;
  }

private:
  test::LogRecords records_;
};

}  // namespace vornak::testing
