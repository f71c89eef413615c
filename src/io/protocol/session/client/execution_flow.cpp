#include "io/protocol/session/client/execution_flow.hpp"

#include <thread>

namespace vornak {

void BlockingExecutionFlow::suspendFor(std::chrono::milliseconds duration) const {
  if (duration.count() > 0) {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace vornak
