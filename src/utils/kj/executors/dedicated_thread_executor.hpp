#pragma once

#include <kj/async.h>
#include <kj/function.h>

#include "threading/runnable_owner.hpp"
#include "utils/kj/executors/async_behavior.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/io_provider.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

namespace vornak::kj_asio {

// Runs work on an event-loop thread; usable from any thread, and keeps that thread alive.
// Work that the loop could not complete (the loop failed or ended) fails with QVIOException;
// failures of the work itself arrive unchanged.
class DedicatedThreadExecutor {
public:
  explicit DedicatedThreadExecutor(threading::SharedRunnable<KjIoContextThread> thread)
      : thread_(std::move(thread)) {}

  // The loop thread's input and output; blocks until the loop is up.
  IoProvider& ioProvider() const { return *thread_; }
  static constexpr AsyncBehavior asyncBehavior() { return AsyncBehavior::deferred; }

  // Runs `f` on the loop thread while the caller blocks; rethrows what `f` threw.
  void run(kj::Function<void()> f) const;
  // Runs `f` on the loop thread; the result resolves on the caller's own event loop.
  Hopefully<void> executeAsync(kj::Function<void()>&& f) const;
  // Runs `f` on the loop thread and blocks until the promise it returned has completed there.
  void execute(kj::Function<kj::Promise<void>()> f) const;

private:
  threading::SharedRunnable<KjIoContextThread> thread_;
};

}  // namespace vornak::kj_asio
