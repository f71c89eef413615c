#pragma once

#include <variant>

#include "threading/runnable_owner.hpp"
#include "utils/kj/any_executor.hpp"
#include "utils/kj/executors/async_behavior.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

namespace vornak::kj_asio {

// Work runs on the calling thread's own event loop.
struct RunLocally {
  AsyncBehavior behavior = AsyncBehavior::deferred;
};

// Work runs on an event-loop thread.
struct RunInSeparateThread {
  threading::SharedRunnable<KjIoContextThread> thread;
};

using ExecutionSetup = std::variant<RunLocally, RunInSeparateThread>;

// Throws Exception "Unrecognized async behavior option" for a behaviour it does not know.
AnyExecutor makeExecutor(const ExecutionSetup& setup);

}  // namespace vornak::kj_asio
