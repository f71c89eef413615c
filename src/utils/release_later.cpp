#include "utils/release_later.hpp"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace vornak::utils {

namespace {

class Releaser {
public:
  static Releaser& instance() {
    // Never destroyed: the thread may still release while the process exits.
    static Releaser* releaser = new Releaser;
    return *releaser;
  }

  void push(std::shared_ptr<void> held) noexcept {
    std::unique_lock lock(mutex_);
    try {
      held_.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
      lock.unlock();
      held.reset();
      return;
    }
    // The thread of the parent process does not serve a forked child.
    if (pid_ != ::getpid()) {
      pid_ = ::getpid();
      running_ = false;
    }
    if (running_) {
      return;
    }
    try {
      std::thread thread([this] { serve(); });
      // Named before it runs, so that the process's list of threads shows it at once.
      ::pthread_setname_np(thread.native_handle(), "vornak_release");
      thread.detach();
      running_ = true;
    } catch (const std::system_error&) {
      std::deque<std::shared_ptr<void>> now;
      now.swap(held_);
      lock.unlock();
    }
  }

private:
  void serve() noexcept {
    std::unique_lock lock(mutex_);
    while (!held_.empty()) {
      std::shared_ptr<void> next = std::move(held_.front());
      held_.pop_front();
      lock.unlock();
      next.reset();
      lock.lock();
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<void>> held_;
  bool running_ = false;
  pid_t pid_ = 0;
};

}  // namespace

void releaseLater(std::shared_ptr<void> held) noexcept {
  if (held) {
    Releaser::instance().push(std::move(held));
  }
}

}  // namespace vornak::utils
