/*
 * Runs a kj event loop on its own thread and tells other threads when it can be used. A run builds
 * an ExecutionContext, launches it, publishes a handle and turns the loop until the stop signal or
 * a failure, then retires the handle. Blocked callers wait on startup_ and then on loopState_,
 * which currentMutex_ guards together with current_; callers with their own event loop wait on
 * context_. A loop that breaks after its launch is marked replacing, so callers wait for its
 * successor.
 */
#include "utils/kj/kj_io_context_thread.hpp"

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::kj_asio {
namespace {

std::string describe(const kj::Exception& e) { return e.getDescription().cStr(); }

}  // namespace

KjTerminatingExceptionHandler& KjTerminatingExceptionHandler::instance() {
  static KjTerminatingExceptionHandler handler;
  return handler;
}

void KjTerminatingExceptionHandler::doHandleException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const kj::Exception& e) {
    logging::fatal() << "A fatal exception escaped from the kj context thread: " << describe(e);
  } catch (...) {
    logging::fatal() << "A fatal unknown exception escaped from the kj context thread.";
  }
}

std::optional<kj::Exception> KjIoContextThread::ExecutionContext::runOnce() {
  auto& waitScope = (*loop)->waitScope();
  try {
    // Both outcomes of the main promise become values, so a break is returned and not thrown. The
    // promise is moved out, so a context can run only once.
    return std::move(*mainPromise)
        .then([]() -> std::optional<kj::Exception> { return std::nullopt; },
              [](kj::Exception&& e) -> std::optional<kj::Exception> { return std::move(e); })
        .wait(waitScope);
  } catch (const kj::Exception& e) {
    return e;
  }
}

KjIoContextThread::KjIoContextThread(std::string name, threading::ExceptionHandler& handler,
                                     bool propagateLaunchFailure,
                                     std::chrono::milliseconds joinTimeout)
    : Runnable(std::move(name), handler, joinTimeout),
      propagateLaunchFailure_(propagateLaunchFailure),
      startup_(utils::makePromiseAndFulfiller<ContextInterface>()) {}

KjIoContextThread::~KjIoContextThread() {
  // The loop uses the members below; it must have ended before they go.
  vornak::detail::doTryAndCatch([this] { KjIoContextThread::stop(); }, "KjIoContextThread dtor");
}

// The first wait ends with the launch, or throws its failure. The second matters once a loop has
// broken: it holds the caller while the state is replacing. publish() fills current_ before it
// fulfills startup_, so the dereference finds a handle.
KjIoContextThread::ContextInterface KjIoContextThread::waitStartup() const {
  startup_.promise.get();
  std::unique_lock lock(currentMutex_);
  currentChanged_.wait(lock, [this] { return loopState_ != LoopState::replacing; });
  return *current_;
}

kj::Promise<void> KjIoContextThread::onStartup() {
  return handlePromise().then([](ContextInterface&&) {});
}

kj::Promise<KjIoContextThread::ContextInterface> KjIoContextThread::handlePromise() {
  return context_.get();
}

kj::Network& KjIoContextThread::network() { return liveIoProvider().network(); }

kj::Timer& KjIoContextThread::timer() { return liveIoProvider().timer(); }

kj::Own<kj::AsyncIoStream> KjIoContextThread::wrapSocketFd(kj::AutoCloseFd fd) {
  return liveIoProvider().wrapSocketFd(kj::mv(fd));
}

IoProvider& KjIoContextThread::liveIoProvider() const {
  const auto handle = waitStartup();
  // A loop that was retired leaves its last handle behind with a null provider.
  if (handle.ioProvider == nullptr) {
    QV_THROW(QVIOException("The event loop of thread " + name() + " is not running."));
  }
  return *handle.ioProvider;
}

kj::Promise<AnyMovable> KjIoContextThread::doLaunchIo(IoProvider&) {
  return AnyMovable();
}

kj::Promise<AnyMovable> KjIoContextThread::launchIo(IoProvider& provider) {
  // evalNow turns an exception thrown by doLaunchIo into a broken promise, so it takes the same
  // path as an asynchronous failure. That path rethrows after telling the waiters; otherwise the
  // launch would count as successful.
  return kj::evalNow([&] { return doLaunchIo(provider); })
      .then(
          [this, &provider](AnyMovable&& launched) {
            publish(provider);
            return std::move(launched);
          },
          [this](kj::Exception&& e) -> AnyMovable {
            launchFailed_ = true;
            context_.reject(kj::cp(e));
            startup_.fulfiller.reject(Exception(describe(e)));
            kj::throwFatalException(kj::mv(e));
          })
      .eagerlyEvaluate(nullptr);
}

