/*
 * Both waits are handed on: a plain pause to the stoppable sleep, a wait on a socket to that
 * socket itself.
 */
#include "io/session/blocking_execution_flow.hpp"

#include "io/session/ClientSocket.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

void BlockingExecutionFlow::suspendFor(std::chrono::milliseconds duration) const {
  threading::sleepStoppable(duration);
}

void BlockingExecutionFlow::suspendOn(ClientSocket& socket, std::chrono::milliseconds duration) const {
  socket.waitForActivity(duration);
}

}  // namespace vornak
