/*
 * Turns an ExecutionSetup into an AnyExecutor: the variant's alternative, and for local work its
 * behavior, picks the concrete executor, which erase() wraps.
 */
#include "utils/kj/executors_factory.hpp"

#include <memory>

#include "foundation/Exception.hpp"
#include "utils/kj/executors/dedicated_thread_executor.hpp"
#include "utils/kj/executors/thread_local_executor.hpp"

namespace vornak::kj_asio {
namespace {

template <typename E>
AnyExecutor erase(E executor) {
  return AnyExecutor(std::make_unique<detail::TypeErasedExecutorImpl<E>>(std::move(executor)));
}

}  // namespace

AnyExecutor makeExecutor(const ExecutionSetup& setup) {
  return std::visit(
      utils::ts::overloaded{
          [](const RunLocally& local) {
            // A local executor binds to the loop of the thread that calls makeExecutor, so call it
            // on the thread that will use the result.
            switch (local.behavior) {
              case AsyncBehavior::deferred:
                return erase(ThreadLocalExecutor<AsyncBehavior::deferred>());
              case AsyncBehavior::immediate:
                return erase(ThreadLocalExecutor<AsyncBehavior::immediate>());
            }
            // Reached for a value that neither case names.
            QV_THROW(Exception("Unrecognized async behavior option"));
          },
          [](const RunInSeparateThread& separate) {
            return erase(DedicatedThreadExecutor(separate.thread));
          },
      },
      setup);
}

}  // namespace vornak::kj_asio
