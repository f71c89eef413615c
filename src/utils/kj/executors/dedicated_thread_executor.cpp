/*
 * Runs work on another thread's event loop and brings its outcome back to the caller. Plain
 * functions either block the caller or return a Hopefully; functions returning a promise block
 * until that promise settles, and this wait can be interrupted when the calling thread has a stop
 * check. Failures of the loop itself become a QVIOException naming the thread.
 */
#include "utils/kj/executors/dedicated_thread_executor.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Exception.hpp"
#include "threading/stop_check.hpp"
#include "utils/exception_or.hpp"

namespace vornak::kj_asio {
namespace {

QVIOException incomplete(const std::string& thread, const kj::Exception& e) {
  return QVIOException("The event-loop thread " + thread + " did not complete the work: " +
                       e.getDescription().cStr());
}

}  // namespace

void DedicatedThreadExecutor::run(kj::Function<void()> f) const {
  // Carries an exception thrown by `f` across the threads with its type intact, so that the
  // kj::Exception handler below sees only failures to run the work at all.
  std::exception_ptr failure;
  try {
    thread_->executeSync([&] {
      try {
        f();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const kj::Exception& e) {
    QV_THROW(incomplete(thread_->name(), e));
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

Hopefully<void> DedicatedThreadExecutor::executeAsync(kj::Function<void()>&& f) const {
  // `f` is moved into the task, which may run after this call returns. What `f` throws becomes the
  // result's failure, while catch_ handles work the loop did not complete.
  return Hopefully<void>(
      thread_
          ->executeAsync([f = kj::mv(f)]() mutable {
            return utils::ts::runCatchingExceptions([&] { f(); });
          })
          .catch_([name = thread_->name()](kj::Exception&& e) {
            return utils::ts::wrapException(incomplete(name, e));
          }));
}

void DedicatedThreadExecutor::execute(kj::Function<kj::Promise<void>()> f) const {
  if (!threading::hasStopCheck()) {
    try {
      thread_->executeSync([&] { return f(); });
    } catch (const kj::Exception& e) {
      QV_THROW(incomplete(thread_->name(), e));
    }
    return;
  }
  // The caller asks its stop check while the loop works: the work runs detached, and a stop
  // cancels it on the loop thread (which destroys it there, before this frame goes, as the work
  // refers to it) instead of leaving the caller blocked until the work ends.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable settledChanged;
    bool settled = false;
    kj::Maybe<kj::Exception> failure;
    // Touched on the loop thread only; null once settled.
    kj::Canceler* canceler = nullptr;
  };
  // Shared with the continuations, which can outlast this frame: after a stop, settle may run once
  // the caller has already left.
  auto outcome = std::make_shared<Outcome>();
  auto settle = [outcome](kj::Maybe<kj::Exception> failure) {
    std::lock_guard lock(outcome->mutex);
    outcome->failure = kj::mv(failure);
    outcome->settled = true;
    // The canceler is attached to the promise chain and goes with it, so the pointer is dropped as
    // soon as the work settles.
    outcome->canceler = nullptr;
    outcome->settledChanged.notify_all();
  };
  try {
    thread_->executeSync([&] {
      auto canceler = kj::heap<kj::Canceler>();
      outcome->canceler = canceler.get();
      // evalNow turns an exception thrown by `f` before it returns a promise into a rejected
      // promise, so that failure reaches settle too.
      canceler->wrap(kj::evalNow([&] { return f(); }))
          .then([settle]() { settle(nullptr); }, [settle](kj::Exception&& e) { settle(kj::mv(e)); })
          .attach(kj::mv(canceler))
          .detach([](kj::Exception&&) {});
    });
  } catch (const kj::Exception& e) {
    QV_THROW(incomplete(thread_->name(), e));
  }
  std::unique_lock lock(outcome->mutex);
  try {
    threading::waitUntilStoppable(outcome->settledChanged, lock, std::chrono::steady_clock::time_point::max(),
                                  [&] { return outcome->settled; });
  } catch (const threading::WaitStopped&) {
    // Released before going to the loop thread: both settle and the cancelling step lock this
    // mutex there, and executeSync would otherwise wait forever.
    lock.unlock();
    thread_->executeSync([&] {
      std::lock_guard cancelLock(outcome->mutex);
      // The work may have settled between the unlock and this turn of the loop; then there is
      // nothing left to cancel.
      if (!outcome->settled && outcome->canceler != nullptr) {
        outcome->canceler->cancel("The caller stopped waiting.");
      }
    });
    throw;
  }
  // The wait returns with the lock held again, so the failure is read under the mutex that settle
  // wrote it under.
  KJ_IF_MAYBE (failure, outcome->failure) {
    QV_THROW(incomplete(thread_->name(), *failure));
  }
}

}  // namespace vornak::kj_asio
