/*
 * Makes a blocking caller's wait a sleep of its own thread.
 */
#include "io/protocol/session/client/execution_flow.hpp"

#include "utils/steady_sleep.hpp"

namespace vornak {

void BlockingExecutionFlow::suspendFor(std::chrono::milliseconds duration) const {
  utils::steadySleep(duration);
}

}  // namespace vornak
