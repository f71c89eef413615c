#include "io/session/blocking_execution_flow.hpp"

#include "io/session/ClientSocket.hpp"
#include "utils/steady_sleep.hpp"

namespace vornak {

void BlockingExecutionFlow::suspendFor(std::chrono::milliseconds duration) const {
  utils::steadySleep(duration);
}

void BlockingExecutionFlow::suspendOn(ClientSocket& socket, std::chrono::milliseconds duration) const {
  socket.waitForActivity(duration);
}

}  // namespace vornak
