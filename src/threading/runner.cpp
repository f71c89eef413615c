#include "threading/runner.hpp"

#include <pthread.h>

#include <atomic>
#include <sstream>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/runnable.hpp"
#include "threading/stop_check.hpp"
#include "threading/thread_name.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::threading::detail {

struct Runner::LoopState {
  LoopState(std::weak_ptr<Runnable> runnable, std::string name, ExceptionHandler& handler)
      : runnable(std::move(runnable)), name(std::move(name)), handler(handler) {}

  const std::weak_ptr<Runnable> runnable;
  const std::string name;
  ExceptionHandler& handler;
  std::atomic<pthread_t> threadId{};
  std::atomic<bool> thrown{false};
  std::atomic<bool> stopRequested{false};
  // The owner asked the thread to stop, not only to end its loop after the current pass: the
  // waits of `pre` and `run` end within a stop-check slice (WaitStopped), so that a thread
  // waiting for a server that stopped answering is joined at once.
  std::atomic<bool> waitsStopped{false};
  // Once a join has timed out, the owner may destroy the handler at any time; a failure that
  // comes later is logged instead of being handed to it.
  std::mutex handlerMutex;
  bool abandoned = false;
};

namespace {

std::string formatHandle(pthread_t handle) {
  std::ostringstream text;
  text << "0x" << std::hex << static_cast<unsigned long long>(handle);
  return text.str();
}

}  // namespace

Runner::Runner(std::weak_ptr<Runnable> runnable, std::string name,
               std::chrono::milliseconds joinTimeout, ExceptionHandler& exceptionHandler)
    : state_(std::make_shared<LoopState>(std::move(runnable), name, exceptionHandler)),
      name_(std::move(name)),
      joinTimeout_(joinTimeout) {
  std::promise<void> done;
  done.set_value();
  loopReturned_ = done.get_future().share();
}

Runner::~Runner() {
  requestStop();
  bool detach = false;
  try {
    joinThread();
    detach = isThisThreadRunnersThread();
  } catch (...) {
    detach = true;
  }
  if (detach && thread_.joinable()) {
    try {
      thread_.detach();
    } catch (...) {
      logException(logging::Severity::debug, std::current_exception(), "Runner::tryDetach()");
    }
  }
}

void Runner::start() {
  std::unique_lock lock(threadMutex_);
  if (loopReturned_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  state_->stopRequested = false;
  state_->waitsStopped = false;
  if (thread_.joinable()) {
    thread_.join();
  }
  {
    std::lock_guard handlerLock(state_->handlerMutex);
    state_->abandoned = false;
  }
  std::packaged_task<void()> task([state = state_] { loop(state); });
  loopReturned_ = task.get_future().share();
  thread_ = std::thread(std::move(task));
  state_->threadId = thread_.native_handle();
}

bool Runner::isRunning() const {
  std::shared_lock lock(threadMutex_);
  return loopReturned_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void Runner::stop() {
  requestStop();
  joinThread();
}

void Runner::requestStop() {
  state_->waitsStopped = true;
  state_->stopRequested = true;
}

void Runner::requestLoopEnd() { state_->stopRequested = true; }

void Runner::joinThread() {
  std::shared_lock lock(threadMutex_);
  if (isThisThreadRunnersThread()) {
    return;
  }
  waitLoopReturn(loopReturned_);
  std::lock_guard join(joinMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Runner::joinThreadAfterLoopReturn() {
  std::shared_lock lock(threadMutex_);
  std::lock_guard join(joinMutex_);
  if (thread_.joinable() && !isThisThreadRunnersThread()) {
    thread_.join();
  }
}

bool Runner::isThisThreadRunnersThread() const {
  const pthread_t id = state_->threadId;
  return id != pthread_t{} && pthread_equal(id, pthread_self());
}

bool Runner::isStopRequested() const { return state_->stopRequested; }

bool Runner::hasThrown() const { return state_->thrown; }

void Runner::waitLoopReturn(std::shared_future<void> loopReturned) const {
  const auto deadline = std::chrono::steady_clock::now() + joinTimeout_;
  while (loopReturned.wait_until(nextStopCheck(deadline)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    try {
      checkStop();
    } catch (const WaitStopped&) {
      // The caller gives up as after a time-out: the thread may outlive its handler.
      std::lock_guard handlerLock(state_->handlerMutex);
      state_->abandoned = true;
      throw;
    }
  }
  if (loopReturned.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    return;
  }
  {
    std::lock_guard handlerLock(state_->handlerMutex);
    state_->abandoned = true;
  }
  std::string text = "Joining loop thread timed out for ";
  if (!name_.empty()) {
    text += "runner " + name_ + " with ";
  }
  text += "thread id " + formatHandle(state_->threadId) + ".";
  QV_THROW(JoinTimeoutException(text));
}

void Runner::runPasses(Runnable& runnable, LoopState& state, const std::shared_ptr<Runnable>& held) {
  ScopedStopCheck check([&state, &runnable] { return state.waitsStopped.load() || runnable.endsOwnWaits(); });
  try {
    runnable.pre();
    while (!state.stopRequested) {
      try {
        runnable.run();
      } catch (const WaitStopped&) {
        if (state.waitsStopped || !runnable.endsOwnWaits()) {
          throw;
        }
      }
      // Nobody else holds the Runnable any more: nobody could ever stop it.
      if (held.use_count() == 1) {
        state.stopRequested = true;
      }
    }
  } catch (const WaitStopped&) {
    // The stop that ended a wait is no failure of the thread: what the pass left undone is
    // what a stop leaves undone anyway. So is an end of its own waits that cut `pre` short.
    if (!state.waitsStopped && !runnable.endsOwnWaits()) {
      throw;
    }
  }
}

void Runner::loop(const std::shared_ptr<LoopState>& state) {
  nameCurrentThread(state->name);
  auto runnable = state->runnable.lock();
  if (!runnable) {
    return;
  }
  state->threadId = pthread_self();
  try {
    try {
      runPasses(*runnable, *state, runnable);
      // Without the stop check: what `post` does after a stop is meant to be done.
      runnable->post();
    } catch (const Exception&) {
      runnable->translateRethrow(std::current_exception());
    }
  } catch (...) {
    const auto error = std::current_exception();
    state->thrown = true;
    vornak::detail::doTryAndCatch([&] { runnable->requestStop(); }, "Runner::loop()");
    std::lock_guard handlerLock(state->handlerMutex);
    if (state->abandoned) {
      logException(logging::Severity::error, error,
                   ("Runner " + state->name + " failed after its owner gave up waiting").c_str());
    } else {
      vornak::detail::doTryAndCatch([&] { state->handler.handleException(error); },
                                    "Runner::loop()");
    }
  }
  // May destroy the Runnable, and with it the Runner, on this thread; only `state` is used
  // after this line.
  runnable.reset();
}

}  // namespace vornak::threading::detail
