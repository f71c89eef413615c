#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <kj/async-io.h>
#include <kj/async.h>
#include <kj/exception.h>

#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"
#include "threading/runnable_owner.hpp"
#include "utils/kj/any_movable.hpp"
#include "utils/kj/cross_thread_value.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/io_provider.hpp"
#include "utils/kj/std_promise.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

namespace vornak::kj_asio {

// Handler of the event-loop thread: one fatal log record per failure that escapes the loop.
// The process is not ended: the host is an interpreter or a C program that must survive a
// broken connection thread. The thread itself fails the work it had and starts a fresh loop.
class KjTerminatingExceptionHandler final : public threading::ExceptionHandler {
public:
  static KjTerminatingExceptionHandler& instance();

private:
  void doHandleException(const std::exception_ptr& error) override;
};

// A thread that runs a kj event loop for the asynchronous network input and output of other
// threads. They reach it through its kj executor (see the executors) and get results back as
// values. The loop publishes a handle once it is up and turns until a stop is requested. When a
// failure escapes the loop, the work on it fails, the handler is told, and a fresh loop takes
// over for the next user.
class KjIoContextThread : public threading::Runnable, public IoProvider {
public:
  // The handle of a running loop. Copies hold their own reference on the loop's executor.
  // kj hands a value to a cross-thread fulfiller through a temporary; GCC 12 cannot see that the
  // temporary holds a handle when it is destroyed, and reports this type's destructor, inlined
  // into kj's code, as a use of uninitialised memory. The report is false; it is silenced for
  // this type alone.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  struct ContextInterface {
    ContextInterface(kj::Own<const kj::Executor> executor, IoProvider* ioProvider)
        : executor(std::move(executor)), ioProvider(ioProvider) {}
    ContextInterface(const ContextInterface& other)
        : executor((*other.executor)->addRef()), ioProvider(other.ioProvider) {}
    ContextInterface& operator=(const ContextInterface& other) {
      *executor = (*other.executor)->addRef();
      ioProvider = other.ioProvider;
      return *this;
    }
    ContextInterface(ContextInterface&&) noexcept = default;
    ContextInterface& operator=(ContextInterface&&) = default;

    utils::DestructorCatcher<kj::Own<const kj::Executor>> executor;
    // The loop's input and output; null once that loop has ended.
    IoProvider* ioProvider;
  };
#pragma GCC diagnostic pop

  // The loop of one `run`, on the loop thread.
  class ExecutionContext final : public IoProvider {
  public:
    explicit ExecutionContext(kj::Own<ThreadLocalExecutionContext> loop)
        : loop(std::move(loop)), mainPromise(kj::Promise<void>(kj::NEVER_DONE)) {}

    kj::Network& network() override { return (*loop)->network(); }
    kj::Timer& timer() override { return (*loop)->timer(); }
    kj::Own<kj::AsyncIoStream> wrapSocketFd(kj::AutoCloseFd fd) override {
      return (*loop)->wrapSocketFd(kj::mv(fd));
    }

    // Runs the loop until the main promise completes: nothing when it resolves, the failure
    // when it breaks or when an exception escapes the loop itself.
    std::optional<kj::Exception> runOnce();

    utils::DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> loop;
    utils::DestructorCatcher<kj::Promise<void>> mainPromise;
  };

  // With `propagateLaunchFailure`, a failing launch ends the thread; without it, the failure is
  // logged and the loop keeps running until stopped. Either way the waiters for the start see
  // the failure.
  KjIoContextThread(std::string name, threading::ExceptionHandler& handler,
                    bool propagateLaunchFailure,
                    std::chrono::milliseconds joinTimeout = defaultJoinTimeout);
  ~KjIoContextThread() override;

  // Blocks until the loop is up (or, after a failure of the loop, until its successor is) and
  // returns its handle; rethrows a launch failure. Once the thread has ended, the last handle
  // is returned: work handed to it fails.
  ContextInterface waitStartup() const;
  // On the caller's own event loop: resolves when the loop is up, breaks with a launch failure.
  kj::Promise<void> onStartup();

  // Block until the loop is up. What they return belongs to the loop thread.
  kj::Network& network() override;
  kj::Timer& timer() override;
  kj::Own<kj::AsyncIoStream> wrapSocketFd(kj::AutoCloseFd fd) override;

  // Runs `f` on the loop thread; the result arrives on the caller's event loop (which it must
  // have). Waits for the loop to be up.
  template <typename F>
  auto executeAsync(F&& f) {
    return handlePromise().then([f = std::forward<F>(f)](ContextInterface&& handle) mutable {
      const kj::Executor& executor = **handle.executor;
      return executor.executeAsync(std::move(f)).attach(std::move(handle));
    });
  }

  // Runs `f` (and waits for the promise it returns) on the loop thread while the caller
  // blocks; the caller needs no event loop. A failure arrives as kj::Exception.
  template <typename F>
  decltype(auto) executeSync(F&& f) const {
    const ContextInterface handle = waitStartup();
    return (*handle.executor)->executeSync(std::forward<F>(f));
  }

  kj::Promise<AnyMovable> launchIo(IoProvider& provider);
  std::unique_ptr<ExecutionContext> makeExecutionContext();
  std::optional<kj::Exception> runOnce();

  void requestStop() override;
  void stop() override;
  void run() override;

protected:
  // What the loop sets up before it is published; it lives until the stop. Nothing here.
  virtual kj::Promise<AnyMovable> doLaunchIo(IoProvider& provider);

private:
  // The handle on the caller's event loop, once the loop is up.
  kj::Promise<ContextInterface> handlePromise();
  void publish(IoProvider& provider);
  // The loop of this run is over; `replaced` when another run will build a fresh one.
  void retire(bool replaced);
  IoProvider& liveIoProvider() const;

  const bool propagateLaunchFailure_;
  CrossThreadValue<ContextInterface> context_;
  utils::PromiseAndFulfiller<ContextInterface> startup_;
  CrossThreadSignal stopSignal_;
  // The handle of the loop now running (or of the last one, with a null provider), for
  // blocked callers.
  enum class LoopState { live, replacing, ended };
  mutable std::mutex currentMutex_;
  mutable std::condition_variable currentChanged_;
  std::optional<ContextInterface> current_;
  LoopState loopState_ = LoopState::ended;
  // Used on the loop thread only.
  bool launchFailed_ = false;
};

// A started event-loop thread whose loop is up; it stops when the last copy is released.
threading::SharedRunnable<KjIoContextThread> spawnKjThread(const std::string& name,
                                                           threading::ExceptionHandler& handler);

}  // namespace vornak::kj_asio
