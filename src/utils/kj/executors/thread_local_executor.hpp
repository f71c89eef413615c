#pragma once

#include <type_traits>
#include <utility>

#include <kj/async.h>
#include <kj/function.h>

#include "utils/exception_or.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/executors/async_behavior.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/io_provider.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

namespace vornak::kj_asio {

// Runs work on the event loop of the thread that created it; copies share that loop. Only
// that thread may use it.
template <AsyncBehavior B>
class ThreadLocalExecutor {
public:
  ThreadLocalExecutor() : context_(ThreadLocalExecutionContext::getThreadLocal()) {}
  ThreadLocalExecutor(const ThreadLocalExecutor& other) : context_((*other.context_)->addRef()) {}
  ThreadLocalExecutor& operator=(const ThreadLocalExecutor&) = delete;

  kj::WaitScope& waitScope() const { return (*context_)->waitScope(); }
  IoProvider& ioProvider() const { return **context_; }
  static constexpr AsyncBehavior asyncBehavior() { return B; }

  // Runs `f` (deferred: on a later loop turn; immediate: before returning) and yields its
  // value, or what it threw.
  template <typename F>
  auto executeAsync(F&& f) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (B == AsyncBehavior::immediate) {
      return Hopefully<R>(kj::evalNow([&] { return utils::ts::runCatchingExceptions([&] { return f(); }); }));
    } else {
      return Hopefully<R>(kj::evalLater([f = std::forward<F>(f)]() mutable {
        return utils::ts::runCatchingExceptions([&] { return f(); });
      }));
    }
  }

  // Calls `f` and runs this thread's loop until the promise it returned has completed.
  template <typename F>
  void execute(F&& f) const {
    f().wait(waitScope());
  }

  void run(kj::Function<void()> f) const { f(); }

private:
  mutable utils::DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_;
};

}  // namespace vornak::kj_asio