std::unique_ptr<KjIoContextThread::ExecutionContext> KjIoContextThread::makeExecutionContext() {
  // The context lives on the heap, so the provider address that launchIo publishes stays valid
  // when the pointer is returned.
  auto context = std::make_unique<ExecutionContext>(ThreadLocalExecutionContext::getThreadLocal());
  auto launched = launchIo(*context);
  if (!propagateLaunchFailure_) {
    launched = launched.catch_([](kj::Exception&& e) {
      logging::debug() << "Process launch failed. Exception will not be propagated further. "
                          "Failure description: "
                       << describe(e);
      return AnyMovable();
    });
  }
  *context->mainPromise = launched.then(
      [this](AnyMovable&& launchedIo) { return stopSignal_.wait().attach(std::move(launchedIo)); });
  return context;
}

std::optional<kj::Exception> KjIoContextThread::runOnce() {
  auto context = makeExecutionContext();
  auto result = context->runOnce();
  // Comes before the context is destroyed, so that handles copied from here on carry null and not
  // a dead provider. After a failed launch the state becomes ended, so that no caller waits for a
  // successor.
  retire(result.has_value() && !launchFailed_);
  context.reset();
  return result;
}

void KjIoContextThread::publish(IoProvider& provider) {
  auto handle = [&] { return ContextInterface(kj::getCurrentThreadExecutor().addRef(), &provider); };
  {
    std::lock_guard lock(currentMutex_);
    current_.emplace(handle());
    loopState_ = LoopState::live;
  }
  currentChanged_.notify_all();
  context_.set(handle());
  startup_.fulfiller.fulfill(handle());
}

void KjIoContextThread::retire(bool replaced) {
  {
    std::lock_guard lock(currentMutex_);
    if (current_) {
      current_->ioProvider = nullptr;
    }
    loopState_ = replaced && !isStopRequested() ? LoopState::replacing : LoopState::ended;
  }
  currentChanged_.notify_all();
}

void KjIoContextThread::requestStop() {
  Runnable::requestStop();
  // The loop flag goes first: when the signal wakes the loop, it must not start another.
  requestLoopStop();
  {
    // retire() checks for a stop under this same mutex. If it did so before the request above, it
    // may have left the state at replacing, and callers in waitStartup() could wait for a loop
    // that never comes.
    std::lock_guard lock(currentMutex_);
    if (loopState_ == LoopState::replacing) {
      loopState_ = LoopState::ended;
    }
  }
  currentChanged_.notify_all();
  stopSignal_.fulfill();
}

void KjIoContextThread::stop() {
  KjIoContextThread::requestStop();
  Runnable::stop();
}

void KjIoContextThread::run() {
  // Only a foreign exception thrown out of the loop escapes runOnce; kj failures come as values.
  std::exception_ptr escaped;
  const auto failure = [&]() -> std::optional<kj::Exception> {
    try {
      return runOnce();
    } catch (...) {
      escaped = std::current_exception();
      return std::nullopt;
    }
  }();
  if (escaped) {
    exceptionHandler().handleException(escaped);
    return;
  }
  if (!failure) {
    return;
  }
  // Cleared as it is read, so that a later run starts without it. A launch that broke with the
  // description "refused" leaves here as Exception("refused"), the text waitStartup() also throws.
  if (std::exchange(launchFailed_, false)) {
    QV_THROW(Exception(describe(*failure)));
  }
  // The loop broke while running: its work has failed with it. Report, and let the next run
  // build a fresh loop for whoever comes next.
  exceptionHandler().handleException(std::make_exception_ptr(*failure));
}

threading::SharedRunnable<KjIoContextThread> spawnKjThread(const std::string& name,
                                                           threading::ExceptionHandler& handler) {
  auto thread = threading::makeSharedRunnable<KjIoContextThread>(name, handler, true);
  thread->start();
  // Holds the caller until a handle is published; a launch failure is thrown from here.
  thread->waitStartup();
  return thread;
}

}  // namespace vornak::kj_asio
