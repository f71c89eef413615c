#pragma once

#include <chrono>

namespace vornak {

class ClientSocket;

// How a connection waits inside `pollWithYield`: a blocking caller sleeps
// (`BlockingExecutionFlow`, beside the socket it waits on), an event loop suspends its task
// instead.
class ExecutionFlow {
public:
  virtual void suspendFor(std::chrono::milliseconds duration) const = 0;
  // Waits for `duration` or until `socket` has something to collect, whichever comes first.
  // A flow that must not block its thread on the socket just suspends for the duration.
  virtual void suspendOn(ClientSocket& /*socket*/, std::chrono::milliseconds duration) const {
    suspendFor(duration);
  }

protected:
  ~ExecutionFlow() = default;
};

}  // namespace vornak
