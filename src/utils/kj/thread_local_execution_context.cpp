#include "utils/kj/thread_local_execution_context.hpp"

#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::kj_asio {
namespace {

// Not owning: the context clears it when it goes.
thread_local ThreadLocalExecutionContext* threadContext = nullptr;

}  // namespace

kj::Own<ThreadLocalExecutionContext> ThreadLocalExecutionContext::getThreadLocal() {
  if (threadContext != nullptr) {
    logging::trace() << "This thread already has a KJ context. Returning.";
    return threadContext->addRef();
  }
  logging::trace() << "No KJ context in this thread. One will be created";
  auto context = kj::refcounted<ThreadLocalExecutionContext>(Passkey{});
  threadContext = context.get();
  return context;
}

ThreadLocalExecutionContext::ThreadLocalExecutionContext(Passkey) : ioContext_(kj::setupAsyncIo()) {}

ThreadLocalExecutionContext::~ThreadLocalExecutionContext() noexcept {
  try {
    ioContext_->waitScope.cancelAllDetached();
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(),
                 "ThreadLocalExecutionContext dtor");
  }
  threadContext = nullptr;
}

kj::Network& ThreadLocalExecutionContext::network() { return ioContext_->provider->getNetwork(); }

kj::Timer& ThreadLocalExecutionContext::timer() { return ioContext_->provider->getTimer(); }

kj::Own<kj::AsyncIoStream> ThreadLocalExecutionContext::wrapSocketFd(kj::AutoCloseFd fd) {
  return ioContext_->lowLevelProvider->wrapSocketFd(kj::mv(fd));
}

}  // namespace vornak::kj_asio
