#include "utils/kj/executors/dedicated_thread_executor.hpp"

#include <exception>
#include <string>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"

namespace vornak::kj_asio {
namespace {

QVIOException incomplete(const std::string& thread, const kj::Exception& e) {
  return QVIOException("The event-loop thread " + thread + " did not complete the work: " +
                       e.getDescription().cStr());
}

}  // namespace

void DedicatedThreadExecutor::run(kj::Function<void()> f) const {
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
  try {
    thread_->executeSync([&] { return f(); });
  } catch (const kj::Exception& e) {
    QV_THROW(incomplete(thread_->name(), e));
  }
}

}  // namespace vornak::kj_asio
